// A recurring task's steps as the page takes them: completing an occurrence (on its day, early,
// overdue, the last one) and deleting one or all, each one step that undo takes back whole.
// The host's recurrence_days is stood in for by a daily rule's days: the page's part is what it
// asks and what it writes.
import { beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './dom.mjs';
import { installFakeHost } from './fake_host.mjs';

installDom();
const asked = [];
const host = installFakeHost({
  handlers: {
    recurrence_days(query) {
      asked.push(query);
      assert.ok(!/COUNT/.test(query.rule), 'the page asks without COUNT: it counts what is left itself');
      if (/UNTIL=20000101/.test(query.rule)) return { days: [], ended: true };
      const days = [];
      for (let d = Math.max(query.from, query.start); d <= query.to && days.length < query.limit; d++) days.push(d);
      return { days, ended: false };
    },
  },
});
const cal = await import('../../page/src/calendar.js');
const store = await import('../../page/src/store.js');
const { pageState } = await import('../../page/src/state.js');
const actions = await import('../../page/src/actions.js');
const { renderAll } = await import('../../page/src/render.js');

const T = cal.today();
await store.openDatabase();
renderAll();
document.body.insertAdjacentHTML('beforeend', '<div id="toast"></div>');

beforeEach(() => {
  host.loadScript('DELETE FROM tasks');
  asked.length = 0;
});

/** Puts one series in the plan and loads it as the page would. */
async function series({ date, originalDate = date, rule }) {
  host.query('INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate, rule) ' +
    "VALUES ('s', '浇花', ?, 0, 1, 1, ?, ?)", [date, originalDate, rule]);
  pageState.tasksToday = await store.listAllTasks();
  return pageState.tasksToday[0];
}

const rows = () => host.query('SELECT id, title, date, originalDate, completed, rule, seriesId FROM tasks ORDER BY id = \'s\' DESC, date');
const toast = () => document.querySelector('.toast-text')?.textContent ?? '';

const completing = [
  { name: 'on its day', date: T, rule: 'FREQ=DAILY;COUNT=3', copyDay: T, next: T + 1, nextRule: 'FREQ=DAILY;COUNT=2' },
  { name: 'early', date: T + 3, rule: 'FREQ=DAILY', copyDay: T + 3, next: T + 4, nextRule: 'FREQ=DAILY' },
  // Carried over to today: the copy keeps the occurrence's day, the series skips past today.
  { name: 'overdue', date: T, originalDate: T - 2, rule: 'FREQ=DAILY;INTERVAL=1', copyDay: T - 2, next: T + 1, nextRule: 'FREQ=DAILY;INTERVAL=1' },
  { name: 'the last by COUNT', date: T, rule: 'FREQ=DAILY;COUNT=1', copyDay: null, next: null, nextRule: 'FREQ=DAILY;COUNT=1' },
  { name: 'the last by UNTIL', date: T, rule: 'FREQ=DAILY;UNTIL=20000101', copyDay: null, next: null, nextRule: 'FREQ=DAILY;UNTIL=20000101' },
];

test('completing an occurrence writes its day\'s completed task and moves the series on, in one undoable step', async () => {
  for (const c of completing) {
    host.loadScript('DELETE FROM tasks');
    const task = await series(c);
    const before = rows();
    await actions.toggleDone(task);
    const [s, ...copies] = rows();
    if (c.next === null) {
      assert.deepEqual([s.completed, s.date, s.rule], [1, c.date, c.nextRule], `${c.name}: the series itself is completed`);
      assert.deepEqual(copies, [], `${c.name}: no copy beside it`);
      assert.match(toast(), /重复已结束/, c.name);
    } else {
      assert.deepEqual([s.completed, s.date, s.originalDate, s.rule], [0, c.next, c.next, c.nextRule], `${c.name}: series`);
      assert.deepEqual(copies.map((r) => [r.title, r.date, r.originalDate, r.completed, r.rule, r.seriesId]),
        [['浇花', c.copyDay, c.copyDay, 1, null, 's']], `${c.name}: the completed task`);
      assert.notEqual(copies[0].id, 's');
      assert.match(toast(), /已完成「浇花」，下次：/, c.name);
    }
    await actions.undoLast();
    assert.deepEqual(rows(), before, `${c.name}: undo puts the series back and takes the copy away`);
  }
  const after = asked.map((q) => q.from - Math.max(q.start, T) - 1);
  assert.ok(after.every((gap) => gap === 0), 'the next occurrence is looked for after the later of its day and today');
});

test('a completed occurrence reopened is a task of its own; the series is not touched', async () => {
  const task = await series({ date: T, rule: 'FREQ=DAILY' });
  await actions.toggleDone(task);
  pageState.tasksToday = await store.listAllTasks();
  const copy = pageState.tasksToday.find((t) => t.seriesId === 's');
  await actions.toggleDone(copy);
  assert.deepEqual(rows().map((r) => [r.id === 's', r.date, r.completed]), [[true, T + 1, 0], [false, T, 0]]);
});

test('deleting asks which: only this occurrence moves the series on, the whole series goes', async () => {
  let task = await series({ date: T, rule: 'FREQ=DAILY;COUNT=2' });
  await actions.deleteFromMenu({ taskId: 's', x: 0, y: 0 });
  assert.equal(pageState.contextMenu?.deleting, true, 'the menu asks');
  assert.deepEqual([...document.querySelectorAll('[data-ctx-action]')].map((e) => e.textContent), ['只删除这一次', '删除整个系列']);
  pageState.contextMenu = null;

  await actions.deleteSeriesUndoably('s', 'once');
  assert.deepEqual(rows().map((r) => [r.date, r.rule, r.completed]), [[T + 1, 'FREQ=DAILY;COUNT=1', 0]], 'no copy is written');
  pageState.tasksToday = await store.listAllTasks();
  await actions.deleteSeriesUndoably('s', 'once');
  assert.deepEqual(rows(), [], 'skipping the last occurrence deletes the series');
  await actions.undoLast();
  await actions.undoLast();
  assert.deepEqual(rows().map((r) => [r.date, r.rule]), [[T, 'FREQ=DAILY;COUNT=2']]);

  task = (await store.listAllTasks())[0];
  pageState.tasksToday = [task];
  await actions.deleteSeriesUndoably('s', 'series');
  assert.deepEqual(rows(), []);
  assert.match(toast(), /已删除「浇花」/);
});
