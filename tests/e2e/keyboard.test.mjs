// The planner without a pointer, undo and redo after every undoable action, and reordering by
// keys and by dragging, in the real program. Keys are real key presses (xdotool); text goes in
// through WebDriver's send-keys, which types as a keyboard does.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  LUMARO_BIN, dragPointer, findWindows, geometry, launch, sleep, startDesktop, waitFor, waitForEqual, x,
} from './harness.mjs';
import { FAKETIME_LIB, dayNumber, pageDriver, seedTasks } from './page.mjs';
import { startPinned } from './keys.mjs';
import { startSession } from './webdriver.mjs';

// The program runs on a clock set to a Wednesday morning in the middle of a month: "today" is
// the same day for the test and the page however long the run takes, and moving a day or a
// month by keys stays clear of a month's or a year's end.
const CLOCK = '@2026-03-11 10:00:00';

describe('keyboard, undo and reorder', () => {
  let desktop, session, page, windowId, key, fresh;
  const day = dayNumber(2026, 3, 11);
  const db = async (where = '1') => (await session.invoke('db_select', {
    db: 'sqlite:orvanel.db', values: [],
    query: `SELECT id, title, date, completed, createdAt, orderIndex, originalDate FROM tasks WHERE ${where} ORDER BY date, orderIndex, createdAt`,
  })).value;
  const titles = async (where) => (await db(where)).map((t) => t.title);
  const focused = () => page.run('const e = document.activeElement; return e.getAttribute("aria-label") || e.id || e.className');

  before(async () => {
    desktop = await startDesktop();
    ({ session, page, windowId, key, fresh } = await startPinned(desktop, CLOCK));
  });
  after(async () => {
    await session?.quit();
    await desktop?.stop();
  });

  test('one session without a pointer: add, complete, edit, move to a day, reorder, delete, undo', async () => {
    await fresh([
      { id: 'a', title: '写周报', date: day, order: 1 },
      { id: 'b', title: '买菜', date: day, order: 2 },
      { id: 'someday', title: '学吉他', date: null },
    ]);
    await key('n');
    assert.equal(await focused(), 'task-input');
    await page.type('#task-input', '键盘记下的\uE007');
    await waitForEqual('the new task', () => titles(`date = ${day}`), ['写周报', '买菜', '键盘记下的']);
    await waitForEqual('the focus on its row', focused, '键盘记下的');

    await key('space');
    await waitForEqual('completed', async () => (await db("title = '键盘记下的'"))[0].completed, 1);
    await key('Up', 'F2');
    assert.equal(await focused(), '标题', 'the title field');
    await page.type('.edit-input', '\uE003\uE003\uE003\uE003\uE003\uE003\uE003\uE003买水果\uE007');
    await waitForEqual('renamed', () => titles(`date = ${day}`), ['写周报', '买水果', '键盘记下的']);
    await waitForEqual('the focus back on the row', focused, '买水果');

    await key('alt+Up');
    await waitForEqual('reordered', () => titles(`date = ${day}`), ['买水果', '写周报', '键盘记下的']);
    assert.deepEqual((await db(`date = ${day}`)).map((t) => t.orderIndex), [1, 2, 3], 'the list renumbered');
    assert.equal(await focused(), '买水果');

    await key('Delete');
    await waitForEqual('deleted', () => titles(`date = ${day}`), ['写周报', '键盘记下的']);
    await waitForEqual('the toast', () => page.texts('#toast .toast-text'), ['已删除「买水果」']);
    await key('ctrl+z');
    await waitForEqual('the delete undone', () => titles(`date = ${day}`), ['买水果', '写周报', '键盘记下的']);

    await key('ctrl+4');
    assert.equal(await focused(), 'tab-inbox');
    await key('Tab');
    assert.equal(await focused(), '为「学吉他」安排日期');
    await key('space');
    await waitForEqual('the picker, on today', focused, await page.run(
      'return document.querySelector(`[data-picker-day="${arguments[0]}"]`).getAttribute("aria-label")', [day]));
    await key('Right', 'Down', 'Return');
    await waitForEqual('moved to a day', async () => (await db("id = 'someday'"))[0].date, day + 8);
    assert.equal(await page.count('.date-picker'), 0);

    assert.equal(await page.run('return window.__pointer'), 0, 'not one pointer event');
    // An Escape that closes nothing hides the panel.
    await key('Escape');
    await waitFor('the panel hidden', async () => (await findWindows(desktop, 'Lumaro', { visible: true })).length === 0);
    // A later start shows it again.
    assert.equal((await launch(desktop).exited).code, 0);
    await waitFor('the panel shown', async () => (await findWindows(desktop, 'Lumaro', { visible: true })).length === 1);
  });

  test('every undoable action undoes and redoes exactly', async () => {
    await fresh([
      { id: 'a', title: '写周报', date: day, order: 1 },
      { id: 'b', title: '买菜', date: day, order: 2, completed: true },
      { id: 'c', title: '交电费', date: day, originalDate: day - 2, order: 2 },
      { id: 'someday', title: '学吉他', date: null },
    ]);
    const all = () => db();
    const steps = [
      ['complete', () => page.click('[data-id=a] .title')],
      ['reopen', () => page.click('[data-id=b] .title')],
      ['edit', async () => {
        await page.run(`document.querySelector('[data-id=c]').dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: 40, clientY: 160}))`);
        await page.click('[data-ctx-action=edit]');
        await page.type('.edit-input', '\uE003\uE003\uE003交水费\uE007');
      }],
      ['move to a day', async () => {
        await page.showTab('inbox');
        await page.click('[data-id=someday] .title');
        await page.click(`[data-picker-day="${day + 3}"]`);
        await page.showTab('today');
      }],
      ['reorder', async () => {
        await page.run(`document.querySelector('[data-id=c] [data-row-focus]').focus()`);
        await key('alt+Up');
      }],
      ['delete', async () => {
        await page.run(`document.querySelector('[data-id=a]').dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: 40, clientY: 160}))`);
        await page.click('[data-ctx-action=delete]');
      }],
    ];
    for (const [what, act] of steps) {
      const before = await all();
      await act().catch((err) => {
        throw new Error(`${what}: ${err.message}`);
      });
      await waitFor(`${what} to land`, async () => JSON.stringify(await all()) !== JSON.stringify(before));
      const afterIt = await all();
      await page.run('document.activeElement.blur()');
      await key('ctrl+z');
      await waitForEqual(`${what} undone`, all, before);
      await key('ctrl+shift+z');
      await waitForEqual(`${what} redone`, all, afterIt);
    }
  });

  test('the toast: stays while hovered, its button undoes, a new one replaces it, a later step ends it', async () => {
    await fresh([
      { id: 'a', title: '写周报', date: day, order: 1 },
      { id: 'b', title: '买菜', date: day, order: 2 },
      { id: 'c', title: '交电费', date: day, order: 3 },
    ]);
    const deleteRow = async (id) => {
      await page.run(`document.querySelector('[data-id=${id}] [data-row-focus]').focus()`);
      await key('Delete');
    };
    await deleteRow('a');
    await waitForEqual('the toast', () => page.texts('#toast .toast-text'), ['已删除「写周报」']);
    assert.equal(await page.attr('#toast', 'role'), 'status');
    await deleteRow('b');
    await waitForEqual('the new toast', () => page.texts('#toast .toast-text'), ['已删除「买菜」']);
    await page.run(`document.getElementById('toast').dispatchEvent(new MouseEvent('mouseenter'))`);
    await sleep(6000);
    assert.deepEqual(await page.texts('#toast .toast-text'), ['已删除「买菜」'], 'held while hovered');
    await page.click('[data-toast-action]');
    await waitForEqual('undone from the toast', () => titles(), ['买菜', '交电费']);
    await waitForEqual('the toast gone', () => page.count('#toast.shown'), 0);

    // Its button would now undo the later step instead: it goes.
    await deleteRow('b');
    await waitForEqual('the toast again', () => page.count('#toast.shown'), 1);
    await page.run(`document.querySelector('[data-id=c] [data-row-focus]').focus()`);
    await key('space');
    await waitForEqual('交电费 completed', async () => (await db("id = 'c'"))[0].completed, 1);
    await waitForEqual('the toast gone after the later step', () => page.count('#toast.shown'), 0);
  });

  test('reorder by dragging a row; a click without a drag still completes', async () => {
    await fresh([
      { id: 'a', title: '一', date: day, order: 1 },
      { id: 'b', title: '二', date: day, order: 2 },
      { id: 'c', title: '三', date: day, order: 2 }, // tied with 二: a reorder renumbers
    ]);
    const win = await geometry(desktop, windowId);
    const centre = async (id) => {
      const r = await page.run(`const r = document.querySelector('[data-id=${id}]').getBoundingClientRect();
        return [r.left + r.width / 2, r.top + r.height / 2]`);
      return [Math.round(win.x + r[0]), Math.round(win.y + r[1])];
    };
    const [cx, cy] = await centre('c');
    const [, ay] = await centre('a');
    await dragPointer(desktop, [cx, cy], [[cx, cy - 10], [cx, ay - 20], [cx, ay - 12]]);
    await waitForEqual('三 first', () => titles(), ['三', '一', '二']);
    assert.deepEqual((await db()).map((t) => t.orderIndex), [1, 2, 3]);
    assert.deepEqual((await db()).map((t) => t.completed), [0, 0, 0], 'the drag completed nothing');
    await key('ctrl+z');
    await waitForEqual('the drag undone', async () => (await db()).map((t) => [t.title, t.orderIndex]), [['一', 1], ['二', 2], ['三', 2]]);

    const [bx, by] = await centre('b');
    await x(desktop, 'xdotool', 'mousemove', String(bx), String(by), 'click', '1');
    await waitForEqual('二 completed by a plain click', async () => (await db("id = 'b'"))[0].completed, 1);
  });

  test('menus, days, the picker and the key overlay by keyboard; one Escape closes one layer', async () => {
    await fresh([{ id: 'someday', title: '学吉他', date: null }]);
    // The menu button: Enter opens the menu on its first item; arrows move; Escape returns.
    await page.run(`document.querySelector('[data-menu-btn]').focus()`);
    await key('Return');
    assert.equal(await page.attr('[data-menu-btn]', 'aria-expanded'), 'true');
    assert.equal(await focused(), 'menu-item');
    assert.equal(await page.run('return document.activeElement.dataset.menuAction'), 'theme-submenu');
    await key('Right');
    assert.equal(await page.run('return document.activeElement.dataset.theme'), 'DeepGray', 'into the theme submenu');
    await key('Down', 'Left');
    assert.equal(await page.run('return document.activeElement.dataset.menuAction'), 'theme-submenu', 'back out');
    await key('End');
    assert.equal(await page.run('return document.activeElement.dataset.menuAction'), 'community');
    await key('Escape');
    assert.equal(await page.attr('[data-menu-btn]', 'aria-expanded'), 'false');
    assert.equal(await page.run('return document.activeElement.hasAttribute("data-menu-btn")'), true);

    // The month grid: the arrows move the selected day, PageDown the month.
    await key('ctrl+3', 'Tab', 'Tab', 'Tab');
    assert.equal(await page.run('return document.activeElement.dataset.monthDay'), String(day));
    await key('Right');
    await waitForEqual('the next day selected', () => page.run(
      'return [document.activeElement.dataset.monthDay, document.querySelector("[data-month-day].sel").dataset.monthDay]'),
    [String(day + 1), String(day + 1)]);
    const shown = await page.texts('[data-page=month] .month-nav span');
    await key('Next'); // PageDown
    await waitFor('the next month', async () => JSON.stringify(await page.texts('[data-page=month] .month-nav span')) !== JSON.stringify(shown));

    // The picker: Escape closes it and gives the focus back to its row.
    await key('ctrl+4', 'Tab', 'space');
    assert.equal(await page.count('.date-picker[role=dialog]'), 1);
    await key('Escape');
    assert.equal(await page.count('.date-picker'), 0);
    assert.equal(await focused(), '为「学吉他」安排日期');

    // The key overlay, then Escape: one layer each time.
    await key('F1');
    assert.equal(await page.count('.keys-overlay[role=dialog]'), 1);
    await key('Escape');
    assert.equal(await page.count('.keys-overlay'), 0);
    assert.equal((await findWindows(desktop, 'Lumaro', { visible: true })).length, 1, 'that Escape closed a layer only');
  });
});

describe('a title being typed at midnight', () => {
  let desktop, session, page;
  const day = dayNumber(2026, 3, 11);

  before(async () => {
    desktop = await startDesktop();
    // Only the program runs on the fake clock, four times as fast from two minutes before
    // midnight: the minute's day check comes every 15 s of real time, and the driver keeps the
    // real clock for its own time-outs.
    const binary = path.join(desktop.root, 'lumaro-faketime');
    writeFileSync(binary, `#!/bin/sh\nexport LD_PRELOAD='${FAKETIME_LIB}' FAKETIME='@2026-03-11 23:58:00 x4'\nexec '${LUMARO_BIN}' "$@"\n`);
    chmodSync(binary, 0o755);
    session = await startSession(desktop, { binary });
    page = pageDriver(session);
    await page.ready();
  });
  after(async () => {
    await session?.quit();
    await desktop?.stop();
  });

  test('keeps its text and caret while the day changes, and the new day shows once it is saved', async () => {
    await seedTasks(session, [{ id: 'a', title: '写周报', date: day }]);
    await page.reload();
    await page.type('[data-id=a] [data-row-focus]', '\uE032'); // F2
    await page.type('.edit-input', '再交\uE012\uE012'); // two to the left: the caret after 写周报
    const field = () => page.run(`const e = document.activeElement;
      return [e.className, e.value, e.selectionStart, e.selectionEnd]`);
    assert.deepEqual(await field(), ['edit-input', '写周报再交', 3, 3]);

    // The rollover carries the open task over at once; the page's redraw waits for the edit.
    const stored = async () => (await session.invoke('db_select', {
      db: 'sqlite:orvanel.db', values: [], query: "SELECT title, date FROM tasks WHERE id = 'a'",
    })).value;
    await waitForEqual('the task carried over to the new day', stored, [{ title: '写周报', date: day + 1 }], 90000);
    await sleep(1000);
    assert.deepEqual(await field(), ['edit-input', '写周报再交', 3, 3], 'the field as it was');

    await page.type('.edit-input', '\uE007');
    await waitForEqual('saved', stored, [{ title: '写周报再交', date: day + 1 }]);
    await waitForEqual('the new day shown', () => page.texts('.t1'), ['3月12日']);
    assert.deepEqual(await page.texts('[data-page=today] .carryover-tag'), ['昨天']);
  });
});
