// Notes on a task in the real program: reached and left by keys alone and by the pointer, typed
// in Chinese over several lines, saved with the title as one step that undo takes back, shown
// as a mark on the row, refused past the limit without losing a character, and found by the
// search.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startDesktop, waitFor, waitForEqual } from './harness.mjs';
import { dayNumber } from './page.mjs';
import { startPinned } from './keys.mjs';

const CLOCK = '@2026-03-11 10:00:00';
const ENTER = '\uE007';

describe('notes', () => {
  let desktop, session, page, key, fresh;
  const day = dayNumber(2026, 3, 11);
  const stored = async (id) => (await session.invoke('db_select', {
    db: 'sqlite:orvanel.db', query: 'SELECT title, notes FROM tasks WHERE id = ?', values: [id],
  })).value[0];
  /** Where the focus is: the editor's title or notes, a row by its name, or another control. */
  const focused = () => page.run(`const e = document.activeElement;
    if (e.matches('.edit-input')) return 'title';
    if (e.matches('[data-edit-notes]')) return 'notes';
    return e.getAttribute('aria-label') || e.id || e.className;`);
  const focusRow = (id) => page.run(
    'document.querySelector(`[data-page=today] [data-id="${arguments[0]}"] [data-row-focus]`).focus()', [id]);
  const noteMark = (id) => page.count(`[data-page=today] [data-id="${id}"] [data-notes-mark]`);

  before(async () => {
    desktop = await startDesktop();
    ({ session, page, key, fresh } = await startPinned(desktop, CLOCK));
  });
  after(async () => {
    await session?.quit();
    await desktop?.stop();
  });

  test('by keys alone: Enter, Tab into the notes, lines typed in Chinese, Ctrl+Enter saves both; undo takes both back', async () => {
    await fresh([{ id: 'a', title: '买菜', date: day, order: 1 }, { id: 'b', title: '写周报', date: day, order: 2 }]);
    await focusRow('a');
    await key('Return');
    assert.equal(await focused(), 'title');
    await page.type('[data-page=today] .edit-input', '，还有水果');
    await key('Tab');
    assert.equal(await focused(), 'notes', 'the notes come right after the title');
    // Enter in the notes is a new line, not a save.
    await page.type('[data-page=today] [data-edit-notes]', `西红柿两斤${ENTER}鸡蛋一盒`);
    assert.equal(await page.count('[data-page=today] .editing'), 1, 'still editing');
    await key('shift+Tab');
    assert.equal(await focused(), 'title', 'Shift+Tab goes back to the title');
    await key('Tab');
    await key('ctrl+Return');
    await waitForEqual('both saved', () => stored('a'), { title: '买菜，还有水果', notes: '西红柿两斤\n鸡蛋一盒' });
    await waitForEqual('the focus back on the row', focused, '买菜，还有水果，有备注');
    assert.equal(await noteMark('a'), 1);

    await key('ctrl+z');
    await waitForEqual('one undo takes both back', () => stored('a'), { title: '买菜', notes: null });
    await waitForEqual('the mark gone', () => noteMark('a'), 0);
    await key('ctrl+shift+z');
    await waitForEqual('and redo brings both', () => stored('a'), { title: '买菜，还有水果', notes: '西红柿两斤\n鸡蛋一盒' });

    // Escape in the notes leaves the edit without saving.
    await focusRow('b');
    await key('Return', 'Tab');
    await page.type('[data-page=today] [data-edit-notes]', '不要的');
    await key('Escape');
    await waitForEqual('the editor closed', () => page.count('.editing'), 0);
    assert.deepEqual(await stored('b'), { title: '写周报', notes: null });
    assert.equal(await page.run('return window.__pointer'), 0, 'no pointer event on the way');
  });

  test('by the pointer: the row menu opens the notes, the mark opens them, a click elsewhere saves', async () => {
    await fresh([{ id: 'a', title: '买菜', date: day, order: 1 }, { id: 'b', title: '写周报', date: day, order: 2, notes: '周五前' }]);
    await page.run(`document.querySelector('[data-page=today] [data-id=a]').dispatchEvent(
      new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: 60, clientY: 200}))`);
    assert.deepEqual(await page.texts('.context-menu [data-ctx-action]'),
      ['编辑', '重复…', '时间与提醒…', '添加备注', '移到待定', '删除']);
    await page.click('[data-ctx-action=notes]');
    await waitForEqual('the notes focused', focused, 'notes');
    await page.type('[data-page=today] [data-edit-notes]', '去超市');
    await page.click('[data-page=today] [data-id=b] .title');
    await waitForEqual('saved by leaving', () => stored('a'), { title: '买菜', notes: '去超市' });
    assert.deepEqual(await stored('b'), { title: '写周报', notes: '周五前' }, 'the click only ended the edit');

    await page.click('[data-page=today] [data-id=b] [data-notes-mark]');
    await waitForEqual('the mark opens the notes', focused, 'notes');
    assert.equal(await page.run('return document.activeElement.value'), '周五前');
    await page.type('[data-page=today] [data-edit-notes]', `${ENTER}带上图表`);
    await page.click('#fab'); // the round button saves, as it does a title
    await waitForEqual('saved', () => stored('b'), { title: '写周报', notes: '周五前\n带上图表' });
  });

  test('notes past the limit are refused with the reason, and nothing typed is lost', async () => {
    await fresh([{ id: 'a', title: '买菜', date: day, order: 1 }]);
    await focusRow('a');
    await key('Return', 'Tab');
    const long = '很长的备注'.repeat(1000); // 5,000 characters
    await page.run(`const f = document.activeElement; f.value = arguments[0]; f.dispatchEvent(new Event('input', { bubbles: true }));`, [long]);
    await page.type('[data-page=today] [data-edit-notes]', '多');
    await key('ctrl+Return');
    await waitForEqual('the reason', () => page.texts('[data-page=today] [data-notes-note][role=alert]'),
      ['备注最多 5000 字，现在是 5001 字，请删减后再保存']);
    assert.equal(await focused(), 'notes');
    assert.equal(await page.run('return document.activeElement.value'), `${long}多`);
    assert.deepEqual(await stored('a'), { title: '买菜', notes: null });
    await key('BackSpace', 'ctrl+Return');
    await waitForEqual('saved once within the limit', async () => (await stored('a')).notes?.length, 5000);
  });

  test('the search finds words in the notes and shows where', async () => {
    await fresh([{ id: 'a', title: '周会', date: day, order: 1, notes: '记得带上 Budget 表格\n第二行' }, { id: 'b', title: '买菜', date: day, order: 2 }]);
    await key('ctrl+f');
    await page.type('#search-input', '表格');
    await waitFor('a result', () => page.count('#search-results [role=option]'));
    assert.deepEqual(await page.texts('#search-results [role=option] .search-notes'), ['记得带上 Budget 表格 第二行']);
    assert.deepEqual(await page.texts('#search-results mark'), ['表格']);
    await key('Return');
    await waitForEqual('on its row', focused, '周会，有备注');
  });
});
