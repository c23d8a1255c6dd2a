// A task's notes: what is kept of what was typed, the limit, and the editor that saves them with
// the title as one undoable step, against a real SQLite engine behind the fake bridge.
import { beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './dom.mjs';
import { installFakeHost } from './fake_host.mjs';

installDom();
const host = installFakeHost();
const cal = await import('../../page/src/calendar.js');
const store = await import('../../page/src/store.js');
const history = await import('../../page/src/history.js');
const { pageState } = await import('../../page/src/state.js');
const { editorTyped, finishEditing, startEditing, undoLast } = await import('../../page/src/actions.js');
const { editField, renderAll } = await import('../../page/src/render.js');
const { refresh } = await import('../../page/src/reload.js');
const { NOTES_LIMIT, normalizeNotes, notesProblem } = await import('../../page/src/notes.js');

describe('what is kept', () => {
  test('line ends, control characters, blank lines around; nothing left is none', () => {
    const cases = [
      ['CR LF and CR become LF', '一\r\n二\r三', '一\n二\n三'],
      ['white space before and after goes, inside it stays', '\n  \n\t\n  第一行\n\n  缩进留着\n末尾 \t\n\n', '第一行\n\n  缩进留着\n末尾'],
      ['control characters go, tabs stay', 'a\u0000b\u0007c\u000bd\u001b\te\u007f', 'abcd\te'],
      ['a lone surrogate becomes a replacement character', 'x\uD800y 😀', 'x\uFFFDy 😀'],
      ['only white space is none', ' \n\t\r\n', null],
      ['empty is none', '', null],
      ['null is none', null, null],
    ];
    for (const [name, text, want] of cases) assert.equal(normalizeNotes(text), want, name);
  });

  test('the limit counts characters, and notes that came longer may stay or shrink', () => {
    const of = (n) => '字'.repeat(n);
    const cases = [
      ['at the limit', of(NOTES_LIMIT), null, true],
      ['one over', of(NOTES_LIMIT + 1), null, false],
      ['characters outside the BMP count once', '😀'.repeat(NOTES_LIMIT), null, true],
      ['longer notes from elsewhere, unchanged', of(NOTES_LIMIT + 50), of(NOTES_LIMIT + 50), true],
      ['shortened, still over', of(NOTES_LIMIT + 10), of(NOTES_LIMIT + 50), true],
      ['grown past what they were', of(NOTES_LIMIT + 60), of(NOTES_LIMIT + 50), false],
      ['removed', null, of(NOTES_LIMIT + 50), true],
    ];
    for (const [name, notes, before, saves] of cases) {
      const problem = notesProblem(notes, before);
      assert.equal(problem === null, saves, name);
      if (!saves) assert.match(problem, new RegExp(`最多 ${NOTES_LIMIT} 字，现在是 ${[...notes].length} 字`), name);
    }
  });
});

describe('the editor', () => {
  let id;
  const stored = async () => {
    const task = (await store.readTasks([id])).get(id);
    return [task.title, task.notes];
  };
  const notesField = () => /** @type {HTMLTextAreaElement} */ (editField(id, 'notes'));
  const type = (field, text) => {
    field.value = text;
    editorTyped(field);
  };

  beforeEach(async () => {
    await store.openDatabase();
    host.loadScript('DELETE FROM tasks');
    while (await history.undo());
    id = await store.addTask('买菜', cal.today());
    await refresh();
  });

  test('opens with the notes under the title, next in the tab order, at the field asked for', async () => {
    await store.editTask(id, '买菜', '两斤\n要新鲜的');
    await refresh();
    startEditing(id, 'notes');
    const row = notesField().closest('.task-row');
    const fields = [...row.querySelectorAll('input, textarea, button')].map((e) => e.className);
    assert.deepEqual(fields, ['edit-input', 'edit-notes', 'edit-repeat', 'edit-repeat']);
    assert.equal(notesField().value, '两斤\n要新鲜的', 'a leading line break of the notes is not swallowed by the markup');
    await new Promise((resolve) => queueMicrotask(resolve));
    assert.equal(document.activeElement, notesField());
    await finishEditing(false);
  });

  test('saves the title and the notes as one step, which one undo takes back whole', async () => {
    startEditing(id);
    type(editField(id), '买水果');
    type(notesField(), '苹果\r\n梨 \n\n');
    assert.equal(await finishEditing(true), true);
    assert.deepEqual(await stored(), ['买水果', '苹果\n梨']);
    const row = document.querySelector(`[data-page=today] .task-row[data-id="${id}"]`);
    assert.ok(row.querySelector('[data-notes-mark]'), 'the row shows the note mark');
    assert.match(row.querySelector('[role=checkbox]').getAttribute('aria-label'), /买水果，有备注/);

    await undoLast();
    assert.deepEqual(await stored(), ['买菜', null]);
    assert.equal(document.querySelector(`[data-page=today] .task-row[data-id="${id}"] [data-notes-mark]`), null);
  });

  test('notes alone change as a step of their own; discarding changes nothing', async () => {
    startEditing(id);
    type(notesField(), '只改备注');
    await finishEditing(true);
    assert.deepEqual(await stored(), ['买菜', '只改备注']);

    startEditing(id);
    type(notesField(), '不要了');
    type(editField(id), '也不要');
    await finishEditing(false);
    assert.deepEqual(await stored(), ['买菜', '只改备注']);
    await undoLast();
    assert.deepEqual(await stored(), ['买菜', null], 'the one step recorded was the notes');
  });

  test('notes over the limit are refused: the editor stays with all that was typed, and says why', async () => {
    startEditing(id);
    const long = `${'字'.repeat(NOTES_LIMIT)}多`;
    type(editField(id), '新标题');
    type(notesField(), long);
    assert.equal(await finishEditing(true), false);
    assert.deepEqual(await stored(), ['买菜', null], 'nothing was written');
    assert.equal(pageState.editingTaskId, id);
    renderAll(); // a redraw in between draws the editor again from what was typed
    assert.equal(notesField().value, long);
    assert.equal(editField(id).value, '新标题');
    const note = notesField().closest('.task-row').querySelector('[data-notes-note]');
    assert.equal(note.getAttribute('role'), 'alert');
    assert.match(note.textContent, /备注最多 5000 字，现在是 5001 字/);

    type(notesField(), long.slice(0, -1));
    assert.equal(note.getAttribute('role'), null, 'the refusal goes once the notes change');
    assert.equal(note.textContent, `${NOTES_LIMIT} / ${NOTES_LIMIT}`, 'near the limit the count shows');
    assert.equal(await finishEditing(true), true);
    assert.deepEqual(await stored(), ['新标题', '字'.repeat(NOTES_LIMIT)]);
  });
});
