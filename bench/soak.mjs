// The soak: the real program on a private desktop for hours of simulated use, one action a
// second picked at random (seeded), its processes, descriptors, threads, database and
// key-to-paint sampled every minute, and the plan compared with the driver's own account of it.
// Prints a summary with a PASS or FAIL per bar and exits 1 when a bar fails.
//
//   make soak                  (builds first; 2 hours)
//   SOAK_HOURS=0.1 SOAK_SEED=42 node bench/soak.mjs
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync, appendFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, sleep, startDesktop, waitFor } from '../tests/e2e/harness.mjs';
import { startNotifications } from '../tests/e2e/desktop_services.mjs';
import { CALDAV_PASSWORD, CALDAV_USER, startCalDav, startKeyring } from '../tests/e2e/caldav_server.mjs';
import { actions, random } from './soak_actions.mjs';
import { fakeClock, midnightOf } from './soak_clock.mjs';
import { differences, FIELDS, planModel } from './soak_model.mjs';
import { calibrate, panel as panelOf, xprobePath } from './soak_panel.mjs';
import { openFds, processName, pssParts, threadNames, threads, tree } from './processes.mjs';
import { csv, median, plot, table } from './soak_report.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const build = process.env.BUILD_DIR ? path.resolve(process.env.BUILD_DIR) : path.join(root, 'build');
const LUMARO = path.join(build, 'lumaro');
const HOURS = Number(process.env.SOAK_HOURS ?? 2);
const SEED = process.env.SOAK_SEED ? Number(process.env.SOAK_SEED) : Math.floor(Math.random() * 2 ** 31);
const DURATION_MS = HOURS * 3600000;
if (!(DURATION_MS > 0) || !Number.isInteger(SEED)) {
  console.error('soak: SOAK_HOURS must be a positive number and SOAK_SEED a whole number');
  process.exit(2);
}
const KINDS = ['add', 'complete', 'edit', 'delete', 'undo', 'months', 'tab', 'search', 'hideShow', 'midnight', 'reminder', 'sync'];
const ONLY = process.env.SOAK_KINDS ? process.env.SOAK_KINDS.split(',').map((k) => k.trim()).filter(Boolean) : KINDS;
const unknownKinds = ONLY.filter((k) => !KINDS.includes(k));
if (unknownKinds.length || ONLY.length === 0) {
  console.error(`soak: SOAK_KINDS takes a comma-separated list of ${KINDS.join(', ')}; ` +
    `${unknownKinds.length ? `not known: ${unknownKinds.join(', ')}` : 'it names none'}`);
  process.exit(2);
}
const SAMPLE_MS = 60000;
// Growth is judged from the sample at 10 minutes; a run under 20 minutes has too little after
// that, and is judged from its middle instead.
const JUDGE_MS = DURATION_MS < 20 * 60000 ? DURATION_MS / 2 : 10 * 60000;
// The judging sample and the last one come after this long without actions, so that both find
// the program at rest (idle worker threads gone, a collection done) and compare like with like.
const REST_MS = 30000;
const KEY_PRESSES = 5;
const KEY_BURST = 30;
const PSS_GROWTH = 0.05;
const KEY_SLOWER = 0.10;

const stamp = new Date().toISOString().replace(/[:T]/g, '-').replace(/\..*/, '');
const out = path.join(build, 'soak', `${stamp}-seed${SEED}`);
mkdirSync(out, { recursive: true });
const actionLog = path.join(out, 'actions.log');

console.log(`soak: ${HOURS} h, seed ${SEED} (SOAK_SEED=${SEED} repeats this run)${ONLY === KINDS ? '' : `, only ${ONLY.join(', ')}`}; results in ${out}`);

// What a process is called in the figures, by its name in /proc.
const ROLE = { lumaro: 'host', WebKitWebProces: 'web', WebKitNetworkPr: 'network' };

const runProgram = (desktop, args, { input, timeoutMs = 90000 } = {}) => new Promise((resolve) => {
  const child = execFile(LUMARO, args, { env: desktop.env, timeout: timeoutMs, encoding: 'utf8' },
    (err, stdout, stderr) => resolve({ code: err ? (err.code ?? null) : 0, signal: err?.signal ?? null, stdout, stderr }));
  child.stdin.end(input ?? '');
});

const sqlite = (file, query) => new Promise((resolve, reject) => {
  // A read may meet the program's writer at a bad moment: it waits rather than fails.
  execFile('sqlite3', ['-json', '-cmd', '.timeout 5000', file, query], { encoding: 'utf8' }, (err, stdout) =>
    (err ? reject(err) : resolve(JSON.parse(stdout.trim() || '[]'))));
});

const size = (file) => (existsSync(file) ? statSync(file).size : 0);

// --- Set-up ----------------------------------------------------------------------------------

const spots = await calibrate(LUMARO);
const desktop = await startDesktop();
mkdirSync(path.join(desktop.config, 'gtk-3.0'), { recursive: true });
// No blinking caret: it would paint between keys, as in the benchmarks.
writeFileSync(path.join(desktop.config, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-cursor-blink=false\n');
const configDir = path.join(desktop.config, 'app.lumaro.desktop');
const dbFile = path.join(configDir, 'orvanel.db');
// The program's day starts at 09:00 of today's date: hours away from any midnight but its own.
const clock = fakeClock(path.join(desktop.root, 'faketime'), midnightOf(Date.now()) + 9 * 3600000);

let notifications, keyring, caldav, program;
const problems = [];
const notes = [];
const counts = {};
const latencies = [];
const samples = [];
let exitCode = 1;

async function stopAll() {
  await program?.stop().catch(() => {});
  await notifications?.stop().catch(() => {});
  await keyring?.stop().catch(() => {});
  await caldav?.dispose().catch(() => {});
  await desktop.stop().catch(() => {});
}
process.on('SIGINT', () => {
  console.error('soak: interrupted');
  stopAll().finally(() => process.exit(130));
});

try {
  notifications = await startNotifications(desktop);
  keyring = await startKeyring(desktop);
  caldav = await startCalDav();

  // A first start makes the plan, as the user's first start did; its output is listed but not
  // judged (the first reminder check comes before the page has made the file).
  const first = launch(desktop, { binary: LUMARO, env: clock.env });
  await waitFor('the plan made by a first start', () => existsSync(dbFile), 30000);
  await sleep(3000);
  await runProgram(desktop, ['--quit']);
  await first.exited;
  const firstOutput = (first.stdout + first.stderr).trim();

  program = launch(desktop, { binary: LUMARO, env: clock.env });
  const panel = panelOf(desktop, xprobePath(build));
  await panel.findWindow(30000);
  await panel.activate();
  await sleep(2000);
  const setup = await runProgram(desktop, ['--sync-setup', caldav.url, '--user', CALDAV_USER, '--list', '任务'],
    { input: `${CALDAV_PASSWORD}\n` });
  if (setup.code !== 0) throw new Error(`--sync-setup ended ${setup.code}: ${setup.stderr}`);
  const listUrl = JSON.parse(readFileSync(path.join(configDir, 'sync.json'), 'utf8')).listUrl;

  const rng = random(SEED);
  const model = planModel();
  const start = Date.now();
  const elapsed = () => (Date.now() - start) / 1000;
  const s = {
    panel, model, clock, rng, notifications, caldav, listUrl, counts, spots,
    rows: () => sqlite(dbFile, `SELECT id, ${FIELDS.join(', ')} FROM tasks`),
    lumaro: (args, options) => runProgram(desktop, args, options),
    problem: (text, shot = null, kind = 'plan') => {
      problems.push({ t: elapsed(), text, kind });
      console.log(`  ! ${(elapsed() / 60).toFixed(1)} min: ${text}`);
      // What the panel looked like, for the first few: a second after the action, or now.
      if (problems.length > 20) return;
      if (shot) writeFileSync(path.join(out, `problem-${problems.length}.png`), shot);
      else panel.screenshot(path.join(out, `problem-${problems.length}.png`)).catch(() => {});
    },
    failure: (text) => s.problem(text, null, 'action'),
    note: (text) => notes.push({ t: elapsed(), text }),
    latency: (ms) => latencies.push(ms),
  };
  const act = actions(s);
  const hostPid = program.child.pid;
  const pidsSeen = new Set();
  let lastDiff = '';

  /** The panel with the new-task row open: `count` presses of "a", timed; the row closes again. */
  const keyTimes = async (count) => {
    if (!(await panel.visible())) {
      await s.lumaro(['--show']);
      await panel.findWindow();
    }
    if (!(await panel.focused())) await panel.activate();
    await panel.key('n');
    await panel.settle(300);
    const times = await panel.keyToPaint(count);
    await panel.key('Escape');
    await panel.settle(200);
    return times;
  };

  /** Each process's descriptors, threads and thread names by role, summed over its processes. */
  const handles = () => {
    const out = {};
    for (const pid of tree([hostPid])) {
      const name = processName(pid);
      const fds = openFds(pid);
      const n = threads(pid);
      const names = threadNames(pid);
      if (name === null || fds === null || n === null || names === null) continue;
      const c = (out[ROLE[name] ?? name] ??= { fds: 0, threads: 0, names: {} });
      c.fds += fds;
      c.threads += n;
      for (const [thread, k] of Object.entries(names)) c.names[thread] = (c.names[thread] ?? 0) + k;
    }
    return out;
  };

  /**
   * No actions for REST_MS; over its last 10 s, each role's fewest descriptors and threads, read
   * once a second: what the program holds at rest, without a worker that is only passing through.
   * The thread names are those of the reading with the fewest threads.
   */
  const resting = async () => {
    await sleep(REST_MS - 10000);
    const least = {};
    for (let i = 0; i < 10; i++) {
      for (const [role, c] of Object.entries(handles())) {
        const l = (least[role] ??= { fds: Infinity, threads: Infinity, names: {} });
        l.fds = Math.min(l.fds, c.fds);
        if (c.threads < l.threads) Object.assign(l, { threads: c.threads, names: c.names });
      }
      await sleep(1000);
    }
    return least;
  };

  const sample = async () => {
    const processes = {};
    for (const pid of tree([hostPid])) {
      const name = processName(pid);
      const parts = pssParts(pid);
      if (name === null || parts === null) continue;
      pidsSeen.add(`${pid} ${name}`);
      const role = ROLE[name] ?? name;
      const p = (processes[role] ??= { pssKiB: 0, fileKiB: 0, ownKiB: 0, fds: 0, threads: 0, pids: [] });
      p.pssKiB += parts.pss;
      p.fileKiB += parts.file;
      p.ownKiB += parts.anon + parts.shmem;
      p.fds += openFds(pid) ?? 0;
      p.threads += threads(pid) ?? 0;
      p.pids.push(pid);
    }
    // A process of the tree that is not the one of the last sample crashed or was replaced.
    const before = samples.at(-1)?.processes;
    for (const [role, p] of Object.entries(processes)) {
      const was = before?.[role]?.pids.join(',');
      if (was !== undefined && was !== p.pids.join(',')) s.failure(`the ${role} process is another one: ${was} → ${p.pids.join(',')}`);
    }
    for (const role of Object.keys(before ?? {})) if (!processes[role]) s.failure(`the ${role} process has gone`);
    const keys = await keyTimes(KEY_PRESSES);
    // Now and then, and said again only when it changes.
    const diff = differences(model, await s.rows()).join('; ');
    if (diff && diff !== lastDiff) s.problem(`the plan and the driver's log differ: ${diff}`);
    lastDiff = diff;
    const one = {
      t: elapsed(), fakeMs: clock.now(), processes, db: { main: size(dbFile), wal: size(`${dbFile}-wal`) },
      keys, keyMedian: median(keys.filter((k) => k >= 0)),
    };
    samples.push(one);
    const all = Object.values(processes);
    console.log(`  ${(one.t / 60).toFixed(1).padStart(5)} min  PSS ${(all.reduce((a, p) => a + p.pssKiB, 0) / 1024).toFixed(1)} MiB` +
      `  fds ${all.reduce((a, p) => a + p.fds, 0)}  threads ${all.reduce((a, p) => a + p.threads, 0)}` +
      `  db ${((one.db.main + one.db.wal) / 1024).toFixed(0)} KiB  key ${one.keyMedian.toFixed(1)} ms  tasks ${model.list().length}`);
    return one;
  };

  // Every kind once first, in a seeded order, so that even a short run does each; then by weight,
  // the adds and deletes holding the plan near 40 tasks, reached well before the judging sample,
  // so that memory that grows after it is not the plan's size.
  // SOAK_KINDS narrows the run to some kinds, to find which of them makes a figure grow; the plan
  // is still filled to 35 tasks by adds first, so that the others work on a plan of the usual size.
  const firstRound = KINDS.filter((k) => ONLY.includes(k)).sort(() => rng.next() - 0.5);
  const pick = () => {
    const n = model.list().length;
    if (!ONLY.includes('add') && n < 35) return 'add';
    if (firstRound.length) return firstRound.shift();
    const weights = {
      add: n < 35 ? 20 : n > 45 ? 2 : 8, complete: 10, edit: 8, delete: n > 45 ? 16 : n < 35 ? 1 : 6, undo: 5,
      months: 6, tab: 8, search: 8, hideShow: 4, midnight: 0.35, reminder: 0.6, sync: 1.2,
    };
    for (const kind of KINDS) if (!ONLY.includes(kind)) weights[kind] = 0;
    let r = rng.next() * Object.values(weights).reduce((a, b) => a + b, 0);
    for (const [kind, w] of Object.entries(weights)) if ((r -= w) < 0) return kind;
    return ONLY.includes('tab') ? 'tab' : ONLY[0];
  };

  let baseline = null;
  let baselineKeys = null;
  let nextSample = start;
  while (Date.now() - start < DURATION_MS) {
    if (program.child.exitCode !== null || program.child.signalCode !== null) {
      s.failure(`the program ended (${program.child.exitCode ?? program.child.signalCode}) ${(elapsed() / 60).toFixed(1)} min in`);
      break;
    }
    if (Date.now() >= nextSample) {
      const judging = baseline === null && Date.now() - start >= JUDGE_MS;
      const rest = judging ? await resting() : null;
      await sample();
      nextSample += SAMPLE_MS;
      if (judging) {
        baseline = samples.length - 1;
        samples[baseline].rest = rest;
        baselineKeys = await keyTimes(KEY_BURST);
      }
    }
    const began = Date.now();
    const kind = pick();
    counts[`${kind} (tried)`] = (counts[`${kind} (tried)`] ?? 0) + 1;
    let detail;
    try {
      detail = await act[kind]();
    } catch (err) {
      detail = `threw: ${err.message}`;
      s.failure(`${kind} threw: ${err.stack}`);
      // Whatever was left open closes; the next action shows the panel again if that hid it.
      await panel.key('Escape', 'Escape').catch(() => {});
    }
    appendFileSync(actionLog, `${JSON.stringify({ t: Number(elapsed().toFixed(1)), kind, detail })}\n`);
    await sleep(Math.max(0, 1000 - (Date.now() - began)));
  }
  const endRest = await resting();
  await sample();
  samples.at(-1).rest = endRest;
  if (baseline === null) {
    baseline = samples.length - 1;
    baselineKeys = await keyTimes(KEY_BURST);
  }
  const endKeys = await keyTimes(KEY_BURST);
  const finalDiff = differences(model, await s.rows());
  await program.stop();
  const printed = `${program.stdout}${program.stderr}`;
  writeFileSync(path.join(out, 'program.log'), printed);

  // --- The summary ----------------------------------------------------------------------------

  const lines = [];
  const say = (text = '') => lines.push(text);
  const bar = (name, ok, why) => {
    say(`${ok ? 'PASS' : 'FAIL'}  ${name}: ${why}`);
    return ok;
  };
  const judged = samples[baseline];
  say(`Lumaro soak: ${HOURS} h, seed ${SEED}, ${samples.length} samples, one a minute; judged from the sample at ` +
    `${(judged.t / 60).toFixed(1)} min${DURATION_MS < 20 * 60000 ? ' (a run under 20 minutes is judged from its middle)' : ''}`);
  say(`processes seen: ${[...pidsSeen].join(', ')}`);
  say();
  say(table(samples, baseline));
  say();
  say('Actions:');
  for (const [name, n] of Object.entries(counts).sort()) say(`  ${name.padEnd(52)} ${n}`);
  if (latencies.length) say(`  reminder notifications after their time: median ${median(latencies).toFixed(0)} ms, max ${Math.max(...latencies)} ms`);
  say();

  const totalPss = (i) => Object.values(samples[i].processes).reduce((a, p) => a + p.pssKiB, 0);
  const pssGrowth = (totalPss(samples.length - 1) - totalPss(baseline)) / totalPss(baseline);
  const results = [];
  const part = (i, field) => Object.values(samples[i].processes).reduce((a, p) => a + p[field], 0) / 1024;
  const last = samples.length - 1;
  results.push(bar('PSS of the process tree', pssGrowth <= PSS_GROWTH,
    `${(totalPss(baseline) / 1024).toFixed(1)} MiB at ${(judged.t / 60).toFixed(1)} min, ` +
    `${(totalPss(last) / 1024).toFixed(1)} MiB at the end: ${(pssGrowth * 100).toFixed(1)} % (at most ${PSS_GROWTH * 100} %); ` +
    `of it anonymous and shared memory ${part(baseline, 'ownKiB').toFixed(1)} → ${part(last, 'ownKiB').toFixed(1)} MiB, ` +
    `file pages ${part(baseline, 'fileKiB').toFixed(1)} → ${part(last, 'fileKiB').toFixed(1)} MiB (shared with every process ` +
    'on the machine that maps the same libraries and fonts, so they move as such processes start and end)'));

  /** Which thread names a process has more of now than it had: a pool's worker or one that leaks. */
  const namesGrown = (was, now) => Object.entries(now).filter(([name, n]) => n > (was[name] ?? 0))
    .map(([name, n]) => `${name} ${was[name] ?? 0} → ${n}`).join(', ') || 'the same names';
  const grown = [];
  const atRest = { was: judged.rest, now: samples.at(-1).rest };
  for (const field of ['fds', 'threads']) {
    for (const role of Object.keys(atRest.was)) {
      const was = atRest.was[role][field];
      const now = atRest.now[role]?.[field];
      if (now !== undefined && now <= was) continue;
      const which = field === 'threads' && now !== undefined ? ` (${namesGrown(atRest.was[role].names, atRest.now[role].names)})` : '';
      grown.push(`${field} of ${role} ${was} → ${now ?? 'gone'}${which}`);
    }
  }
  results.push(bar('descriptors and threads', grown.length === 0,
    'each process\'s fewest in the 10 s before the last sample against the same before the sample at ' +
    `${(judged.t / 60).toFixed(1)} min (both after 30 s without actions), nothing allowed: ` +
    (grown.length ? grown.join(', ') : Object.entries(atRest.now)
      .map(([role, p]) => `${role} fds ${atRest.was[role]?.fds}→${p.fds}, threads ${atRest.was[role]?.threads}→${p.threads}`).join('; '))));

  const keyBase = median(baselineKeys.filter((k) => k >= 0));
  const keyEnd = median(endKeys.filter((k) => k >= 0));
  const unpainted = [...baselineKeys, ...endKeys].filter((k) => k < 0).length;
  results.push(bar('key-to-paint', keyEnd <= keyBase * (1 + KEY_SLOWER) && unpainted === 0,
    `median of ${KEY_BURST} presses: ${keyBase.toFixed(2)} ms at ${(judged.t / 60).toFixed(1)} min, ${keyEnd.toFixed(2)} ms at the end ` +
    `(at most ${KEY_SLOWER * 100} % slower)${unpainted ? `; ${unpainted} presses painted nothing within 1 s` : ''}`));

  const printedLines = printed.split('\n').map((l) => l.trim()).filter(Boolean);
  const errorLines = printedLines.filter((l) => /\b(warning|critical|error|errors|fail|failed|failure|assert\w*|abort\w*)\b/i.test(l));
  results.push(bar('the program\'s log', errorLines.length === 0,
    printedLines.length === 0 ? 'it printed nothing on standard output or standard error'
      : `${printedLines.length} lines printed, ${errorLines.length} of them errors or warnings (listed below)`));

  const planProblems = problems.filter((p) => p.kind === 'plan');
  results.push(bar('the plan against the driver\'s log', planProblems.length === 0 && finalDiff.length === 0,
    finalDiff.length === 0 && planProblems.length === 0
      ? `the final plan holds exactly the ${model.list().length} tasks of the log (${FIELDS.join(', ')}); every action, ` +
        'carry-over and sync pass was seen in the plan (and on the server)'
      : `${planProblems.length} problems during the run, ${finalDiff.length} differences at the end (listed below)`));

  // The count that shows each kind of action worked at least once.
  const worked = {
    add: /^add \(/, complete: /^(complete|reopen)$/, edit: /^edit \(/, delete: /^delete$/, undo: /^undo$/,
    months: /^month pages drawn$/, tab: /^tab switches that redrew$/, search: /^searches that drew results$/,
    hideShow: /^hides seen$/, midnight: /^midnights with tasks carried$/, reminder: /^reminders fired and seen/,
    sync: /^sync passes, server the same as the plan$/,
  };
  const missing = ONLY.filter((k) => !Object.entries(counts).some(([name, n]) => n > 0 && worked[k].test(name)));
  const actionProblems = problems.filter((p) => p.kind === 'action');
  results.push(bar('every kind of action done and seen to work', missing.length === 0 && actionProblems.length === 0,
    `${missing.length ? `never seen to work: ${missing.join(', ')}; ` : 'each kind seen to work; '}${actionProblems.length} action problems`));

  if (finalDiff.length) {
    say();
    say('The plan at the end, against the driver\'s log:');
    for (const d of finalDiff) say(`  ${d}`);
  }
  if (problems.length) {
    say();
    say('Problems during the run:');
    for (const p of problems.slice(0, 100)) say(`  ${(p.t / 60).toFixed(1)} min: ${p.text}`);
    if (problems.length > 100) say(`  … and ${problems.length - 100} more`);
  }
  if (notes.length) {
    say();
    say('Observations (not judged):');
    for (const n of notes.slice(0, 50)) say(`  ${(n.t / 60).toFixed(1)} min: ${n.text}`);
  }
  say();
  say('What the program printed (standard output and standard error), each distinct line once:');
  const distinct = new Map();
  for (const l of printedLines) {
    const key = l.replace(/\(lumaro:\d+\)/, '(lumaro)').replace(/\d\d:\d\d:\d\d\.\d+/, 'HH:MM:SS');
    distinct.set(key, (distinct.get(key) ?? 0) + 1);
  }
  if (distinct.size === 0) say('  (nothing)');
  for (const [l, n] of distinct) say(`  ${n > 1 ? `${n} × ` : ''}${l}`);
  say(`What its first start printed (not judged): ${firstOutput || '(nothing)'}`);

  const summary = lines.join('\n');
  writeFileSync(path.join(out, 'summary.txt'), `${summary}\n`);
  writeFileSync(path.join(out, 'samples.csv'), csv(samples));
  writeFileSync(path.join(out, 'samples.json'), `${JSON.stringify(samples, null, 1)}\n`);
  const png = plot(samples, baseline, path.join(out, 'plot'), `Lumaro soak, ${HOURS} h, seed ${SEED} (dashed: the judging sample)`);
  console.log(`\n${summary}\n`);
  console.log(`summary:  ${path.join(out, 'summary.txt')}`);
  console.log(`samples:  ${path.join(out, 'samples.csv')} (and samples.json)`);
  console.log(`plot:     ${png}`);
  console.log(`actions:  ${actionLog}`);
  console.log(`program:  ${path.join(out, 'program.log')}`);
  exitCode = results.every(Boolean) ? 0 : 1;
  console.log(exitCode === 0 ? 'soak: every bar passed' : 'soak: a bar failed');
} catch (err) {
  console.error(`soak: ${err.stack}`);
  if (program) writeFileSync(path.join(out, 'program.log'), `${program.stdout}${program.stderr}`);
} finally {
  await stopAll();
}
process.exit(exitCode);
