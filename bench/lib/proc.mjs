// What /proc says about a running process: memory, threads and CPU time.
import { readdirSync, readFileSync } from 'node:fs';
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

// CPU time of the process's live threads so far, in milliseconds, from the
// scheduler's nanosecond counts (/proc/<pid>/task/*/schedstat): steadier than
// the clock ticks of cpuMs, but a thread that ended takes its time with it, so
// only for spans over which the threads stay (the bridge keeps idle message
// threads).
export function threadCpuMs(pid) {
  let ns = 0;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      ns += Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]);
    } catch {
      // the thread ended meanwhile
    }
  }
  return ns / 1e6;
}

// Connections the system's listen queues dropped so far (TcpExt ListenDrops,
// which counts overflows too). System-wide: another program's drops count as
// well, so it is read right around each burst.
export function listenDrops() {
  const lines = readFileSync('/proc/net/netstat', 'utf8').split('\n');
  for (let i = 0; i + 1 < lines.length; i += 1) {
    if (!lines[i].startsWith('TcpExt:')) continue;
    const names = lines[i].split(/\s+/);
    const values = lines[i + 1].split(/\s+/);
    const at = names.indexOf('ListenDrops');
    return at < 0 ? 0 : Number(values[at]);
  }
  return 0;
}
