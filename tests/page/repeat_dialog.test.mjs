// The repeat dialog as the user meets it, in a DOM (happy-dom), through the page's own click
// and key handling: the choices a task's day allows, the rule 确定 hands over, what closes it
// without a rule, a rule from another app, errors, and a keyboard-only path.
import { beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './dom.mjs';
import { installFakeHost } from './fake_host.mjs';

const browser = installDom();
document.body.insertAdjacentHTML('beforeend', '<div id="toast"></div>');
installFakeHost();
const cal = await import('../../page/src/calendar.js');
const { pageState } = await import('../../page/src/state.js');
const { renderAll } = await import('../../page/src/render.js');
const { installInput } = await import('../../page/src/startup.js');
const { openRepeatDialog } = await import('../../page/src/repeat_dialog.js');

installInput();
renderAll();

const day = (y, m, d) => cal.dayNumberOf(cal.localDate(y, m - 1, d));
const DEC17 = day(2026, 12, 17); // a Thursday, the month's third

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
function type(field, value) {
  const input = $(`[data-repeat-field="${field}"]`);
  assert.ok(input, `the field ${field} is drawn`);
  input.value = value;
  input.dispatchEvent(new browser.Event('input', { bubbles: true }));
}
async function key(name, options = {}) {
  const target = document.activeElement ?? document.body;
  target.dispatchEvent(new browser.KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...options }));
  await settle();
}
/** What has the focus, named by its data-repeat- attribute and value. */
const focused = () => {
  const element = document.activeElement;
  if (element?.matches('.keys-close')) return '×';
  const attr = element?.getAttributeNames().find((n) => n.startsWith('data-repeat-'));
  return attr ? `${attr.slice('data-repeat-'.length)}=${element.getAttribute(attr)}` : element?.tagName;
};
const checked = (group) => texts(`[data-repeat-dialog] [role="radiogroup"][aria-label="${group}"] [aria-checked="true"]`);

let chosen;
/** Opens the dialog for a task on `date` with `rule`; what it hands over goes to `chosen`. */
async function open(date, rule = null) {
  chosen = [];
  openRepeatDialog({ id: 'task-1', title: '跑步', date, originalDate: date, completed: false, rule }, (r) => chosen.push(r));
  await settle();
}

beforeEach(() => {
  pageState.repeatDialog = null;
  renderAll();
});

test('a modal dialog titled 重复, its 每月 choices from the task\'s day', async () => {
  const rows = [
    ['the 17th, a Thursday', DEC17, ['每月17日', '每月第三个周四']],
    ['the 25th: in the last seven days', day(2026, 12, 25), ['每月25日', '每月第四个周五', '每月最后一个周五']],
    ['the 31st: the last day', day(2026, 12, 31), ['每月31日', '每月第五个周四', '每月最后一个周四', '每月最后一天']],
  ];
  for (const [name, date, choices] of rows) {
    await open(date);
    const dialog = $('[data-repeat-dialog]');
    assert.equal(dialog.getAttribute('role'), 'dialog', name);
    assert.equal(dialog.getAttribute('aria-modal'), 'true', name);
    assert.equal($(`#${dialog.getAttribute('aria-labelledby')}`).textContent, '重复', name);
    assert.deepEqual(texts('[data-repeat-kind]'), ['不重复', '每天', '工作日', '每周', '每月', '每年'], name);
    assert.equal(focused(), 'kind=none', `${name}: the chosen kind has the focus`);
    await click('[data-repeat-kind="monthly"]');
    assert.deepEqual(texts('[data-repeat-monthly]'), choices, name);
    assert.deepEqual(checked('每月的哪一天'), [choices[0]], `${name}: the date is chosen at first`);
    await click('[data-repeat-action="cancel"]');
  }
  // The task's weekday is on at first for 每周, and 每年 is the task's month and day.
  await open(DEC17);
  await click('[data-repeat-kind="weekly"]');
  assert.deepEqual(texts('[data-repeat-weekday][aria-pressed="true"]'), ['四']);
  await click('[data-repeat-kind="yearly"]');
  assert.equal($('[data-repeat-yearly]').textContent, '每年12月17日');
});

test('每周 on 一 and 三, 5 次, 确定: the rule goes to the caller and the dialog closes', async () => {
  await open(DEC17);
  await click('[data-repeat-kind="weekly"]');
  await click('[data-repeat-weekday="0"]');
  await click('[data-repeat-weekday="2"]');
  await click('[data-repeat-weekday="3"]'); // the task's Thursday, off again
  await click('[data-repeat-end="count"]');
  type('count', '5');
  await click('[data-repeat-action="ok"]');
  assert.deepEqual(chosen, ['FREQ=WEEKLY;BYDAY=MO,WE;COUNT=5']);
  assert.equal($('[data-repeat-dialog]'), null);
  assert.equal(pageState.repeatDialog, null);
  // Back to 不重复: null is handed over.
  await open(DEC17, 'FREQ=DAILY');
  await click('[data-repeat-kind="none"]');
  await click('[data-repeat-action="ok"]');
  assert.deepEqual(chosen, [null]);
});

test('Escape, 取消, × and a click beside the card close the dialog and choose nothing', async () => {
  const ways = [
    ['Escape', () => key('Escape')],
    ['Escape in a field', async () => { $('[data-repeat-field="interval"]').focus(); await key('Escape'); }],
    ['取消', () => click('.dialog-btn[data-repeat-action="cancel"]')],
    ['×', () => click('.keys-close[data-repeat-action="cancel"]')],
    ['beside the card', () => click('[data-repeat-dialog]')],
  ];
  for (const [name, close] of ways) {
    await open(DEC17, 'FREQ=WEEKLY;BYDAY=TH');
    await click('[data-repeat-kind="daily"]');
    await close();
    assert.equal($('[data-repeat-dialog]'), null, name);
    assert.deepEqual(chosen, [], name);
  }
});

test('a rule from another app: 自定义 is chosen and stays as it is unless another kind is chosen', async () => {
  const rule = 'FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;COUNT=3';
  await open(DEC17, rule);
  assert.deepEqual(checked('重复方式'), ['自定义']);
  assert.match($('[data-repeat-custom]').textContent, /自定义，共3次.*不选别的方式，它就保持原样/);
  assert.equal($('[data-repeat-field]'), null, 'no settings of another kind');
  await click('[data-repeat-action="ok"]');
  assert.deepEqual(chosen, [], '确定 on 自定义 changes nothing');
  assert.equal($('[data-repeat-dialog]'), null);

  await open(DEC17, rule);
  await click('[data-repeat-kind="daily"]');
  await click('[data-repeat-action="ok"]');
  assert.deepEqual(chosen, ['FREQ=DAILY']);

  // An offered rule written in another order: 确定 with the same choice leaves its text alone.
  await open(DEC17, 'BYDAY=MO,WE;FREQ=WEEKLY;WKST=MO');
  assert.deepEqual(checked('重复方式'), ['每周']);
  assert.deepEqual(texts('[data-repeat-weekday][aria-pressed="true"]'), ['一', '三']);
  await click('[data-repeat-action="ok"]');
  assert.deepEqual(chosen, []);
});

test('a choice that makes no rule shows why in the dialog, and nothing is chosen', async () => {
  await open(DEC17);
  await click('[data-repeat-kind="weekly"]');
  await click('[data-repeat-weekday="3"]');
  await click('[data-repeat-action="ok"]');
  assert.equal($('[role="alert"][data-repeat-error]')?.textContent, '请至少选一天');
  assert.deepEqual(chosen, []);
  assert.ok($('[data-repeat-dialog]'));

  await click('[data-repeat-weekday="4"]');
  assert.equal($('[data-repeat-error]'), null, 'a change clears the error');
  await click('[data-repeat-end="until"]');
  type('until', '2026-12-01');
  await click('[data-repeat-action="ok"]');
  assert.equal($('[data-repeat-error]')?.textContent, '结束日期不能早于任务的日期');
  assert.equal($('[data-repeat-field="until"]').value, '2026-12-01', 'what was typed stays');
  type('until', '2027-01-31');
  await click('[data-repeat-action="ok"]');
  assert.deepEqual(chosen, ['FREQ=WEEKLY;BYDAY=FR;UNTIL=20270131']);
});

test('by keyboard alone: Tab stays inside, arrows choose, Space presses, Enter in a field is 确定', async () => {
  await open(DEC17);
  assert.equal(focused(), 'kind=none');
  await key('Tab', { shiftKey: true });
  assert.equal(focused(), '×');
  await key('Tab', { shiftKey: true });
  assert.equal(focused(), 'action=cancel', 'Shift+Tab from the first control wraps to 取消');
  await key('Tab');
  assert.equal(focused(), '×', 'Tab from 取消 wraps to the first control');
  await key('Tab');
  assert.equal(focused(), 'kind=none');
  for (let i = 0; i < 3; i++) await key('ArrowDown');
  assert.equal(focused(), 'kind=weekly');
  assert.deepEqual(checked('重复方式'), ['每周']);
  await key('Tab');
  assert.equal(focused(), 'field=interval');
  type('interval', '2');
  const order = [];
  for (let i = 0; i < 7; i++) {
    await key('Tab');
    order.push(focused());
    if (focused() === 'weekday=0' || focused() === 'weekday=2' || focused() === 'weekday=3') await key(' ');
  }
  assert.deepEqual(order, [0, 1, 2, 3, 4, 5, 6].map((w) => `weekday=${w}`));
  assert.deepEqual(texts('[data-repeat-weekday][aria-pressed="true"]'), ['一', '三']);
  await key('Tab');
  assert.equal(focused(), 'end=never');
  await key('End');
  assert.equal(focused(), 'end=count');
  await key('Tab');
  assert.equal(focused(), 'field=count');
  type('count', '5');
  await key('Enter');
  assert.deepEqual(chosen, ['FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;COUNT=5']);
  assert.equal($('[data-repeat-dialog]'), null);

  // Enter on a button presses it once; the arrows go round a group.
  await open(DEC17);
  await key('ArrowUp');
  assert.equal(focused(), 'kind=yearly');
  await key('ArrowRight');
  assert.equal(focused(), 'kind=none');
  await key('ArrowLeft');
  const path = [];
  for (let i = 0; i < 3; i++) {
    await key('Tab');
    path.push(focused());
  }
  assert.deepEqual(path, ['field=interval', 'end=never', 'action=ok']);
  await key('Enter');
  assert.deepEqual(chosen, ['FREQ=YEARLY;BYMONTH=12;BYMONTHDAY=17']);
});
