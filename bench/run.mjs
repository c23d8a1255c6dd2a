// Lumaro's benchmarks, side by side with a bare WebKitGTK window (the engine's floor) and a
// native GTK to-do app, in one run on private Xvfb desktops. Prints min/median/max per figure
// and the ratios against the references, run by run.
//
//   node bench/run.mjs            (make bench builds first)
//   BENCH_RUNS=5 BENCH_IDLE_S=60  the defaults: runs per program, seconds per idle window
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { dayNumberOf, firstOfMonth, today as todayNumber } from '../page/src/calendar.js';
import { childPids, findWindows, sleep, startDesktop, waitFor, x } from '../tests/e2e/harness.mjs';
import { pss, threadUsage, tree } from './processes.mjs';
import { quickAddKeystrokes } from './quick_add.mjs';
import { clickItem, findIndicator } from '../tests/e2e/tray.mjs';
import { startSession } from '../tests/e2e/webdriver.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const build = process.env.BUILD_DIR ? path.resolve(process.env.BUILD_DIR) : path.join(root, 'build');
const LUMARO = path.join(build, 'lumaro');
const BARE = path.join(build, 'bare_window');
const XPROBE = path.join(build, 'xprobe');
const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const IDLE_S = Number(process.env.BENCH_IDLE_S ?? 60);

// --- Measuring processes -------------------------------------------------------------------

/**
 * CPU ms and wake-ups per minute over `seconds`, of every thread of the program's processes.
 * They are read every half second, thread by thread: a thread or process born meanwhile counts
 * from nothing, and one that ends loses at most its last half second.
 */
async function idle(pidsOf, seconds) {
  const POLL_MS = 500;
  const last = new Map();
  let ns = 0, switches = 0;
  const read = (count) => {
    for (const pid of pidsOf()) {
      for (const [tid, now] of threadUsage(pid) ?? []) {
        const key = `${pid}/${tid}`;
        const was = last.get(key) ?? (count ? { cpuNs: 0, switches: 0 } : now);
        ns += now.cpuNs - was.cpuNs;
        switches += now.switches - was.switches;
        last.set(key, now);
      }
    }
  };
  read(false);
  const end = performance.now() + seconds * 1000;
  while (performance.now() < end) {
    await sleep(Math.min(POLL_MS, end - performance.now()));
    read(true);
  }
  const perMinute = 60 / seconds;
  return { cpuMs: (ns / 1e6) * perMinute, wakeups: switches * perMinute };
}

// --- The probe ------------------------------------------------------------------------------

/** Launches a program through the probe; resolves with its pid, window, map and settle times. */
function launchProbed(desktop, title, argv, env = {}) {
  const probe = spawn(XPROBE, ['launch', title, '1500', '--', ...argv], {
    env: { ...desktop.env, ...env }, stdio: ['ignore', 'pipe', 'inherit'],
  });
  const result = { probe };
  return new Promise((resolve, reject) => {
    let buf = '';
    probe.stdout.on('data', (chunk) => {
      buf += chunk;
      for (let nl; (nl = buf.indexOf('\n')) >= 0; buf = buf.slice(nl + 1)) {
        const [key, value] = buf.slice(0, nl).split(' ');
        if (key === 'error') reject(new Error(`${title}: ${value}`));
        result[key] = Number(value);
        if (key === 'settled') resolve(result);
      }
    });
    probe.on('exit', () => reject(new Error(`${title}: the probe ended early`)));
  });
}

function probe(desktop, ...args) {
  return execFileSync(XPROBE, args, { env: desktop.env, encoding: 'utf8' })
    .trim().split('\n').map((line) => Number(line.split(' ')[1]));
}

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * (sorted.length - 1) + 0.5))];
};

// --- Data ------------------------------------------------------------------------------------

const SCHEMA = 'CREATE TABLE tasks (id TEXT PRIMARY KEY, title TEXT NOT NULL, date INTEGER, ' +
  'completed INTEGER NOT NULL DEFAULT 0, createdAt INTEGER NOT NULL, orderIndex REAL NOT NULL, originalDate INTEGER);' +
  'CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);';

/** A plan of `total` tasks, `inMonth` of them in the current month, the rest in other years. */
function seed(desktop, total, inMonth) {
  const dir = path.join(desktop.config, 'app.lumaro.desktop');
  mkdirSync(dir, { recursive: true });
  const first = dayNumberOf(firstOfMonth(new Date()));
  const today = todayNumber();
  const spread = today - first + 1; // days of the month up to today: nothing gets carried
  execFileSync('sqlite3', [path.join(dir, 'orvanel.db'), `${SCHEMA}
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${total})
    INSERT INTO tasks SELECT printf('%08x-0000-4000-8000-%012x', i, i), '计划中的事 ' || i,
      CASE WHEN i <= ${inMonth} THEN ${first} + (i % ${spread}) ELSE ${today} + 400 + (i % 3000) END,
      1, 1700000000000 + i, i, CASE WHEN i <= ${inMonth} THEN ${first} + (i % ${spread}) ELSE ${today} + 400 + (i % 3000) END
    FROM n;
    INSERT INTO settings VALUES ('window_layout_version', '4');`]);
}

/** How many reminders the planner's idle figures are also taken with. */
const REMINDERS = 1000;

/**
 * A plan of `total` open tasks over the coming 100 days, each with a time of day and a
 * reminder 15 minutes before it: the reminders the host keeps an eye on while it idles.
 */
function seedReminders(desktop, total) {
  const dir = path.join(desktop.config, 'app.lumaro.desktop');
  mkdirSync(dir, { recursive: true });
  const today = todayNumber();
  execFileSync('sqlite3', [path.join(dir, 'orvanel.db'), `${SCHEMA}
    ALTER TABLE tasks ADD COLUMN time INTEGER; ALTER TABLE tasks ADD COLUMN remind INTEGER;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${total})
    INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate, time, remind)
      SELECT printf('%08x-0000-4000-8000-%012x', i, i), '提醒的事 ' || i, ${today} + 1 + (i % 100), 0,
        1700000000000 + i, i, ${today} + 1 + (i % 100), 480 + (i * 7) % 720, 15 FROM n;
    INSERT INTO settings VALUES ('window_layout_version', '4');`]);
}

/**
 * Whether the run measured what it names: every reminder still set, and the host's reminder
 * check has run on the plan (it leaves its mark in reminder_state). Null when it has not.
 */
function remindersValid(desktop) {
  const db = path.join(desktop.config, 'app.lumaro.desktop', 'orvanel.db');
  const set = Number(execFileSync('sqlite3', [db, 'SELECT COUNT(*) FROM tasks WHERE completed = 0 AND remind IS NOT NULL AND date > ' +
    `${todayNumber()}`]).toString().trim());
  const checked = execFileSync('sqlite3', [db, "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'reminder_state'"]).toString().trim();
  const ok = set === REMINDERS && checked === '1';
  if (!ok) process.stderr.write(`the reminders run: ${set} of ${REMINDERS} reminders set, reminder check ${checked === '1' ? 'ran' : 'not seen'}: missing\n`);
  return ok;
}

// --- One program, measured -----------------------------------------------------------------

const PROGRAMS = {
  lumaro: { title: 'Lumaro', argv: [LUMARO] },
  // The planner with a plan of REMINDERS reminders to come.
  lumaroReminders: { title: 'Lumaro', argv: [LUMARO] },
  bare: { title: 'BareWebKit', argv: [BARE] },
  // The same page painted as the planner paints where the only GL is a software rasterizer.
  bareNever: { title: 'BareWebKit', argv: [BARE, '--never'] },
  endeavour: { title: 'Endeavour', argv: ['endeavour'] },
};

async function measureProgram(name, { seedTasks = 20 } = {}) {
  const desktop = await startDesktop();
  // No blinking caret: it would paint between keys. The same for every program.
  mkdirSync(path.join(desktop.config, 'gtk-3.0'), { recursive: true });
  writeFileSync(path.join(desktop.config, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-cursor-blink=false\n');
  const planner = name.startsWith('lumaro');
  if (name === 'lumaro') seed(desktop, seedTasks, seedTasks);
  if (name === 'lumaroReminders') seedReminders(desktop, REMINDERS);
  const { title, argv } = PROGRAMS[name];
  const busPid = Number(execFileSync('pgrep', ['-f', '-n', `dbus-daemon --session --nofork`]).toString().trim());
  try {
    const run = await launchProbed(desktop, title, argv);
    // The program and whatever the session bus started for it (a to-do app's data services).
    const pids = () => tree([run.pid, ...childPids(busPid)]);
    await sleep(Math.max(0, 10000 - run.settled));
    const memory = pss(pids());
    const figures = { mapped: run.mapped, settled: run.settled, pss: memory.total / 1024 };
    for (const [process, kib] of Object.entries(memory.byName)) figures[`pss:${process}`] = kib / 1024;
    const visible = await idle(pids, IDLE_S);
    Object.assign(figures, { idleCpuVisible: visible.cpuMs, wakeVisible: visible.wakeups });
    if (name !== 'endeavour') {
      if (planner) {
        await x(desktop, 'xdotool', 'mousemove', '1866', '722', 'click', '1'); // the round + button
      }
      await sleep(500);
      const keys = probe(desktop, 'keys', String(run.window), '24', 'a');
      figures.keyP50 = quantile(keys, 0.5);
      figures.keyP90 = quantile(keys, 0.9);
    }
    // Hidden: the planner by its own hide (as its hide button and close request do); the
    // references, which have no hide, minimised.
    if (planner) {
      await x(desktop, 'xdotool', 'windowactivate', '--sync', String(run.window), 'key', 'alt+F4');
    } else {
      await x(desktop, 'xdotool', 'windowminimize', String(run.window));
    }
    await sleep(1000);
    const hidden = await idle(pids, IDLE_S);
    Object.assign(figures, { idleCpuHidden: hidden.cpuMs, wakeHidden: hidden.wakeups });
    if (name === 'lumaroReminders' && !remindersValid(desktop)) {
      delete figures.idleCpuHidden;
      delete figures.wakeHidden;
    }
    run.probe.kill();
    for (const pid of pids()) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
    return figures;
  } finally {
    await desktop.stop();
  }
}

/** How the planner paints on this machine, as its host chose at start (get_rendering_cmd). */
async function plannerRendering() {
  const desktop = await startDesktop();
  const session = await startSession(desktop);
  try {
    await waitFor('the page', () => session.execute('return !!document.getElementById("fab")'));
    const answer = await session.invoke('get_rendering_cmd', {});
    if (!answer.ok) throw new Error(`get_rendering_cmd: ${answer.error}`);
    return answer.value;
  } finally {
    await session.quit();
    await desktop.stop();
  }
}

// --- Lumaro with large plans ---------------------------------------------------------------

/** Element centres on the screen, read once through automation before anything is timed. */
async function calibrate() {
  const desktop = await startDesktop();
  seed(desktop, 10, 10);
  const session = await startSession(desktop);
  try {
    await waitFor('the page', () => session.execute('return !!document.getElementById("fab")'));
    const centre = (selector) => session.execute(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]`, [selector]);
    const spots = { fab: await centre('#fab'), monthTab: await centre('[data-tab=month]') };
    await session.execute('document.querySelector("[data-tab=month]").click()');
    await sleep(500);
    spots.prev = await centre('[data-page=month] [data-mdelta="-1"]');
    spots.next = await centre('[data-page=month] [data-mdelta="1"]');
    return spots;
  } finally {
    await session.quit();
    await desktop.stop();
  }
}

async function withLargePlan(total, inMonth, body) {
  const desktop = await startDesktop();
  seed(desktop, total, inMonth);
  try {
    const run = await launchProbed(desktop, 'Lumaro', [LUMARO]);
    await sleep(1000);
    const at = (spot) => [String(1424 + spot[0]), String(40 + spot[1])];
    try {
      return await body({ desktop, run, at });
    } finally {
      run.probe.kill();
      for (const pid of tree([run.pid])) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
    }
  } finally {
    await desktop.stop();
  }
}

const dbPath = (desktop) => path.join(desktop.config, 'app.lumaro.desktop', 'orvanel.db');
const sql = (desktop, query) => execFileSync('sqlite3', [dbPath(desktop), query]).toString().trim();

/**
 * Enter in the new-task row until the new row has settled on the screen; null (missing) unless
 * every Enter added its task to the file.
 */
async function enterToRow(spots, total, inMonth) {
  return withLargePlan(total, inMonth, async ({ desktop, run, at }) => {
    const times = [];
    // Plain letters: xdotool types other characters by remapping a key, which can drop them.
    const title = `enter${total}`;
    for (let i = 0; i < 20; i++) {
      await x(desktop, 'xdotool', 'mousemove', ...at(spots.fab), 'click', '1');
      await sleep(300);
      await x(desktop, 'xdotool', 'type', title);
      await sleep(200);
      times.push(probe(desktop, 'key-settle', String(run.window), 'Return', '1000')[0]);
    }
    const added = Number(sql(desktop, `SELECT COUNT(*) FROM tasks WHERE title = '${title}'`));
    if (added !== times.length || times.some((t) => t < 0)) {
      process.stderr.write(`Enter to new row (${total}): ${added} of ${times.length} added, times ${times}: missing\n`);
      return null;
    }
    return times;
  });
}

async function reloadRedraw(spots, inMonth) {
  return withLargePlan(inMonth, inMonth, async ({ desktop, run, at }) => {
    await x(desktop, 'xdotool', 'mousemove', ...at(spots.monthTab), 'click', '1');
    await sleep(800);
    const times = [];
    for (let i = 0; i < 6; i++) {
      // Away and back: the second click reloads and redraws the full month. Each must be seen
      // to draw another month, or the figure is missing.
      for (const spot of [spots.next, spots.prev]) {
        const [settled, changed] = probe(desktop, 'click-settle', String(run.window), ...at(spot), '1000');
        if (settled < 0 || changed !== 1) {
          process.stderr.write(`reload, ${inMonth} in the month: a click drew no other month: missing\n`);
          return null;
        }
        if (spot === spots.prev) times.push(settled);
      }
    }
    return times;
  });
}

async function exportTime(total) {
  return withLargePlan(total, Math.min(total, 1000), async ({ desktop }) => {
    const indicator = await findIndicator(desktop);
    const times = [];
    for (let i = 0; i < 3; i++) {
      const target = path.join(desktop.root, `export-${i}.md`);
      const t0 = performance.now();
      await clickItem(desktop, indicator, '导出计划…');
      const dialog = await waitFor('the dialog', () => findWindows(desktop, '导出文件', { visible: true }).then((ids) => ids[0]), 60000, 5);
      const shown = performance.now();
      await x(desktop, 'xdotool', 'windowfocus', '--sync', dialog, 'key', 'ctrl+a', 'type', target);
      await x(desktop, 'xdotool', 'key', 'Return');
      const answered = performance.now();
      let size = -1;
      await waitFor('the file', () => {
        if (!existsSync(target)) return false;
        const now = statSync(target).size;
        const done = now > 0 && now === size;
        size = now;
        return done;
      }, 60000, 5);
      const written = performance.now();
      times.push({ whole: written - t0 - (answered - shown), own: written - answered });
      // The whole plan, or the figure is missing: a line per task.
      const lines = readFileSync(target, 'utf8').split('\n').filter((line) => line.startsWith('- ')).length;
      if (lines !== total) {
        process.stderr.write(`export of ${total}: ${lines} task lines written: missing\n`);
        return null;
      }
    }
    return times;
  });
}

/**
 * The export's read and build alone, on the same plan, in Node with the page's code; null
 * (missing) unless the document it wrote holds a line per task.
 */
async function buildAlone(total) {
  const desktop = await startDesktop();
  try {
    seed(desktop, total, Math.min(total, 1000));
    // As the page finds the plan once it has opened it (its opening step is this module's once).
    execFileSync('sqlite3', [dbPath(desktop), 'ALTER TABLE tasks ADD COLUMN notes TEXT']);
    const { installFakeHost } = await import('../tests/page/fake_host.mjs');
    const host = installFakeHost();
    host.db = new (host.db.constructor)(readFileSync(dbPath(desktop)));
    host.handlers.dialog_save_file = () => '/dev/null';
    let written = '';
    host.handlers.file_write_text = ({ contents }) => {
      written = contents;
      return null;
    };
    const { exportPlan } = await import('../page/src/export.js');
    const t0 = performance.now();
    await exportPlan();
    const took = performance.now() - t0;
    const lines = written.split('\n').filter((line) => line.startsWith('- ')).length;
    if (lines !== total) {
      process.stderr.write(`the export built in Node: ${lines} task lines of ${total}: missing\n`);
      return null;
    }
    return took;
  } finally {
    await desktop.stop();
  }
}

async function roundTrips() {
  const desktop = await startDesktop();
  const session = await startSession(desktop);
  try {
    await waitFor('the page', () => session.execute('return !!document.getElementById("fab")'));
    return await session.executeAsync(`const done = arguments[0]; let n = 0; const t0 = performance.now();
      const post = () => window.webkit.messageHandlers.lumaro.postMessage({cmd: 'db_select',
        args: {db: 'sqlite:orvanel.db', query: 'SELECT 1 AS v', values: []}});
      const loop = () => post().then(() => (++n < 2000 ? loop() : done(n / ((performance.now() - t0) / 1000))));
      loop();`);
  } finally {
    await session.quit();
    await desktop.stop();
  }
}

/**
 * A plan of `total` tasks for the search: titles from a few dozen words, Latin and numbers in
 * them, a third done, a tenth undecided, the days spread over the coming year (nothing is
 * carried over); one in twenty has notes of two lines.
 */
function seedSearch(desktop, total) {
  const dir = path.join(desktop.config, 'app.lumaro.desktop');
  mkdirSync(dir, { recursive: true });
  const today = todayNumber();
  execFileSync('sqlite3', [path.join(dir, 'orvanel.db'), `${SCHEMA}
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${total})
    INSERT INTO tasks SELECT printf('%08x-0000-4000-8000-%012x', i, i),
      substr('买菜写周报开会复习英语跑步读书整理房间给妈妈打电话修自行车交电费看牙医准备季度汇报', 1 + (i * 7) % 36, 2 + i % 5) ||
        ' Report ' || (i % 997) || ' 项目' || (i % 13),
      CASE WHEN i % 10 = 0 THEN NULL ELSE ${today} + (i % 365) END, i % 3 = 0, 1700000000000 + i, i,
      CASE WHEN i % 10 = 0 THEN NULL ELSE ${today} + (i % 365) END
    FROM n;
    ALTER TABLE tasks ADD COLUMN notes TEXT;
    UPDATE tasks SET notes = '记得带上资料，和小王确认时间' || char(10) || '预算 Budget ' || (rowid % 89) WHERE rowid % 20 = 0;
    INSERT INTO settings VALUES ('window_layout_version', '4');`]);
}

/**
 * The search typed a character at a time over a plan of `total` tasks: per keystroke, from the
 * field's input to its results in the page (the query over the bridge, the list drawn and
 * laid out).
 * Each query is typed `reps` times. Null (missing) unless every keystroke drew its own results.
 * @returns {Promise<Record<string, number[]> | null>} milliseconds by query
 */
async function searchKeystrokes(total, queries, reps) {
  const desktop = await startDesktop();
  seedSearch(desktop, total);
  const session = await startSession(desktop);
  try {
    // The first open of the plan makes the search's indexes: the page is ready after it.
    await waitFor('the page', () => session.execute('return !!document.getElementById("fab")'), 120000);
    await sleep(10000); // the start's own work (the day's backup of the plan) is done before timing
    return await session.executeAsync(`const [queries, reps, done] = arguments;
      document.dispatchEvent(new KeyboardEvent('keydown', { key: '/', bubbles: true }));
      const field = document.getElementById('search-input');
      const list = document.getElementById('search-results');
      const drawn = (text) => new Promise((resolve) => {
        if (list.dataset.searchShown === text) return resolve();
        const watch = new MutationObserver(() => {
          if (list.dataset.searchShown === text) { watch.disconnect(); resolve(); }
        });
        watch.observe(list, { attributes: true });
      });
      const type = async (text) => {
        const t0 = performance.now();
        field.value = text;
        field.dispatchEvent(new Event('input'));
        await drawn(text);
        void list.scrollHeight; // laid out, as the next frame paints it
        return performance.now() - t0;
      };
      (async () => {
        const times = {};
        for (const query of queries) {
          times[query] = [];
          const chars = [...query];
          for (let r = 0; r < reps; r++) {
            await type('');
            for (let i = 1; i <= chars.length; i++) times[query].push(await type(chars.slice(0, i).join('')));
          }
        }
        done(times);
      })().catch((err) => done(String(err)));`, [queries, reps]).then((times) => (typeof times === 'object' ? times : null));
  } finally {
    await session.quit();
    await desktop.stop();
  }
}

// --- The run --------------------------------------------------------------------------------

const rows = [];
function report(figure, unit, values, budget = '') {
  if (values === null || values.length === 0) {
    console.log(`${figure.padEnd(44)} ${unit.padEnd(9)} missing: not seen to measure what it names  ${budget}`);
    return;
  }
  if (values.some((v) => !Number.isFinite(v))) {
    console.log(`${figure.padEnd(44)} ${unit.padEnd(9)} undefined: a reference figure is 0  ${budget}`);
    return;
  }
  rows.push({ figure, unit, values, budget });
  const f = (v) => (unit === 'ratio' ? v.toFixed(2) : Math.abs(v) >= 100 ? v.toFixed(0) : v.toFixed(1));
  console.log(`${figure.padEnd(44)} ${unit.padEnd(9)} min ${f(Math.min(...values)).padStart(8)}  median ${f(quantile(values, 0.5)).padStart(8)}  max ${f(Math.max(...values)).padStart(8)}  ${budget}`);
}

// BENCH_ONLY=lumaro,bare limits the programs (BENCH_ONLY=none: none); BENCH_LARGE lists the
// large-plan figures to take (enter,reload,export,bridge,search; the default), or 0 for none.
const only = (process.env.BENCH_ONLY ?? 'lumaro,lumaroReminders,bare,bareNever,endeavour').split(',')
  .filter((name) => name in PROGRAMS);
const rendering = only.length > 0 ? await plannerRendering() : null;
// The reference that paints the same way: without GL compositing where the planner paints so.
const reference = rendering?.acceleration === 'never' ? 'bareNever' : 'bare';
const perRun = Object.fromEntries(only.map((name) => [name, []]));
for (let r = 0; r < RUNS && only.length > 0; r++) {
  for (const name of Object.keys(perRun)) {
    perRun[name].push(await measureProgram(name));
    process.stderr.write(`run ${r + 1}/${RUNS}: ${name} ${JSON.stringify(perRun[name].at(-1))}\n`);
  }
}

console.log(`\nLumaro benchmarks: ${RUNS} runs, idle windows of ${IDLE_S} s, on ${execFileSync('nproc').toString().trim()} cores`);
if (rendering) {
  console.log(`The planner paints with acceleration ${rendering.acceleration} (${rendering.reason}; renderer ${rendering.renderer || 'none'}): ` +
    `the reference that paints the same way is ${reference}.\n`);
}
const col = (name, key) => perRun[name].map((f) => f[key]).filter((v) => v !== undefined);
/** Run by run, `of`'s figure over the reference's; missing when a run of either lacks it. */
const ratio = (key, ref, of = 'lumaro') => {
  const values = perRun[of].map((f, i) => f[key] / perRun[ref][i]?.[key]);
  return values.some((v) => Number.isNaN(v)) ? null : values;
};
for (const [key, label, unit] of [['mapped', 'launch to window mapped', 'ms'], ['settled', 'launch to visually complete', 'ms'],
  ['pss', 'PSS of the process tree after 10 s', 'MiB'], ['idleCpuVisible', 'idle CPU, visible', 'ms/min'],
  ['idleCpuHidden', 'idle CPU, hidden', 'ms/min'], ['wakeVisible', 'idle wake-ups, visible', '/min'],
  ['wakeHidden', 'idle wake-ups, hidden', '/min'], ['keyP50', 'keypress to paint, p50', 'ms'],
  ['keyP90', 'keypress to paint, p90', 'ms']]) {
  for (const name of Object.keys(perRun)) if (col(name, key).length) report(`${label} [${name}]`, unit, col(name, key));
}
console.log('\nPSS by process after 10 s:');
for (const name of Object.keys(perRun)) {
  const processes = new Set(perRun[name].flatMap((f) => Object.keys(f).filter((k) => k.startsWith('pss:'))));
  for (const key of processes) report(`  ${key.slice(4)} [${name}]`, 'MiB', col(name, key));
}

/** The bars, each from one figure's median: what it came to against its budget. */
const bars = [];
function bar(label, values, budget, unit) {
  bars.push({ label, value: values && values.length ? quantile(values, 0.5) : null, budget, unit,
    spread: values && values.length ? [Math.min(...values), Math.max(...values)] : null });
}

if (perRun.lumaro) console.log('\nRatios, run by run (Lumaro / reference):');
for (const [key, of, ref] of [['settled', 'lumaro', 'bare'], ['settled', 'lumaro', 'bareNever'],
  ['pss', 'lumaro', 'bare'], ['pss', 'lumaro', 'bareNever'], ['pss', 'lumaro', 'endeavour'],
  ['keyP90', 'lumaro', 'bare'], ['keyP90', 'lumaro', 'bareNever'],
  ['idleCpuVisible', 'lumaro', 'bare'], ['idleCpuHidden', 'lumaro', 'bare'], ['idleCpuHidden', 'lumaroReminders', 'bare'],
  ['wakeVisible', 'lumaro', 'bare'], ['wakeHidden', 'lumaro', 'bare'], ['wakeHidden', 'lumaro', 'bareNever'],
  ['wakeHidden', 'lumaroReminders', 'bare'], ['wakeHidden', 'lumaroReminders', 'bareNever']]) {
  if (perRun[of] && perRun[ref]) report(`${key}${of === 'lumaro' ? '' : ` [${of}]`} / ${ref}`, 'ratio', ratio(key, ref, of));
}
if (perRun.lumaro && perRun[reference]) {
  bar(`launch to visually complete / ${reference}`, ratio('settled', reference), 1.1, 'ratio');
  bar(`PSS of the process tree / ${reference}`, ratio('pss', reference), 1.05, 'ratio');
  bar(`key to paint, p90 / ${reference}`, ratio('keyP90', reference), 1.1, 'ratio');
  bar(`wake-ups while hidden / ${reference}`, ratio('wakeHidden', reference), 1.0, 'ratio');
}
if (perRun.lumaroReminders && perRun[reference]) {
  bar(`wake-ups while hidden, ${REMINDERS} reminders / ${reference}`, ratio('wakeHidden', reference, 'lumaroReminders'), 1.0, 'ratio');
}
if (perRun.lumaroReminders && perRun.bare) {
  bar(`idle CPU, hidden, ${REMINDERS} reminders / bare`, ratio('idleCpuHidden', 'bare', 'lumaroReminders'), 1.0, 'ratio');
}

const large = process.env.BENCH_LARGE === '0' ? [] : (process.env.BENCH_LARGE ?? 'enter,reload,export,bridge,search').split(',');
if (large.length > 0) console.log('\nLumaro with large plans:');
const spots = large.some((f) => f === 'enter' || f === 'reload') ? await calibrate() : null;
if (large.includes('enter')) {
  for (const [total, inMonth, label, budget] of [
    [100000, 1000, '1k in month, 100k in file', 60], [1000, 30, 'typical: 30 in month, 1k in file', 30]]) {
    const enter = await enterToRow(spots, total, inMonth);
    const p90 = enter && [quantile(enter, 0.9)];
    report(`Enter to new row, ${label}, p90`, 'ms', p90, `budget <= ${budget} ms`);
    report(`Enter to new row, ${label}`, 'ms', enter);
    bar(`Enter to new row, ${label}, p90`, p90, budget, 'ms');
  }
}
if (large.includes('reload')) {
  for (const n of [1000, 10000]) report(`reload + redraw, ${n} in the month`, 'ms', await reloadRedraw(spots, n));
}
if (large.includes('export')) {
  for (const n of [10000, 100000]) {
    // The export asks for the path first: from the answer to the written file is all its work.
    const times = await exportTime(n);
    const own = times && times.map((t) => t.own);
    report(`export of ${n} tasks, path chosen to file written`, 'ms', own, n === 100000 ? 'budget <= 600 ms' : '');
    report(`export of ${n} tasks, tray click to file, dialog time removed`, 'ms', times && times.map((t) => t.whole));
    const alone = await buildAlone(n);
    report(`read + build alone in Node (sql.js), ${n}`, 'ms', alone === null ? null : [alone]);
    if (n === 100000) bar(`export of ${n} tasks, path chosen to file written`, own, 600, 'ms');
  }
}
if (large.includes('bridge')) report('bridge round trips (trivial select)', '/s', [await roundTrips()]);
if (large.includes('search')) {
  // Typed a character at a time: 1, 2 and 3+ characters, Chinese and Latin, found often, rarely
  // and not at all (a short query found nowhere reads the whole narrow index), in titles and in
  // notes.
  const queries = ['读书', '准备季度汇报', '钢琴', 'report 99', 'Qz', '预算', 'budget 7'];
  const times = await searchKeystrokes(100000, queries, 5);
  for (const query of queries) {
    const t = times?.[query];
    report(`search "${query}" per keystroke, 100k tasks, p50`, 'ms', t && [quantile(t, 0.5)]);
    report(`search "${query}" per keystroke, 100k tasks, p90`, 'ms', t && [quantile(t, 0.9)]);
  }
  const all = times && [quantile(Object.values(times).flat(), 0.9)];
  report('search per keystroke, 100k tasks, every query, p90', 'ms', all, 'budget <= 50 ms');
  bar('search per keystroke, 100k tasks, p90', all, 50, 'ms');
}

// Pure page work, timed in Node without the program: the new-task row's reading per keystroke.
console.log('\nThe page alone, in Node:');
const keystrokes = quickAddKeystrokes();
report('quick-add parse per keystroke, p50', 'µs', [quantile(keystrokes, 0.5)]);
report('quick-add parse per keystroke, p90', 'µs', [quantile(keystrokes, 0.9)], 'budget <= 2000 µs');
bar('quick-add reading per keystroke, p90', [quantile(keystrokes, 0.9)], 2000, 'µs');

// Each bar once more, with whether its median meets it; a figure that was not seen to measure
// what it names is missing, never met.
console.log('\nThe bars (median of the runs; min to max beside it):');
const shown = (v, unit) => (unit === 'ratio' ? v.toFixed(2) : v >= 100 ? v.toFixed(0) : v.toFixed(1));
for (const { label, value, budget, unit, spread } of bars) {
  const verdict = value === null ? 'missing' : value <= budget ? 'met' : 'not met';
  const figure = value === null ? '' : `${shown(value, unit)} (${shown(spread[0], unit)} to ${shown(spread[1], unit)})`;
  console.log(`${label.padEnd(52)} ${figure.padEnd(24)} budget <= ${shown(budget, unit)} ${unit === 'ratio' ? '' : unit}  ${verdict}`);
}
