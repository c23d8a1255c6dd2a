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

test('reload runs six queries together and fills every list and map', async () => {
  await insert('today', today);
  await insert('grid-next-month', nextMonthInGrid);
  await insert('undecided', null);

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
  assert.equal(most, 6);

  assert.deepEqual(pageState.tasksToday.map((t) => t.id), ['today']);
  assert.deepEqual(pageState.weekTasks.map((t) => t.id), ['today'], 'one task, in several lists');
  assert.deepEqual(pageState.monthTasks.map((t) => t.id), ['today'], 'the month list holds its own days only');
  assert.deepEqual(pageState.inbox.map((t) => t.id), ['undecided']);
  assert.deepEqual([...pageState.weekDensity], [[today, 1]]);
  assert.deepEqual(new Map(pageState.monthDensity), new Map([[today, 1], [nextMonthInGrid, 1]]),
    'the month density covers the whole grid');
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
