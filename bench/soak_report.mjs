// What a soak leaves: the summary table of every figure, the samples as CSV, and a plot of each
// figure over time (SVG, turned into PNG by rsvg-convert).
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';

export const median = (values) => {
  const sorted = values.filter(Number.isFinite).sort((a, b) => a - b);
  if (sorted.length === 0) return NaN;
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

/**
 * The figures of the samples, flattened: [{name, unit, panel, values}], `values` one per sample
 * (NaN where a process was not there).
 */
export function figures(samples) {
  const names = new Set();
  for (const s of samples) for (const p of Object.keys(s.processes)) names.add(p);
  const per = (panel, unit, field, scale = 1) => [...[...names].map((p) => ({
    name: `${panel} ${p}`, unit, panel, values: samples.map((s) => (s.processes[p] ? s.processes[p][field] / scale : NaN)),
  })), {
    name: `${panel} all`, unit, panel,
    values: samples.map((s) => Object.values(s.processes).reduce((sum, p) => sum + p[field], 0) / scale),
  }];
  const tree = (name, field) => ({
    name, unit: 'MiB', panel: 'PSS',
    values: samples.map((s) => Object.values(s.processes).reduce((sum, p) => sum + p[field], 0) / 1024),
  });
  return [
    ...per('PSS', 'MiB', 'pssKiB', 1024),
    tree('PSS anon+shmem all', 'ownKiB'),
    tree('PSS file all', 'fileKiB'),
    ...per('fds', '', 'fds'),
    ...per('threads', '', 'threads'),
    { name: 'db main', unit: 'KiB', panel: 'database', values: samples.map((s) => s.db.main / 1024) },
    { name: 'db wal', unit: 'KiB', panel: 'database', values: samples.map((s) => s.db.wal / 1024) },
    { name: 'key-to-paint', unit: 'ms', panel: 'key-to-paint', values: samples.map((s) => s.keyMedian) },
  ];
}

const fmt = (v) => (!Number.isFinite(v) ? '-' : Math.abs(v) >= 100 || Number.isInteger(v) ? v.toFixed(0) : v.toFixed(1));

/** The summary table: each figure at the start, at the judging sample, at the end, min, max, growth. */
export function table(samples, judgeIndex) {
  const rows = [['figure', 'unit', 'start', `at ${(samples[judgeIndex].t / 60).toFixed(0)} min`, 'end', 'min', 'max',
    'growth after']];
  for (const f of figures(samples)) {
    const finite = f.values.filter(Number.isFinite);
    const base = f.values[judgeIndex];
    const end = f.values.at(-1);
    const growth = end - base;
    const pct = base ? ` (${growth >= 0 ? '+' : ''}${((growth / base) * 100).toFixed(1)} %)` : '';
    rows.push([f.name, f.unit, fmt(f.values[0]), fmt(base), fmt(end), fmt(Math.min(...finite)), fmt(Math.max(...finite)),
      `${growth >= 0 ? '+' : ''}${fmt(growth)}${pct}`]);
  }
  const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => r[i].length)));
  return rows.map((r) => r.map((c, i) => (i < 2 ? c.padEnd(widths[i]) : c.padStart(widths[i]))).join('  ')).join('\n');
}

export function csv(samples) {
  const figs = figures(samples);
  const head = ['seconds', 'program_time', ...figs.map((f) => `${f.name}${f.unit ? ` (${f.unit})` : ''}`)];
  const lines = samples.map((s, i) => [s.t.toFixed(0), new Date(s.fakeMs).toISOString(),
    ...figs.map((f) => (Number.isFinite(f.values[i]) ? String(Math.round(f.values[i] * 100) / 100) : ''))]);
  return [head, ...lines].map((r) => r.map((c) => (/[",]/.test(c) ? `"${c.replace(/"/g, '""')}"` : c)).join(',')).join('\n') + '\n';
}

const COLOURS = ['#1f77b4', '#d62728', '#2ca02c', '#9467bd', '#ff7f0e', '#8c564b', '#17becf'];
const esc = (t) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;');

/** One panel per kind of figure, each with its own scale, over the minutes of the run. */
export function plot(samples, judgeIndex, file, title) {
  const panels = [...new Set(figures(samples).map((f) => f.panel))];
  const W = 1000, H = 220, L = 70, R = 190, T = 30, B = 30;
  const xs = samples.map((s) => s.t / 60);
  const xMax = Math.max(1e-9, xs.at(-1));
  const X = (m) => L + ((W - L - R) * m) / xMax;
  let svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${W}" height="${H * panels.length + 40}" font-family="DejaVu Sans, sans-serif" font-size="12">` +
    `<rect width="100%" height="100%" fill="white"/><text x="${L}" y="24" font-size="15">${esc(title)}</text>`;
  panels.forEach((panel, p) => {
    const top = 40 + p * H;
    const lines = figures(samples).filter((f) => f.panel === panel);
    const all = lines.flatMap((f) => f.values).filter(Number.isFinite);
    let lo = Math.min(...all), hi = Math.max(...all);
    if (!Number.isFinite(lo)) lo = hi = 0;
    const pad = (hi - lo) * 0.08 || Math.max(1, Math.abs(hi) * 0.05);
    lo = lo >= 0 ? Math.max(0, lo - pad) : lo - pad;
    hi += pad;
    const Y = (v) => top + T + ((H - T - B) * (hi - v)) / (hi - lo);
    const unit = lines[0].unit;
    svg += `<text x="${L}" y="${top + 18}" font-size="13" font-weight="bold">${esc(panel)}${unit ? ` (${esc(unit)})` : ''}</text>`;
    svg += `<rect x="${L}" y="${top + T}" width="${W - L - R}" height="${H - T - B}" fill="none" stroke="#999"/>`;
    for (let i = 0; i <= 4; i++) {
      const v = lo + ((hi - lo) * i) / 4;
      svg += `<line x1="${L}" x2="${W - R}" y1="${Y(v)}" y2="${Y(v)}" stroke="#eee"/>` +
        `<text x="${L - 6}" y="${Y(v) + 4}" text-anchor="end">${fmt(v)}</text>`;
    }
    for (let i = 0; i <= 6; i++) {
      const m = (xMax * i) / 6;
      svg += `<text x="${X(m)}" y="${top + H - B + 16}" text-anchor="middle">${m.toFixed(m < 10 ? 1 : 0)} min</text>`;
    }
    const jx = X(xs[judgeIndex]);
    svg += `<line x1="${jx}" x2="${jx}" y1="${top + T}" y2="${top + H - B}" stroke="#888" stroke-dasharray="4 3"/>`;
    lines.forEach((f, i) => {
      const colour = COLOURS[i % COLOURS.length];
      const pts = f.values.map((v, k) => (Number.isFinite(v) ? `${X(xs[k]).toFixed(1)},${Y(v).toFixed(1)}` : null)).filter(Boolean);
      if (pts.length) svg += `<polyline fill="none" stroke="${colour}" stroke-width="1.6" points="${pts.join(' ')}"/>`;
      svg += `<line x1="${W - R + 12}" x2="${W - R + 32}" y1="${top + T + 10 + i * 16}" y2="${top + T + 10 + i * 16}" stroke="${colour}" stroke-width="2"/>` +
        `<text x="${W - R + 38}" y="${top + T + 14 + i * 16}">${esc(f.name.replace(`${panel} `, ''))}</text>`;
    });
  });
  svg += '</svg>\n';
  writeFileSync(`${file}.svg`, svg);
  execFileSync('rsvg-convert', ['-o', `${file}.png`, `${file}.svg`]);
  return `${file}.png`;
}
