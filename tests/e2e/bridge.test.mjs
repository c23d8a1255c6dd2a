// Every bridge operation through the real transport of the real program.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  dragPointer, findWindows, geometry, launch, mapState, sleep, startDesktop, waitFor, waitForEqual, x,
} from './harness.mjs';
import { startSession } from './webdriver.mjs';

describe('the page bridge', () => {
  let desktop, session, windowId;

  before(async () => {
    desktop = await startDesktop();
    session = await startSession(desktop);
    [windowId] = await findWindows(desktop, 'Lumaro', { visible: true });
    await session.recordDeliveries();
  });

  after(async () => {
    await session?.quit();
    await desktop?.stop();
  });

  const ok = async (cmd, args) => {
    const answer = await session.invoke(cmd, args);
    assert.equal(answer.ok, true, `${cmd}: ${answer.error}`);
    return answer.value;
  };

  test('database: a round trip to a WAL file in the configuration directory', async () => {
    const db = await ok('db_open', { db: 'sqlite:orvanel.db' });
    const file = path.join(desktop.config, 'app.lumaro.desktop', 'orvanel.db');
    assert.ok(existsSync(file));
    await ok('db_execute', { db, query: 'CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER, r REAL)', values: [] });
    const inserted = await ok('db_execute', { db, query: 'INSERT INTO t VALUES (?, ?, ?)', values: ['任务 ✓', 3, 1.5] });
    assert.deepEqual(inserted, [1, 1]);
    assert.deepEqual(await ok('db_select', { db, query: 'SELECT * FROM t WHERE n = ?', values: [3] }),
      [{ id: '任务 ✓', n: 3, r: 1.5 }]);
    assert.equal(execFileSync('sqlite3', [file, 'PRAGMA journal_mode; SELECT id FROM t;']).toString(), 'wal\n任务 ✓\n');
  });

  test('database: six selects issued together all answer', async () => {
    const db = await ok('db_open', { db: 'sqlite:orvanel.db' });
    const results = await session.executeAsync(`const [db, done] = arguments;
      const post = (query, values) => window.webkit.messageHandlers.lumaro.postMessage(
        {cmd: 'db_select', args: {db, query, values}});
      Promise.all([1, 2, 3, 4, 5, 6].map((i) => post('SELECT ? AS i, COUNT(*) AS n FROM t', [i])))
        .then((texts) => done(texts.map((t) => JSON.parse(t))), (e) => done(String(e)));`, [db]);
    assert.deepEqual(results, [1, 2, 3, 4, 5, 6].map((i) => [{ i, n: 1 }]));
  });

  test('database: errors carry SQLite message and code; unknown handles are not loaded', async () => {
    const db = await ok('db_open', { db: 'sqlite:orvanel.db' });
    const bad = await session.invoke('db_select', { db, query: 'SELECT * FROM missing', values: [] });
    assert.equal(bad.error, 'no such table: missing (SQLite code 1)');
    const unknown = await session.invoke('db_execute', { db: 'sqlite:other.db', query: 'SELECT 1', values: [] });
    assert.match(unknown.error, /not loaded/);
    const escape = await session.invoke('db_open', { db: 'sqlite:../escape.db' });
    assert.match(escape.error, /invalid connection address/);
  });

  test('window: size and position round trips in both units, held to the limits', async () => {
    assert.equal(await ok('window_get_scale_factor', {}), 1);
    const cases = [
      ['window_set_size', { Logical: { width: 480, height: 600 } }, 'window_get_size', { width: 480, height: 600 }],
      ['window_set_size', { Physical: { width: 480, height: 500 } }, 'window_get_size', { width: 480, height: 500 }],
      ['window_set_size', { Logical: { width: 900, height: 5000 } }, 'window_get_size', { width: 480, height: 1200 }],
      ['window_set_size', { Logical: { width: 100, height: 100 } }, 'window_get_size', { width: 480, height: 420 }],
      ['window_set_position', { Logical: { x: 100, y: 200 } }, 'window_get_position', { x: 100, y: 200 }],
      ['window_set_position', { Physical: { x: 300, y: 250 } }, 'window_get_position', { x: 300, y: 250 }],
    ];
    for (const [set, value, get, expected] of cases) {
      assert.equal(await ok(set, { value }), null);
      await waitForEqual(`${get} after ${set} ${JSON.stringify(value)}`, () => ok(get, {}), expected);
    }
    const g = await geometry(desktop, windowId);
    assert.deepEqual([g.x, g.y, g.width, g.height], [300, 250, 480, 420], 'the X server agrees');
    const bad = await session.invoke('window_set_size', { value: { Logical: { width: 'wide' } } });
    assert.match(bad.error, /invalid argument `value` for window_set_size/);
  });

  test('window: monitors are described in physical pixels', async () => {
    const primary = await ok('monitor_get_primary', {});
    const current = await ok('monitor_get_current', {});
    for (const m of [primary, current]) {
      assert.deepEqual(m.position, { x: 0, y: 0 });
      assert.deepEqual(m.size, { width: 1920, height: 1080 });
      assert.equal(m.scaleFactor, 1);
      assert.deepEqual(Object.keys(m.workArea).sort(), ['position', 'size']);
    }
  });

  test('events: window-moved reaches both subscriptions after a move', async () => {
    const a = await ok('event_listen', { event: 'window-moved' });
    const b = await ok('event_listen', { event: 'window-moved' });
    await ok('window_set_position', { value: { Logical: { x: 640, y: 100 } } });
    const seen = await waitFor('two deliveries', async () => {
      const all = await session.execute('return window.__seen');
      // The page itself listens too; only this test's two subscriptions count here.
      const moved = all.filter((m) => [a, b].includes(m.id) && m.payload.x === 640);
      return new Set(moved.map((m) => m.id)).size === 2 && moved;
    });
    assert.deepEqual([...new Set(seen.map((m) => m.id))].sort(), [a, b].sort());
    assert.deepEqual(seen[0].payload, { x: 640, y: 100 });
    const resized = await ok('event_listen', { event: 'window-resized' });
    await ok('window_set_size', { value: { Logical: { width: 480, height: 700 } } });
    await waitFor('window-resized', async () => (await session.execute('return window.__seen'))
      .some((m) => m.id === resized && m.payload.height === 700 && m.payload.width === 480));
  });

  test('window: a drag started on a press moves the window with the pointer', async () => {
    await ok('window_set_position', { value: { Logical: { x: 600, y: 100 } } });
    await waitFor('the window in place', async () => (await geometry(desktop, windowId)).x === 600);
    await session.execute(`document.addEventListener('mousedown', () =>
      window.webkit.messageHandlers.lumaro.postMessage({cmd: 'window_start_drag', args: {}}), {once: true});`);
    await dragPointer(desktop, [700, 150], [[650, 200], [600, 260], [560, 300]]);
    const g = await waitFor('the window to follow', async () => {
      const now = await geometry(desktop, windowId);
      return now.x === 460 && now.y === 250 && now;
    });
    assert.deepEqual([g.x, g.y], [460, 250]);
  });

  test('save dialog: the chosen path, overwrite confirmation, cancel; writes only there', async () => {
    const outDir = path.join(desktop.root, 'exports');
    mkdirSync(outDir);
    const target = path.join(outDir, 'plan.md');
    const openDialog = () => session.execute(`window.__dialog = window.webkit.messageHandlers.lumaro
      .postMessage({cmd: 'dialog_save_file', args: {options: {defaultPath: 'Lumaro-导出-20250307.md',
        filters: [{name: 'Markdown', extensions: ['md']}]}}}).then((v) => ({v: JSON.parse(v)}), (e) => ({e: e.message}));`);
    const dialogAnswer = () => session.executeAsync('window.__dialog.then(arguments[0])');
    const dialogWindow = () => waitFor('the save dialog', () => findWindows(desktop, '导出文件', { visible: true })
      .then((ids) => ids[0]));

    // Choose a new file.
    await openDialog();
    let dialog = await dialogWindow();
    assert.equal(await session.execute('return 1 + 1'), 2, 'the page goes on while the dialog is open');
    await x(desktop, 'xdotool', 'windowfocus', '--sync', dialog, 'key', 'ctrl+a', 'type', target);
    await x(desktop, 'xdotool', 'key', 'Return');
    assert.deepEqual(await dialogAnswer(), { v: target });
    assert.equal(await ok('file_write_text', { path: target, contents: '# 计划\n- [ ] 一\n' }), null);
    assert.equal(readFileSync(target, 'utf8'), '# 计划\n- [ ] 一\n');

    // Choose it again: the dialog asks before replacing, then the write replaces it entirely.
    await openDialog();
    dialog = await dialogWindow();
    await x(desktop, 'xdotool', 'windowfocus', '--sync', dialog, 'key', 'ctrl+a', 'type', target);
    await x(desktop, 'xdotool', 'key', 'Return');
    // The question is a third window of the program, over the main window and the chooser.
    const question = await waitFor('the replace question', async () => {
      const ids = (await x(desktop, 'xdotool', 'search', '--onlyvisible', '--class', 'lumaro')
        .catch(() => '')).split('\n').filter((id) => id && id !== windowId && id !== dialog);
      return ids[0];
    });
    await x(desktop, 'xdotool', 'windowfocus', '--sync', question, 'key', 'Return'); // "Replace" is the default answer
    assert.deepEqual(await dialogAnswer(), { v: target });
    await ok('file_write_text', { path: target, contents: 'new' });
    assert.equal(readFileSync(target, 'utf8'), 'new');

    // Cancel.
    await openDialog();
    dialog = await dialogWindow();
    await x(desktop, 'xdotool', 'windowfocus', '--sync', dialog, 'key', 'Escape');
    assert.deepEqual(await dialogAnswer(), { v: null });

    // Anywhere else is refused, and a chosen path whose directory is gone fails cleanly.
    const elsewhere = path.join(outDir, 'elsewhere.md');
    const refused = await session.invoke('file_write_text', { path: elsewhere, contents: 'x' });
    assert.match(refused.error, /was not chosen in the save dialog/);
    assert.equal(existsSync(elsewhere), false);
    rmSync(outDir, { recursive: true });
    const gone = await session.invoke('file_write_text', { path: target, contents: 'x' });
    assert.match(gone.error, /No such file or directory/);
    assert.equal(existsSync(outDir), false);
  });

  test('window_hide hides; a later start shows the window again', async () => {
    assert.equal(await ok('window_hide', {}), null);
    await waitFor('hidden', async () => (await mapState(desktop, windowId)) === 'IsUnMapped');
    const again = launch(desktop);
    assert.equal((await again.exited).code, 0);
    await waitFor('shown', async () => (await mapState(desktop, windowId)) === 'IsViewable');
  });
});
