// What /proc says about a running process: memory, threads and CPU time.
import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';

const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

function statusFields(pid) {
  const fields = {};
  for (const line of readFileSync(`/proc/${pid}/status`, 'utf8').split('\n')) {
    const match = /^(\w+):\s+(\d+)/.exec(line);
    if (match) fields[match[1]] = Number(match[2]);
  }
  return fields;
}

const MiB = 1024;  // /proc reports kB

// Resident set now and at its peak, in MiB; the thread count.
export function memory(pid) {
  const f = statusFields(pid);
  return { rss: f.VmRSS / MiB, peak: f.VmHWM / MiB, threads: f.Threads };
}

// User + system CPU time of the process so far, in milliseconds.
export function cpuMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  // Fields 14 and 15 of the whole line (utime, stime) are 12 and 13 after the name.
  return ((Number(rest[11]) + Number(rest[12])) * 1000) / ticksPerSecond;
}

// Samples the thread count every few milliseconds until stopped; the highest seen.
export function threadSampler(pid, everyMs = 2) {
  let peak = 0;
  const sample = () => {
    try {
      peak = Math.max(peak, statusFields(pid).Threads);
    } catch {
      // the process ended
    }
  };
  sample();
  const timer = setInterval(sample, everyMs);
  return () => {
    clearInterval(timer);
    sample();
    return peak;
  };
}
