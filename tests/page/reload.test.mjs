// Reloading the lists: six queries together, all stored or none, and a redraw never shows data
// older than the page's current state.
import { beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './dom.mjs';
import { installFakeHost } from './fake_host.mjs';

installDom();
const host = installFakeHost();
const cal = await import('../../page/src/calendar.js');
const store = await import('../../page/src/store.js');
const { pageState, findLoadedTask } = await import('../../page/src/state.js');
const { refresh, reloadData } = await import('../../page/src/reload.js');

const today = cal.today();
const gridFirst = cal.dayNumberOf(cal.weekStart(cal.firstOfMonth(new Date())));
const nextMonthInGrid = gridFirst + 41; // always a day of the next month

beforeEach(async () => {
  await store.openDatabase();
  host.loadScript('DELETE FROM tasks');
  host.gate = null;
  pageState.visibleMonth = cal.firstOfMonth(new Date());
});

async function insert(id, date) {
  host.query('INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES (?, ?, ?, 0, 1, 1, ?)', [id, id, date, date]);
}

test('a slow reload of an earlier month does not overwrite the month shown after it', async () => {
  const thisMonth = cal.firstOfMonth(new Date());
  const nextMonth = cal.addMonths(thisMonth, 1);
  await store.addTask('本月', cal.dayNumberOf(thisMonth));
  await store.addTask('下月', cal.dayNumberOf(nextMonth));
  pageState.tab = 'month';

  // The first reload's queries are held until the second reload has finished.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  host.gate = () => held;
  pageState.visibleMonth = thisMonth;
  const first = refresh();
  await new Promise((resolve) => setImmediate(resolve));
  host.gate = null;
  pageState.visibleMonth = nextMonth; // the user pressed ›
  await refresh();
  release();
  await first;

  assert.deepEqual(pageState.monthTasks.map((t) => t.title), ['下月']);
  assert.deepEqual([...document.querySelectorAll('[data-page=month] .title')].map((e) => e.textContent), ['下月']);
});

test('reload runs seven queries together and fills every list and map', async () => {
  await insert('today', today);
  await insert('grid-next-month', nextMonthInGrid);
  await insert('undecided', null);
  // A daily series on today, with two occurrences left after it; done and undecided tasks and
  // plain tasks are no series.
  host.query("INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate, rule) VALUES " +
    "('daily', 'daily', ?, 0, 1, 2, ?, 'FREQ=DAILY;COUNT=3')", [today, today]);
  const asked = [];
  host.handlers.recurrence_days = (query) => {
    asked.push(query);
    const days = [];
    for (let d = query.from; d <= query.to && days.length < query.limit; d++) days.push(d);
    return { days, ended: false };
  };

  // Count how many calls are waiting at once.
  const transport = window.webkit.messageHandlers.lumaro;
  const post = transport.postMessage;
  let waiting = 0, most = 0;
  transport.postMessage = async (m) => {
    most = Math.max(most, ++waiting);
    try { return await post(m); } finally { waiting--; }
  };
  try {
    await reloadData();
  } finally {
    transport.postMessage = post;
  }
  delete host.handlers.recurrence_days;
  assert.equal(most, 7);

  assert.deepEqual(pageState.tasksToday.map((t) => t.id), ['today', 'daily']);
  assert.deepEqual(pageState.weekTasks.map((t) => t.id), ['today', 'daily'], 'one task, in several lists');
  assert.deepEqual(pageState.monthTasks.map((t) => t.id), ['today', 'daily'], 'the month list holds its own days only');
  assert.deepEqual(pageState.inbox.map((t) => t.id), ['undecided']);
  assert.deepEqual([...pageState.weekDensity], [[today, 2]]);
  assert.deepEqual(new Map(pageState.monthDensity), new Map([[today, 2], [nextMonthInGrid, 1]]),
    'the month density covers the whole grid');
  // The series' coming occurrences: the two after today, COUNT taken off the rule the host is
  // asked about, and the limit the occurrences left. The month's grid always holds tomorrow;
  // the week does not on a Sunday, and then the host is not asked for it.
  const weekLast = cal.dayNumberOf(cal.weekEnd(new Date()));
  const query = ['FREQ=DAILY', today, today + 1, 2];
  assert.deepEqual(asked.map((q) => [q.rule, q.start, q.from, q.limit]), today < weekLast ? [query, query] : [query]);
  const comingDays = (map) => [...map].filter(([, list]) => list.some((t) => t.id === 'daily')).map(([d]) => d);
  assert.deepEqual(comingDays(pageState.monthOccurrences), [today + 1, today + 2]);
  assert.deepEqual(comingDays(pageState.weekOccurrences), [today + 1, today + 2].filter((d) => d <= weekLast));
  assert.equal(findLoadedTask('undecided').id, 'undecided');
  assert.equal(findLoadedTask('nope'), undefined);
});

test('a failing query stores nothing and passes the failure on', async () => {
  await insert('kept', today);
  await reloadData();
  const before = { ...pageState };
  host.loadScript('DELETE FROM tasks');
  host.failNext('db_select', 'disk I/O error (SQLite code 10)');
  await assert.rejects(reloadData(), /disk I\/O error/);
  for (const key of ['tasksToday', 'weekTasks', 'monthTasks', 'inbox', 'weekDensity', 'monthDensity']) {
    assert.equal(pageState[key], before[key], key);
  }
});
