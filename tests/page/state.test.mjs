// The page's state record and its reload from the store.
import { beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeHost } from './fake_host.mjs';

const host = installFakeHost();
const cal = await import('../../page/src/calendar.js');
const store = await import('../../page/src/store.js');
const { pageState, reloadData, findLoadedTask, TABS, TAB_LABELS, THEME_NAMES, THEME_LABELS, WEEKDAY_SHORT,
  WEEKDAY_LONG, lastSeenDay } = await import('../../page/src/state.js');

const today = cal.today();
const gridFirst = cal.dayNumberOf(cal.weekStart(cal.firstOfMonth(new Date())));
const nextMonthInGrid = gridFirst + 41; // always a day of the next month

beforeEach(async () => {
  await store.openDatabase();
  host.loadScript('DELETE FROM tasks');
});

async function insert(id, date) {
  host.query('INSERT INTO tasks VALUES (?, ?, ?, 0, 1, 1, ?)', [id, id, date, date]);
}

test('starts with the documented initial values and fixed tables', () => {
  assert.equal(lastSeenDay, today);
  assert.equal(pageState.tab, 'today');
  assert.equal(pageState.weekSelectedDate, today);
  assert.equal(pageState.monthSelectedDate, today);
  assert.equal(cal.dayNumberOf(pageState.visibleMonth), cal.dayNumberOf(cal.firstOfMonth(new Date())));
  assert.deepEqual([pageState.theme, pageState.inputActive, pageState.inputText, pageState.picker,
    pageState.contextMenu, pageState.editingTaskId, pageState.autostartOn],
  ['DeepGray', false, '', null, null, null, false]);
  assert.deepEqual(TABS, ['today', 'week', 'month', 'inbox']);
  assert.deepEqual(TABS.map((t) => TAB_LABELS[t]), ['今日', '周', '月', '待定']);
  assert.deepEqual(THEME_NAMES.map((t) => THEME_LABELS[t]), ['晨紫', '冰蓝', '清绿', '暖橘']);
  assert.deepEqual(WEEKDAY_SHORT, ['一', '二', '三', '四', '五', '六', '日']);
  assert.deepEqual(WEEKDAY_LONG, ['周一', '周二', '周三', '周四', '周五', '周六', '周日']);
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
