// The task store's own statements against a real SQLite engine behind a fake bridge.
import { beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { installFakeHost } from './fake_host.mjs';

let host, store;
let generation = 0;

// Each test gets an empty database and a store module of its own (its connection cache
// starts empty).
beforeEach(async () => {
  host = installFakeHost();
  store = await import(`../../page/src/store.js?case=${++generation}`);
});

const sqlOf = (cmd) => host.calls.filter((c) => c.cmd === cmd).map((c) => c.args.query);
/** The statements of each batch sent, as lists of their texts. */
const batches = () => host.calls.filter((c) => c.cmd === 'db_batch').map((c) => c.args.statements.map((s) => s.query));

describe('opening', () => {
  test('creates both tables with their columns, once per page life', async () => {
    await store.openDatabase();
    await store.openDatabase();
    assert.equal(host.calls.filter((c) => c.cmd === 'db_open').length, 1);
    assert.deepEqual(host.calls[0].args, { db: 'sqlite:orvanel.db' });
    const columns = host.query('PRAGMA table_info(tasks)').map((c) => `${c.name} ${c.type} ${c.notnull} ${c.dflt_value} ${c.pk}`);
    assert.deepEqual(columns, [
      'id TEXT 0 null 1', 'title TEXT 1 null 0', 'date INTEGER 0 null 0', 'completed INTEGER 1 0 0',
      'createdAt INTEGER 1 null 0', 'orderIndex REAL 1 null 0', 'originalDate INTEGER 0 null 0',
      'rule TEXT 0 null 0', 'seriesId TEXT 0 null 0', 'time INTEGER 0 null 0', 'remind INTEGER 0 null 0',
      'notes TEXT 0 null 0',
    ]);
    assert.deepEqual(host.query('PRAGMA table_info(settings)').map((c) => [c.name, c.type, c.notnull, c.pk]),
      [['key', 'TEXT', 0, 1], ['value', 'TEXT', 1, 0]]);
  });

  test('an old database gains its columns: dated tasks planned for their day, no rules', async () => {
    host.loadScript(readFileSync(new URL('./fixtures/old-schema.sql', import.meta.url), 'utf8'));
    const tasks = await store.listAllTasks();
    assert.deepEqual(tasks.map((t) => [t.id, t.date, t.originalDate, t.rule, t.seriesId, t.time, t.remind]),
      [['d1', 20450, 20450, null, null, null, null], ['d2', 20452, 20452, null, null, null, null],
        ['u1', null, null, null, null, null, null]]);
    assert.equal(await store.getSetting('theme'), 'WarmSand', 'settings are kept');
    assert.deepEqual(batches().filter((b) => b.some((q) => /ALTER|UPDATE/.test(q))), [[
      'ALTER TABLE tasks ADD COLUMN originalDate INTEGER',
      'UPDATE tasks SET originalDate = date WHERE date IS NOT NULL',
      'ALTER TABLE tasks ADD COLUMN rule TEXT',
      'ALTER TABLE tasks ADD COLUMN seriesId TEXT',
      'ALTER TABLE tasks ADD COLUMN time INTEGER',
      'ALTER TABLE tasks ADD COLUMN remind INTEGER',
      'ALTER TABLE tasks ADD COLUMN notes TEXT',
    ]], 'every step in one batch: together or not at all');

    // A later page life finds the column and changes nothing.
    host.calls.length = 0;
    const again = await import(`../../page/src/store.js?case=${++generation}-again`);
    await again.openDatabase();
    assert.deepEqual(batches().flat().filter((q) => /ALTER|UPDATE/.test(q)), []);
  });

  test('first calls made together open the database and build the schema once', async () => {
    await Promise.all([store.listUndecidedTasks(), store.getSetting('theme'), store.addTask('一', 1)]);
    assert.equal(host.calls.filter((c) => c.cmd === 'db_open').length, 1);
    const creates = host.calls.flatMap((c) => (c.args.statements ?? [c.args]).map((s) => s.query ?? ''))
      .filter((q) => q.startsWith('CREATE TABLE'));
    assert.equal(creates.length, 2, 'each table is created once');
  });

  test('a failed open leaves the cache empty, so the next operation opens again', async () => {
    host.failNext('db_open', 'cannot create the configuration directory');
    await assert.rejects(store.listUndecidedTasks(), /cannot create the configuration directory/);
    assert.deepEqual(await store.listUndecidedTasks(), []);
  });
});

describe('tasks', () => {
  test('order indexes: 1 then 2; done tasks count; a deleted maximum is taken again', async () => {
    await store.addTask('一', 100);
    await store.addTask('二', 100);
    await store.addTask('待定一', null);
    let day = await store.listTasksOnDay(100);
    assert.deepEqual(day.map((t) => [t.title, t.orderIndex, t.completed, t.originalDate]),
      [['一', 1, false, 100], ['二', 2, false, 100]]);
    assert.deepEqual((await store.listUndecidedTasks()).map((t) => [t.orderIndex, t.originalDate]), [[1, null]]);

    await store.setTaskCompleted(day[1].id, true);
    await store.addTask('三', 100);
    day = await store.listTasksOnDay(100);
    assert.deepEqual(day.map((t) => [t.title, t.orderIndex]), [['一', 1], ['二', 2], ['三', 3]], 'a done task still counts');
    await store.deleteTask(day[2].id);
    await store.addTask('四', 100);
    day = await store.listTasksOnDay(100);
    assert.deepEqual(day.map((t) => [t.title, t.orderIndex]), [['一', 1], ['二', 2], ['四', 3]]);
  });

  test('adds and moves in flight together take distinct order indexes', async () => {
    await store.openDatabase();
    // Every call waits a turn, so the calls of the three operations interleave.
    host.gate = () => new Promise((resolve) => setImmediate(resolve));
    await Promise.all([store.addTask('一', 100), store.addTask('二', 100), store.addTask('待定一', null),
      store.addTask('待定二', null)]);
    host.gate = null;
    const [first] = await store.listTasksOnDay(100);
    await store.addTask('另一天', 200);
    const [other] = await store.listTasksOnDay(200);
    host.gate = () => new Promise((resolve) => setImmediate(resolve));
    await Promise.all([store.moveTaskToDay(other.id, 100), store.addTask('三', 100)]);
    host.gate = null;
    const order = (tasks) => tasks.map((t) => t.orderIndex).sort((a, b) => a - b);
    assert.deepEqual(order(await store.listTasksOnDay(100)), [1, 2, 3, 4]);
    assert.deepEqual(order(await store.listUndecidedTasks()), [1, 2]);
    assert.equal((await store.listTasksOnDay(100)).find((t) => t.id === first.id).orderIndex, 1);
  });

  test('titles are trimmed as the web platform trims; blank titles add and rename nothing', async () => {
    await store.addTask(' \u3000\u00a0\t买菜\ufeff\n', 5);
    const [task] = await store.listTasksOnDay(5);
    assert.equal(task.title, '买菜');
    for (const blank of ['', '   ', '\u3000\u3000', '\u00a0\t\n\u2028\ufeff']) {
      await store.addTask(blank, 5);
      await store.editTask(task.id, blank, '只改了备注');
    }
    assert.deepEqual((await store.listTasksOnDay(5)).map((t) => [t.title, t.notes]), [['买菜', '只改了备注']]);
    await store.editTask(task.id, '  买水果 ', '两斤\n要甜的');
    await store.editTask(task.id, '买水果', null);
    assert.deepEqual((await store.listTasksOnDay(5)).map((t) => [t.title, t.notes]), [['买水果', null]]);
  });

  test('rows map to tasks: completed is a boolean, ids are version-4 UUIDs', async () => {
    await store.addTask('x', 7);
    const [task] = await store.listTasksOnDay(7);
    assert.equal(typeof task.completed, 'boolean');
    assert.match(task.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.ok(Math.abs(task.createdAt - Date.now()) < 60000);
    assert.equal(store.rowToTask({ id: 'a', title: 't', date: null, completed: 0, createdAt: 1, orderIndex: 1 }).originalDate, null);
  });

  test('the fallback identifier follows the version-4 template', () => {
    const saved = Object.getOwnPropertyDescriptor(globalThis, 'crypto');
    Object.defineProperty(globalThis, 'crypto', { value: {}, configurable: true });
    try {
      const ids = Array.from({ length: 200 }, () => store.newTaskId());
      for (const id of ids) assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      assert.equal(new Set(ids).size, ids.length);
    } finally {
      Object.defineProperty(globalThis, 'crypto', saved);
    }
  });

  test('carry-over moves open past tasks to today only, keeping their planned day', async () => {
    const D = 20000;
    host.loadScript(`
      CREATE TABLE tasks (id TEXT PRIMARY KEY, title TEXT NOT NULL, date INTEGER, completed INTEGER NOT NULL DEFAULT 0,
        createdAt INTEGER NOT NULL, orderIndex REAL NOT NULL, originalDate INTEGER);
      INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES ('open-2', 'a', ${D - 2}, 0, 1, 3, ${D - 2});
      INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES ('open-1', 'b', ${D - 1}, 0, 2, 1, ${D - 1});
      INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES ('done-3', 'c', ${D - 3}, 1, 3, 1, ${D - 3});
      INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES ('today', 'd', ${D}, 0, 4, 2, ${D});
      INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES ('future', 'e', ${D + 1}, 0, 5, 1, ${D + 1});
      INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES ('undecided', 'f', NULL, 0, 6, 1, NULL);`);
    assert.equal(await store.carryOverUnfinished(D), 2);
    assert.equal(await store.carryOverUnfinished(D), 0, 'twice moves nothing more');
    const all = Object.fromEntries((await store.listAllTasks()).map((t) => [t.id, [t.date, t.originalDate, t.orderIndex]]));
    assert.deepEqual(all, {
      'open-2': [D, D - 2, 3], 'open-1': [D, D - 1, 1], 'done-3': [D - 3, D - 3, 1],
      today: [D, D, 2], future: [D + 1, D + 1, 1], undecided: [null, null, 1],
    });
    assert.deepEqual((await store.listTasksOnDay(D)).map((t) => t.id), ['open-1', 'today', 'open-2'],
      'carried tasks sort among today\'s by their old order index');

    await store.moveTaskToDay('open-2', D + 1);
    const moved = (await store.listTasksOnDay(D + 1)).find((t) => t.id === 'open-2');
    assert.deepEqual([moved.date, moved.originalDate, moved.orderIndex], [D + 1, D + 1, 2]);
  });

  test('lists and counts follow their orders and ranges', async () => {
    host.loadScript(`
      CREATE TABLE tasks (id TEXT PRIMARY KEY, title TEXT NOT NULL, date INTEGER, completed INTEGER NOT NULL DEFAULT 0,
        createdAt INTEGER NOT NULL, orderIndex REAL NOT NULL, originalDate INTEGER);
      INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES ('u', 'u', NULL, 0, 0, 0, NULL);
      INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES ('b2', 'b2', 11, 1, 5, 1, 11);
      INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES ('b1', 'b1', 11, 0, 4, 1, 11);
      INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES ('a', 'a', 10, 0, 9, 7, 10);
      INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES ('c', 'c', 13, 0, 1, 1, 13);`);
    assert.deepEqual((await store.listAllTasks()).map((t) => t.id), ['a', 'b1', 'b2', 'c', 'u'],
      'undecided last even with the smallest order index and creation time');
    assert.deepEqual((await store.listTasksInRange(11, 13)).map((t) => t.id), ['b1', 'b2', 'c']);
    assert.deepEqual(await store.countTasksPerDay(10, 12), [{ date: 10, count: 1 }, { date: 11, count: 2 }]);
    assert.deepEqual(await store.countTasksPerDay(100, 200), []);
  });
});

describe('times and reminders', () => {
  test('set together in one statement; carried over with the task; gone with its day when it moves to 待定', async () => {
    const D = 20000;
    await store.openDatabase();
    host.loadScript(`INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES
      ('late', 'a', ${D - 2}, 0, 1, 1, ${D - 2}), ('other', 'b', NULL, 0, 2, 4, NULL);`);
    host.calls.length = 0;
    await store.setTaskTime('late', 870, 15);
    assert.deepEqual(sqlOf('db_execute'), ['UPDATE tasks SET time = ?, remind = ? WHERE id = ?']);
    const row = () => host.query("SELECT date, originalDate, orderIndex, time, remind FROM tasks WHERE id = 'late'")[0];
    assert.deepEqual(row(), { date: D - 2, originalDate: D - 2, orderIndex: 1, time: 870, remind: 15 });

    await store.carryOverUnfinished(D);
    assert.deepEqual(row(), { date: D, originalDate: D - 2, orderIndex: 1, time: 870, remind: 15 }, 'carried with its time');

    host.calls.length = 0;
    await store.moveTaskToUndecided('late');
    assert.equal(sqlOf('db_execute').length, 1, 'one statement');
    assert.deepEqual(row(), { date: null, originalDate: null, orderIndex: 5, time: null, remind: null }, 'last in 待定');
  });

  test('a series\' done occurrence keeps its time, without a reminder', async () => {
    await store.openDatabase();
    const series = { id: 's', title: '晨跑', date: 50, originalDate: 50, rule: 'FREQ=DAILY', time: 390, remind: 5 };
    host.loadScript("INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate, rule, time, remind) " +
      "VALUES ('s', '晨跑', 50, 0, 1, 1, 50, 'FREQ=DAILY', 390, 5)");
    await store.completeOccurrence(series, 50, 'copy', { next: 51, rule: 'FREQ=DAILY' });
    assert.deepEqual(host.query('SELECT id, date, completed, seriesId, time, remind FROM tasks ORDER BY date'), [
      { id: 'copy', date: 50, completed: 1, seriesId: 's', time: 390, remind: null },
      { id: 's', date: 51, completed: 0, seriesId: null, time: 390, remind: 5 },
    ]);
  });
});

describe('settings', () => {
  test('set replaces, get reads, a missing key is null', async () => {
    assert.equal(await store.getSetting('window_layout_version'), null);
    await store.setSetting('window_layout_version', '3');
    await store.setSetting('window_layout_version', '4');
    assert.equal(await store.getSetting('window_layout_version'), '4');
    assert.equal(host.query("SELECT COUNT(*) AS n FROM settings").at(0).n, 1);
  });

  test('window geometry: stored as JSON in field order; bad values read as null and stay', async () => {
    assert.equal(await store.loadWindowGeometry(), null);
    await store.saveWindowGeometry({ x: 1, y: 2, width: 480, height: 720 });
    assert.equal(await store.getSetting('window_geom'), '{"x":1,"y":2,"width":480,"height":720}');
    assert.deepEqual(await store.loadWindowGeometry(), { x: 1, y: 2, width: 480, height: 720 });
    for (const bad of ['{', '', 'not json']) {
      await store.setSetting('window_geom', bad);
      assert.equal(await store.loadWindowGeometry(), null, bad);
      assert.equal(await store.getSetting('window_geom'), bad, 'the bad row stays in place');
    }
    await store.clearWindowGeometry();
    assert.equal(await store.getSetting('window_geom'), null);
    assert.ok(sqlOf('db_execute').includes("DELETE FROM settings WHERE key = 'window_geom'"));
  });
});
