// What /proc says of a program's processes: the tree under a process, and each one's PSS, open
// descriptors and threads. Shared by the benchmarks and the soak.
import { readFileSync, readdirSync } from 'node:fs';
import { childPids } from '../tests/e2e/harness.mjs';

/** The processes and all their descendants. */
export function tree(pids) {
  const all = new Set();
  const queue = [...pids];
  while (queue.length) {
    const pid = queue.pop();
    if (all.has(pid)) continue;
    all.add(pid);
    queue.push(...childPids(pid));
  }
  return [...all];
}

/** The process's name (its comm), or null once it has gone. */
export function processName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return null;
  }
}

/** PSS in KiB, from smaps_rollup; null once the process has gone. */
export function pssKiB(pid) {
  try {
    return Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
  } catch {
    return null;
  }
}

/**
 * PSS in KiB and its parts: anonymous memory, file pages, shared memory. File pages are shared
 * with every process on the machine that maps the same libraries and fonts, so their part moves
 * when such processes start or end; null once the process has gone.
 */
export function pssParts(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? NaN);
    return { pss: field('Pss'), anon: field('Pss_Anon'), file: field('Pss_File'), shmem: field('Pss_Shmem') };
  } catch {
    return null;
  }
}

/** PSS in KiB of the processes together, and by process name. */
export function pss(pids) {
  let total = 0;
  const byName = {};
  for (const pid of pids) {
    const kib = pssKiB(pid);
    const name = processName(pid);
    if (kib === null || name === null) continue;
    total += kib;
    byName[name] = (byName[name] ?? 0) + kib;
  }
  return { total, byName };
}

/** How many descriptors the process has open; null once it has gone. */
export function openFds(pid) {
  try {
    return readdirSync(`/proc/${pid}/fd`).length;
  } catch {
    return null;
  }
}

/** How many threads the process has; null once it has gone. */
export function threads(pid) {
  try {
    return Number(/^Threads:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  } catch {
    return null;
  }
}

/** The ids of the process's threads; null once it has gone. */
function threadIds(pid) {
  try {
    return readdirSync(`/proc/${pid}/task`);
  } catch {
    return null;
  }
}

/** How many of the process's threads bear each name (their comm); null once it has gone. */
export function threadNames(pid) {
  const tids = threadIds(pid);
  if (tids === null) return null;
  const byName = {};
  for (const tid of tids) {
    try {
      const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
      byName[name] = (byName[name] ?? 0) + 1;
    } catch { /* the thread ended meanwhile */ }
  }
  return byName;
}

/**
 * Each thread's CPU time in ns (from its schedstat, which counts to the nanosecond where the
 * process's own counters count in ticks of 10 ms) and context switches (wake-ups), by thread
 * id; null once the process has gone. A thread's counts go with it when it ends, so a sum over
 * a process's threads falls as threads end: take differences thread by thread.
 */
export function threadUsage(pid) {
  const tids = threadIds(pid);
  if (tids === null) return null;
  const byThread = new Map();
  for (const tid of tids) {
    try {
      const cpuNs = Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
      const status = readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
      const switches = Number(/^voluntary_ctxt_switches:\s+(\d+)/m.exec(status)[1]) +
        Number(/^nonvoluntary_ctxt_switches:\s+(\d+)/m.exec(status)[1]);
      byThread.set(tid, { cpuNs, switches });
    } catch { /* the thread ended meanwhile */ }
  }
  return byThread;
}
