// A task's time and reminder: reading a typed time, the reminders' words for every value, what
// the dialog saves; then the dialog as the user meets it, in a DOM (happy-dom), through the
// page's own click and key handling, and the rows that show what was set.
import { beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './dom.mjs';
import { installFakeHost } from './fake_host.mjs';

const browser = installDom();
document.body.insertAdjacentHTML('beforeend', '<div id="toast"></div>');
installFakeHost();
const cal = await import('../../page/src/calendar.js');
const {
  parseClock, reminderPhrase, remindChoices, remindLabel, savedValues, settingClock, settingWords,
} = await import('../../page/src/reminder.js');
const { pageState } = await import('../../page/src/state.js');
const { renderAll } = await import('../../page/src/render.js');
const { installInput } = await import('../../page/src/startup.js');
const { openDefaultTimeDialog, openReminderDialog } = await import('../../page/src/reminder_dialog.js');

const NINE = 9 * 60;
const ERROR = '时间要写成 14:30 这样，24 小时制，从 0:00 到 23:59';

test('a typed time: H:MM and HH:MM from 0:00 to 23:59, and nothing else', () => {
  const rows = [
    ['HH:MM', '14:30', 870], ['H:MM', '9:05', 545], ['midnight', '0:00', 0], ['the last minute', '23:59', 1439],
    ['a leading zero', '09:00', 540], ['spaces around', ' 7:45 ', 465], ['a full-width colon', '14：30', 870],
    ['one digit of minutes', '9:5', ERROR], ['24 o\'clock', '24:00', ERROR], ['60 minutes', '12:60', ERROR],
    ['no colon', '1430', ERROR], ['a dot', '14.30', ERROR], ['seconds', '14:30:00', ERROR], ['empty', '', ERROR],
    ['three digits of hours', '123:00', ERROR], ['words', '下午两点', ERROR], ['a sign', '-1:00', ERROR],
  ];
  for (const [name, text, expected] of rows) {
    const parsed = parseClock(text);
    assert.deepEqual(parsed, typeof expected === 'number' ? { minutes: expected } : { error: expected }, name);
  }
  // The settings row: "HH:MM", 09:00 when absent or not a time.
  assert.deepEqual([settingClock('07:30'), settingClock(null), settingClock('7.30'), settingClock('')], [450, NINE, NINE, NINE]);
});

test('the reminders\' words for every value, with and without a time', () => {
  const rows = [
    [null, true, '不提醒'], [0, true, '准时'], [5, true, '提前 5 分钟'], [15, true, '提前 15 分钟'],
    [30, true, '提前 30 分钟'], [60, true, '提前 1 小时'], [1440, true, '提前 1 天'],
    // Values another app may write.
    [10, true, '提前 10 分钟'], [90, true, '提前 1 小时 30 分钟'], [120, true, '提前 2 小时'], [2880, true, '提前 2 天'],
    [1500, true, '提前 1 天 1 小时'], [10080, true, '提前 7 天'],
    [null, false, '不提醒'], [0, false, '当天 09:00'], [15, false, '当天 09:00'],
  ];
  for (const [remind, timed, words] of rows) assert.equal(remindLabel(remind, timed, NINE), words, `${remind} ${timed}`);
  assert.equal(remindLabel(0, false, 7 * 60 + 5), '当天 07:05', 'the default time as set');

  assert.deepEqual(remindChoices(true, 15), [null, 0, 5, 15, 30, 60, 1440]);
  assert.deepEqual(remindChoices(true, 10), [null, 0, 5, 10, 15, 30, 60, 1440], 'another app\'s value among them');
  assert.deepEqual(remindChoices(true, 2880), [null, 0, 5, 15, 30, 60, 1440, 2880]);
  assert.deepEqual(remindChoices(false, 10), [null, 0]);

  // What a row says after its title.
  const D = 100;
  const phrases = [
    ['a time and a reminder', { date: D, completed: false, time: 870, remind: 15 }, '14:30，提前 15 分钟提醒'],
    ['on time', { date: D, completed: false, time: 870, remind: 0 }, '14:30，准时提醒'],
    ['a time only', { date: D, completed: false, time: 870, remind: null }, '14:30'],
    ['a reminder without a time', { date: D, completed: false, time: null, remind: 0 }, '当天 09:00 提醒'],
    ['neither', { date: D, completed: false, time: null, remind: null }, null],
    ['done: no reminder', { date: D, completed: true, time: 870, remind: 15 }, '14:30'],
    ['no day: neither', { date: null, completed: false, time: 870, remind: 15 }, null],
  ];
  for (const [name, task, words] of phrases) assert.equal(reminderPhrase(task, NINE), words, name);
  assert.equal(settingWords(null, null, NINE), '全天，不提醒');
  assert.equal(settingWords(870, null, NINE), '14:30，不提醒');
  assert.equal(settingWords(870, 5, NINE), '14:30，提前 5 分钟提醒');
  assert.equal(settingWords(null, 0, NINE), '当天 09:00 提醒');
});

test('what the dialog saves', () => {
  const none = { time: null, remind: null };
  const rows = [
    ['a time and a reminder', { timed: true, text: '9:30', remind: 15 }, none, { time: 570, remind: 15 }],
    ['a time without a reminder', { timed: true, text: '23:59', remind: null }, none, { time: 1439, remind: null }],
    ['全天 drops the time typed', { timed: false, text: '14:30', remind: null }, { time: 870, remind: 5 }, none],
    ['全天 with a reminder writes 0', { timed: false, text: '', remind: 15 }, { time: 870, remind: 15 }, { time: null, remind: 0 }],
    ['another app\'s reminder without a time stays', { timed: false, text: '', remind: 10 }, { time: null, remind: 10 },
      { time: null, remind: 10 }],
    ['another app\'s reminder with a time stays', { timed: true, text: '08:00', remind: 10 }, { time: 480, remind: 10 },
      { time: 480, remind: 10 }],
    ['定时 with nothing typed', { timed: true, text: ' ', remind: 0 }, none, { error: '请填写时间，或者选「全天」' }],
    ['定时 with a bad time', { timed: true, text: '25:00', remind: 0 }, none, { error: ERROR }],
  ];
  for (const [name, choice, initial, saved] of rows) assert.deepEqual(savedValues(choice, initial), saved, name);
});

// --- The dialog in a DOM ---------------------------------------------------------------------

installInput();
renderAll();
const DEC17 = cal.dayNumberOf(cal.localDate(2026, 11, 17));

const $ = (selector) => document.querySelector(selector);
const texts = (selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent);
const settle = async () => {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setImmediate(resolve));
};
async function click(selector) {
  const element = $(selector);
  assert.ok(element, `${selector} is drawn`);
  element.click();
  await settle();
}
async function type(value) {
  const input = $('[data-reminder-field]');
  input.value = value;
  input.dispatchEvent(new browser.Event('input', { bubbles: true }));
  await settle();
}
async function key(name, options = {}) {
  const target = document.activeElement ?? document.body;
  target.dispatchEvent(new browser.KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...options }));
  await settle();
}
const focused = () => {
  const element = document.activeElement;
  if (element?.matches('.keys-close')) return '×';
  const attr = element?.getAttributeNames().find((n) => n.startsWith('data-reminder-'));
  return attr ? `${attr.slice('data-reminder-'.length)}=${element.getAttribute(attr)}` : element?.tagName;
};
const checked = (group) => texts(`[data-reminder-dialog] [role="radiogroup"][aria-label="${group}"] [aria-checked="true"]`);

let chosen;
async function open(time = null, remind = null) {
  chosen = [];
  openReminderDialog({ id: 'task-1', title: '开会', date: DEC17, originalDate: DEC17, completed: false, time, remind },
    (values) => chosen.push(values));
  await settle();
}

beforeEach(() => {
  pageState.reminderDialog = null;
  pageState.reminderTime = NINE;
  renderAll();
});

test('a modal dialog: 全天 offers 不提醒 or 当天 09:00; typing a time offers the reminders before it', async () => {
  await open();
  const dialog = $('[data-reminder-dialog]');
  assert.equal(dialog.getAttribute('role'), 'dialog');
  assert.equal(dialog.getAttribute('aria-modal'), 'true');
  assert.equal($(`#${dialog.getAttribute('aria-labelledby')}`).textContent, '时间与提醒');
  assert.equal($('[data-reminder-task]').textContent, '「开会」· 12月17日');
  assert.equal(focused(), 'field=', 'the time field has the focus');
  assert.deepEqual(checked('时间'), ['全天']);
  assert.deepEqual(texts('[data-reminder-remind]'), ['不提醒', '当天 09:00']);
  assert.deepEqual(checked('提醒'), ['不提醒']);

  await type('1');
  assert.deepEqual(checked('时间'), ['定时'], 'typing chooses 定时');
  assert.equal(focused(), 'field=', 'the focus stays in the field');
  assert.deepEqual(texts('[data-reminder-remind]'), ['不提醒', '准时', '提前 5 分钟', '提前 15 分钟', '提前 30 分钟', '提前 1 小时', '提前 1 天']);
  await type('14:30');
  await click('[data-reminder-remind="15"]');
  await click('[data-reminder-action="ok"]');
  assert.deepEqual(chosen, [{ time: 870, remind: 15 }]);
  assert.equal($('[data-reminder-dialog]'), null);

  // A time picked from the list fills the field.
  await open();
  const pick = $('[data-reminder-pick]');
  pick.value = '07:30';
  pick.dispatchEvent(new browser.Event('input', { bubbles: true }));
  await settle();
  assert.equal($('[data-reminder-field]').value, '07:30');
  assert.deepEqual(checked('时间'), ['定时']);
  assert.equal(focused(), 'pick=', 'the focus stays on the list');
  await click('[data-reminder-action="ok"]');
  assert.deepEqual(chosen, [{ time: 450, remind: null }]);
});

test('a bad time is said in the dialog and saves nothing; 全天 clears the time; no change calls nothing', async () => {
  await open(870, 15);
  assert.equal($('[data-reminder-field]').value, '14:30');
  assert.deepEqual(checked('提醒'), ['提前 15 分钟']);
  await type('9:5');
  await click('[data-reminder-action="ok"]');
  const error = $('[role="alert"][data-reminder-error]');
  assert.equal(error?.textContent, ERROR);
  assert.equal($('[data-reminder-field]').getAttribute('aria-describedby'), error.id, 'the field names its error');
  assert.deepEqual(chosen, []);
  assert.equal($('[data-reminder-field]').value, '9:5', 'what was typed stays');
  await type('9:05');
  assert.equal($('[data-reminder-error]'), null, 'typing clears the error');

  await click('[data-reminder-timed="no"]');
  assert.deepEqual(texts('[data-reminder-remind]'), ['不提醒', '当天 09:00']);
  assert.deepEqual(checked('提醒'), ['当天 09:00'], 'a reminder stays a reminder, on the day');
  assert.match($('[data-reminder-default-note]').textContent, /当天 09:00 提醒.*提醒时间…/);
  await click('[data-reminder-remind="none"]');
  await click('[data-reminder-action="ok"]');
  assert.deepEqual(chosen, [{ time: null, remind: null }]);

  await open(870, 15);
  await click('[data-reminder-action="ok"]');
  assert.deepEqual(chosen, [], 'the same values: nothing to write');
});

test('another app\'s reminder is listed as it reads and kept unless another is chosen', async () => {
  await open(480, 10);
  assert.deepEqual(checked('提醒'), ['提前 10 分钟']);
  assert.ok(texts('[data-reminder-remind]').includes('提前 10 分钟'));
  await type('08:15');
  await click('[data-reminder-action="ok"]');
  assert.deepEqual(chosen, [{ time: 495, remind: 10 }]);
});

test('Escape, 取消, × and a click beside the card close the dialog and save nothing', async () => {
  const ways = [
    ['Escape in the field', () => key('Escape')],
    ['取消', () => click('.dialog-btn[data-reminder-action="cancel"]')],
    ['×', () => click('.keys-close[data-reminder-action="cancel"]')],
    ['beside the card', () => click('[data-reminder-dialog]')],
  ];
  for (const [name, close] of ways) {
    await open();
    await type('10:00');
    await close();
    assert.equal($('[data-reminder-dialog]'), null, name);
    assert.deepEqual(chosen, [], name);
  }
});

test('by keyboard alone: Tab stays inside, arrows choose, Enter saves from the field or a choice', async () => {
  await open();
  await type('7:00');
  const order = [];
  for (let i = 0; i < 7; i++) {
    await key('Tab');
    order.push(focused());
  }
  assert.deepEqual(order, ['pick=', 'remind=none', 'action=ok', 'action=cancel', '×', 'timed=yes', 'field=']);
  await key('Tab', { shiftKey: true });
  assert.equal(focused(), 'timed=yes');
  await key('Tab');
  await key('Tab');
  await key('Tab');
  assert.equal(focused(), 'remind=none');
  await key('ArrowRight');
  await key('ArrowRight');
  assert.equal(focused(), 'remind=5');
  assert.deepEqual(checked('提醒'), ['提前 5 分钟']);
  await key('Enter');
  assert.deepEqual(chosen, [{ time: 420, remind: 5 }]);
  assert.equal($('[data-reminder-dialog]'), null);

  // Enter in the field saves too; the arrows go round the 全天 / 定时 group.
  await open(870, null);
  await key('Tab', { shiftKey: true });
  assert.equal(focused(), 'timed=yes');
  await key('ArrowRight');
  assert.equal(focused(), 'timed=no');
  await key('Tab');
  assert.equal(focused(), 'field=');
  await key('Enter');
  assert.deepEqual(chosen, [{ time: null, remind: null }]);
});

test('the default reminder time: its own small dialog, checked the same way', async () => {
  chosen = [];
  openDefaultTimeDialog((minutes) => chosen.push(minutes));
  await settle();
  assert.equal($('#reminder-title').textContent, '提醒时间');
  assert.equal($('[data-reminder-field]').value, '09:00');
  assert.equal(focused(), 'field=');
  assert.equal($('[data-reminder-remind]'), null, 'no reminders to choose');
  await type('7:5');
  await key('Enter');
  assert.equal($('[data-reminder-error]')?.textContent, ERROR);
  await type('7:05');
  await key('Enter');
  assert.deepEqual(chosen, [425]);
  assert.equal($('[data-reminder-dialog]'), null);
});

test('rows show the time before the title and a bell, and their names say both', async () => {
  const row = (id, extra) => ({ id, title: id, date: cal.today(), completed: false, createdAt: 1, orderIndex: 1, originalDate: cal.today(),
    time: null, remind: null, ...extra });
  pageState.tab = 'today';
  pageState.tasksToday = [
    row('会议', { time: 870, remind: 15 }),
    row('吃药', { time: 480 }),
    row('交房租', { remind: 0 }),
    row('散步', {}),
    row('早会', { time: 540, remind: 5, completed: true }),
  ];
  renderAll();
  const rows = [...document.querySelectorAll('[data-page=today] .task-row')].map((r) => [
    r.querySelector('.task-time')?.textContent ?? null, r.querySelector('.title').textContent,
    r.querySelector('.reminder-mark')?.getAttribute('aria-label') ?? null,
    r.querySelector('[role=checkbox]').getAttribute('aria-label')]);
  assert.deepEqual(rows, [
    ['14:30', '会议', '提前 15 分钟提醒', '会议，14:30，提前 15 分钟提醒'],
    ['08:00', '吃药', null, '吃药，08:00'],
    [null, '交房租', '当天 09:00 提醒', '交房租，当天 09:00 提醒'],
    [null, '散步', null, '散步'],
    ['09:00', '早会', null, '早会，09:00'],
  ], 'in the list\'s own order; a done task has no bell');
  pageState.tasksToday = [];
  renderAll();
});
