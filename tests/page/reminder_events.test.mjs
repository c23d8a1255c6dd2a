// The reminders' notification actions as the page receives them, as host events through the
// page's own subscriptions: 完成 ("reminder-done") completes a task or a series' current
// occurrence once, as one undoable step with its toast; 查看 ("reminder-open") shows the task's
// list and focuses its row. The host's recurrence_days is stood in for by a daily rule's days.
import { beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './dom.mjs';
import { installFakeHost } from './fake_host.mjs';

installDom();
const host = installFakeHost({
  handlers: {
    recurrence_days(query) {
      const days = [];
      for (let d = Math.max(query.from, query.start); d <= query.to && days.length < query.limit; d++) days.push(d);
      return { days, ended: false };
    },
  },
});
document.body.insertAdjacentHTML('beforeend', '<div id="toast"></div>');
const cal = await import('../../page/src/calendar.js');
const store = await import('../../page/src/store.js');
const { pageState } = await import('../../page/src/state.js');
const { installInput, watchReminders } = await import('../../page/src/startup.js');
const { installToast } = await import('../../page/src/toast.js');
const { refresh } = await import('../../page/src/reload.js');

const T = cal.today();
await store.openDatabase();
installInput();
installToast();
await watchReminders();

const settle = async () => {
  for (let i = 0; i < 30; i++) await new Promise((resolve) => setImmediate(resolve));
};
const rows = () => host.query('SELECT id, date, completed, seriesId FROM tasks ORDER BY date, orderIndex')
  .map((r) => [r.seriesId === null ? r.id : `copy of ${r.seriesId}`, r.date - T, r.completed]);
const toast = () => document.querySelector('#toast .toast-text')?.textContent ?? null;
const seed = (sql) => host.loadScript(`DELETE FROM tasks; ${sql}`);
const task = (id, date, { completed = 0, rule = null, originalDate = date } = {}) =>
  `INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate, rule) VALUES ` +
  `('${id}', '任务${id}', ${date ?? 'NULL'}, ${completed}, 1, 1, ${originalDate ?? 'NULL'}, ${rule ? `'${rule}'` : 'NULL'});`;

beforeEach(async () => {
  Object.assign(pageState, { tab: 'today', editingTaskId: null, weekSelectedDate: T, monthSelectedDate: T });
  document.querySelector('#toast').innerHTML = '';
  await refresh();
});

test('reminder-done completes a task once, undoably, and leaves alone what has changed since', async () => {
  seed(task('a', T) + task('done', T, { completed: 1 }) + task('undecided', null));
  host.emit('reminder-done', { id: 'a', day: T });
  await settle();
  assert.deepEqual(rows().filter(([id]) => id === 'a'), [['a', 0, 1]]);
  assert.equal(toast(), '已完成「任务a」');
  assert.equal(document.querySelector('[data-page=today] .task-row[data-id="a"] .circle').getAttribute('aria-checked'), 'true');
  document.querySelector('#toast [data-toast-action]').click();
  await settle();
  assert.deepEqual(rows().filter(([id]) => id === 'a'), [['a', 0, 0]], '撤销 reopens it');

  const cases = [
    ['a task already done', 'done'],
    ['a task moved to 待定', 'undecided'],
    ['a task deleted', 'gone'],
  ];
  for (const [name, id] of cases) {
    const before = rows();
    document.querySelector('#toast').innerHTML = '';
    host.emit('reminder-done', { id, day: T });
    await settle();
    assert.deepEqual(rows(), before, name);
    assert.equal(toast(), null, `${name}: no toast`);
  }
});

test('reminder-done on a series completes the occurrence of its day only while it is the current one', async () => {
  seed(task('s', T, { rule: 'FREQ=DAILY' }));
  host.emit('reminder-done', { id: 's', day: T - 1 }); // an occurrence done already: the series is on today's
  await settle();
  assert.deepEqual(rows(), [['s', 0, 0]], 'a stale occurrence completes nothing');

  host.emit('reminder-done', { id: 's', day: T });
  await settle();
  assert.deepEqual(rows(), [['copy of s', 0, 1], ['s', 1, 0]]);
  assert.match(toast(), /^已完成「任务s」，下次：/);

  host.emit('reminder-done', { id: 's', day: T }); // the same action again: the series is on tomorrow now
  await settle();
  assert.deepEqual(rows(), [['copy of s', 0, 1], ['s', 1, 0]], 'never twice');

  document.querySelector('#toast [data-toast-action]').click();
  await settle();
  assert.deepEqual(rows(), [['s', 0, 0]], '撤销 takes back the copy and the step together');

  // A series carried over from yesterday is still at yesterday's occurrence.
  seed(task('c', T, { rule: 'FREQ=DAILY', originalDate: T - 1 }));
  host.emit('reminder-done', { id: 'c', day: T - 1 });
  await settle();
  assert.deepEqual(rows(), [['copy of c', -1, 1], ['c', 1, 0]]);
});

test('reminder-open shows the task\'s list and focuses its row', async () => {
  seed(task('today', T) + task('later', T + 3) + task('undecided', null));
  const cases = [
    // [name, the tab before, the task, the tab after, the day selected in it]
    ['today\'s task from 待定', 'inbox', 'today', 'today', null],
    ['a later task from 今日: the week shows its day', 'today', 'later', 'week', T + 3],
    ['a later task in 月', 'month', 'later', 'month', T + 3],
    ['today\'s task in 周 stays in 周', 'week', 'today', 'week', T],
    ['an undecided task', 'week', 'undecided', 'inbox', null],
  ];
  for (const [name, from, id, tab, day] of cases) {
    pageState.tab = from;
    pageState.weekSelectedDate = T - 20;
    pageState.monthSelectedDate = T - 40;
    await refresh();
    host.emit('reminder-open', { id });
    await settle();
    assert.equal(pageState.tab, tab, name);
    if (tab === 'week') assert.equal(pageState.weekSelectedDate, day, name);
    if (tab === 'month') assert.equal(pageState.monthSelectedDate, day, name);
    const focused = document.activeElement;
    assert.equal(focused?.closest('.task-row')?.dataset.id, id, `${name}: the row has the focus`);
    assert.ok(focused.closest(`[data-page="${tab}"]`), `${name}: in the page shown`);
  }
  // A task deleted since changes nothing.
  host.emit('reminder-open', { id: 'gone' });
  await settle();
  assert.equal(pageState.tab, 'inbox');
});
