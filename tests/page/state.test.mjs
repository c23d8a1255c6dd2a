// The page's state record and its fixed tables.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeHost } from './fake_host.mjs';

installFakeHost();
const cal = await import('../../page/src/calendar.js');
const { pageState, TABS, TAB_LABELS, THEME_NAMES, THEME_LABELS, WEEKDAY_SHORT, WEEKDAY_LONG, lastSeenDay } =
  await import('../../page/src/state.js');

test('starts with the documented initial values and fixed tables', () => {
  const today = cal.today();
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
