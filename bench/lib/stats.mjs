// Summaries of repeated measurements and their Markdown rendering.

// Median, p99, min and max of a list of numbers.
export function summarize(values) {
  if (values.length === 0) return null;
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p99: at(0.99), min: sorted[0], max: sorted[sorted.length - 1], count: sorted.length };
}

function number(value) {
  if (value === undefined || value === null || Number.isNaN(value)) return '–';
  const magnitude = Math.abs(value);
  if (magnitude >= 100) return value.toFixed(0);
  if (magnitude >= 10) return value.toFixed(1);
  if (magnitude >= 1) return value.toFixed(2);
  return value.toFixed(3);
}

// "median (min–max)", with p99 when asked; a plain number stays plain.
export function cell(summary, { p99 = false } = {}) {
  if (summary === null || summary === undefined) return '–';
  if (typeof summary === 'number') return number(summary);
  if (typeof summary === 'string') return summary;
  const spread = summary.count > 1 ? ` (${number(summary.min)}–${number(summary.max)})` : '';
  return `${number(summary.median)}${p99 ? `, p99 ${number(summary.p99)}` : ''}${spread}`;
}

export function median(summary) {
  if (summary === null || summary === undefined) return undefined;
  return typeof summary === 'number' ? summary : summary.median;
}

// bridge / other, as "1.23×"; "–" when either is missing.
export function ratio(bridge, other) {
  const a = median(bridge);
  const b = median(other);
  if (a === undefined || b === undefined || b === 0) return '–';
  return `${number(a / b)}×`;
}

// A Markdown table from a header and rows of cells.
export function markdownTable(header, rows) {
  const line = (cells) => `| ${cells.join(' | ')} |`;
  return [line(header), line(header.map(() => '---')), ...rows.map(line)].join('\n');
}
