// The new-task row reading a day, a time and a repeat out of what is typed, in the real program:
// the chips before Enter and what they said stored in the task's row, one undo taking it back;
// × and Backspace keeping the words in the title; 待定 with a day; the header menu's switch
// (stored, read again at start) adding the text as it is; and all of it by keys alone.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { sleep, startDesktop, waitForEqual, x } from './harness.mjs';
import { dayNumber } from './page.mjs';
import { startPinned } from './keys.mjs';

// A Wednesday morning in the middle of a month.
const CLOCK = '@2026-12-16 10:00:00';

describe('quick add', () => {
  let desktop, session, page, key, fresh;
  const day = dayNumber(2026, 12, 16);
  const select = async (query) => {
    const answer = await session.invoke('db_select', { db: 'sqlite:orvanel.db', values: [], query });
    if (!answer.ok) throw new Error(answer.error);
    return answer.value;
  };
  const rows = () => select('SELECT title, date, time, remind, rule FROM tasks ORDER BY createdAt');
  const setting = async () => (await select("SELECT value FROM settings WHERE key = 'quick_add'"))[0]?.value ?? null;
  const typeKeys = async (text) => {
    await x(desktop, 'xdotool', 'type', '--delay', '60', text);
    await sleep(250);
  };
  const focused = () => page.run('const e = document.activeElement; return e.id || e.getAttribute("aria-label") || e.textContent');
  const chips = () => page.run(`return [...document.querySelectorAll('[data-quick-chips] .quick-chip')]
    .map((c) => c.firstChild.textContent)`);
  const said = () => page.run('return document.querySelector("[data-quick-said]")?.textContent ?? null');
  const inputValue = () => page.run('return document.getElementById("task-input")?.value ?? null');

  before(async () => {
    desktop = await startDesktop();
    ({ session, page, key, fresh } = await startPinned(desktop, CLOCK));
  });
  after(async () => {
    await session?.quit();
    await desktop?.stop();
  });

  test('the chips say the day and time before Enter; the row stores them; one undo takes the task back', async () => {
    await fresh();
    await page.click('#fab');
    await page.type('#task-input', '明天下午3点半 交报告');
    await waitForEqual('the chips', chips, ['明天', '15:30']);
    assert.equal(await said(), '识别到：明天，15:30');
    assert.equal(await page.attr('[data-quick-drop]', 'aria-label'), '不识别“明天”');
    await page.type('#task-input', '\uE007');
    await waitForEqual('the stored row', rows, [{ title: '交报告', date: day + 1, time: 930, remind: null, rule: null }]);
    await waitForEqual('the row closed', () => page.count('#task-input'), 0);
    await waitForEqual('where it went, said', () => page.texts('#toast .toast-text'), ['已添加「交报告」到12月17日 周四']);

    await page.click('#fab');
    await page.type('#task-input', '每周一 周会');
    await waitForEqual('a repeat chip', chips, ['每周一']);
    await page.type('#task-input', '\uE007');
    await waitForEqual('the series on its first Monday', async () => (await rows()).slice(1),
      [{ title: '周会', date: day + 5, time: null, remind: null, rule: 'FREQ=WEEKLY;BYDAY=MO' }]);
    await key('ctrl+z');
    await waitForEqual('the series gone with one undo', async () => (await rows()).map((r) => r.title), ['交报告']);
  });

  test('× and Backspace keep the words in the title, and they stay unread while typing goes on', async () => {
    await fresh();
    await page.click('#fab');
    await page.type('#task-input', '后天 买菜');
    await waitForEqual('the day chip', chips, ['后天']);
    await page.click('[data-quick-drop]');
    await waitForEqual('no chip', chips, []);
    assert.equal(await said(), '');
    assert.equal(await inputValue(), '后天 买菜', 'the words stay');
    assert.equal(await focused(), 'task-input', 'the typing goes on in the row');
    await page.type('#task-input', ' 晚上8点');
    await waitForEqual('only the time read', chips, ['20:00']);
    await page.type('#task-input', '\uE007');
    await waitForEqual('today, at the time, the words in the title', rows,
      [{ title: '后天 买菜', date: day, time: 1200, remind: null, rule: null }]);
    await waitForEqual('the row closed', () => page.count('#task-input'), 0);

    await page.click('#fab');
    await page.type('#task-input', '开会 明天');
    await waitForEqual('the day chip', chips, ['明天']);
    await page.type('#task-input', '\uE003'); // Backspace, the caret right after the words
    await waitForEqual('the chip dropped', chips, []);
    assert.equal(await inputValue(), '开会 明天', 'nothing deleted');
    await page.type('#task-input', '\uE003');
    await waitForEqual('the next Backspace deletes', inputValue, '开会 明');
    await key('Escape');
  });

  test('待定 with a day chip adds to that day; without chips, to the tab\'s own list', async () => {
    await fresh();
    await page.showTab('inbox');
    await page.click('#fab');
    await page.type('#task-input', '体检 周五\uE007');
    await waitForEqual('the first added', async () => (await rows()).length, 1);
    await waitForEqual('its row closed', () => page.count('#task-input'), 0);
    await page.click('#fab');
    await page.type('#task-input', '学吉他\uE007');
    await waitForEqual('Friday, and undecided', rows, [
      { title: '体检', date: day + 2, time: null, remind: null, rule: null },
      { title: '学吉他', date: null, time: null, remind: null, rule: null },
    ]);
  });

  test('the switch in the header menu: off, the text is added as it is; stored and read again at start', async () => {
    await fresh();
    const item = '[data-menu-action="quick-add"]';
    assert.equal(await page.attr(item, 'role'), 'menuitemcheckbox');
    assert.equal(await page.attr(item, 'aria-checked'), 'true', 'on by default');
    await page.click('[data-menu-btn]');
    await sleep(300);
    await page.click(item);
    await waitForEqual('stored off', setting, 'off');
    assert.equal(await page.attr(item, 'aria-checked'), 'false');
    await page.click('[data-menu-btn]');

    await page.reload();
    assert.equal(await page.attr(item, 'aria-checked'), 'false', 'read again at start');
    await page.click('#fab');
    await page.type('#task-input', '明天 交报告');
    await sleep(300);
    assert.deepEqual(await chips(), []);
    await page.type('#task-input', '\uE007');
    await waitForEqual('the text as typed, today', rows, [{ title: '明天 交报告', date: day, time: null, remind: null, rule: null }]);

    await page.click('[data-menu-btn]');
    await sleep(300);
    await page.click(item);
    await waitForEqual('stored on', setting, 'on');
    await page.click('[data-menu-btn]');
  });

  test('by keys alone: N, the text, Tab to a chip\'s ×, Enter drops it and the row has the focus again, Enter adds', async () => {
    await fresh([{ id: 'a', title: '开会', date: day }]);
    await key('ctrl+1', 'n');
    await waitForEqual('the row focused', focused, 'task-input');
    await typeKeys('gym tomorrow 7pm');
    await waitForEqual('the chips', chips, ['tomorrow', '19:00']);
    await key('Tab');
    assert.equal(await focused(), '不识别“tomorrow”');
    await key('Return');
    await waitForEqual('the day dropped', chips, ['19:00']);
    await waitForEqual('the row focused again', focused, 'task-input');
    await key('End', 'Return');
    await waitForEqual('today at seven', async () => (await rows()).slice(1),
      [{ title: 'gym tomorrow', date: day, time: 1140, remind: null, rule: null }]);
    assert.equal(await page.run('return window.__pointer'), 0, 'not one pointer event');
  });
});
