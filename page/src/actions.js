// The page's verbs, each reached by a click and a key alike: the menus, editing a title, the
// changes to tasks (each one undoable step), undo and redo, import, the dialogs, days, tabs and
// the new-task row. Each changes the state, asks the store or the host, and redraws.
import { dateOfDay, dayNumberOf, firstOfMonth, today, weekStart } from './calendar.js';
import { openBackups, restoreFrom } from './backups.js';
import { focusRow, focusPageStart, focusSoon } from './focus.js';
import { messageOf, monthDayLabel } from './format.js';
import { normalizeNotes, notesProblem } from './notes.js';
import { recordStep, redo, undo } from './history.js';
import { importPlan } from './import.js';
import { refresh } from './reload.js';
import { editField, fitNotesField, notesCount, renderAll, renderTabChange } from './render.js';
import { dayOfCurrentTab, findLoadedTask, pageState } from './state.js';
import { openRepeatDialog } from './repeat_dialog.js';
import { clockText, settingWords } from './reminder.js';
import { openDefaultTimeDialog, openReminderDialog } from './reminder_dialog.js';
import { isSeries, occurrenceDay, ruleWords } from './repeat.js';
import { stepSeries } from './series.js';
import {
  addTask, completeOccurrence, deleteTask, editTask, moveTaskToDay, moveTaskToUndecided, newTaskId, readTasks,
  renumberTasks, saveReminderTime, setTaskCompleted, setTaskRule, setTaskTime, skipOccurrence,
} from './store.js';
import { openSync } from './sync.js';
import { hideToast, showToast } from './toast.js';

// --- The header menu ----------------------------------------------------------------------

const menuMain = () => document.querySelector('[data-menu-main]');
const menuSub = () => document.querySelector('[data-menu-sub]');
const menuShortcuts = () => document.querySelector('[data-menu-shortcuts]');

const menuButton = () => document.querySelector('[data-menu-btn]');

export function openMainMenu() {
  pageState.menuOpen = true;
  menuMain()?.classList.add('open');
  menuButton()?.setAttribute('aria-expanded', 'true');
}

export function closeMenus() {
  pageState.menuOpen = false;
  pageState.themeSubmenuOpen = false;
  pageState.shortcutsSubmenuOpen = false;
  menuMain()?.classList.remove('open');
  menuSub()?.classList.remove('open');
  menuShortcuts()?.classList.remove('open');
  menuButton()?.setAttribute('aria-expanded', 'false');
}

/**
 * Opens or closes one of the two submenus, closing the other: they share their place.
 * @param {'theme'|'shortcuts'|null} which null closes both
 */
export function toggleSubmenu(which) {
  const theme = which === 'theme' ? !pageState.themeSubmenuOpen : false;
  const shortcuts = which === 'shortcuts' ? !pageState.shortcutsSubmenuOpen : false;
  pageState.themeSubmenuOpen = theme;
  pageState.shortcutsSubmenuOpen = shortcuts;
  menuSub()?.classList.toggle('open', theme);
  menuShortcuts()?.classList.toggle('open', shortcuts);
}

/** Closes both submenus; the main menu stays open. */
export const closeSubmenus = () => toggleSubmenu(null);

// --- Editing a title and notes -----------------------------------------------------------

/**
 * Opens the editor in a task's row, with the focus in its title or in its notes.
 * @param {string} taskId @param {'title'|'notes'} [focus]
 */
export function startEditing(taskId, focus = 'title') {
  const task = findLoadedTask(taskId);
  pageState.editingTaskId = taskId;
  pageState.editDraft = { title: task?.title ?? '', notes: task?.notes ?? '', problem: null, focus };
  renderAll();
}

/** Keeps what is typed in the editor's fields in its draft, so that a redraw draws it again. */
function takeEditorText(id) {
  const draft = pageState.editDraft;
  if (draft === null) return;
  const title = editField(id);
  const notes = editField(id, 'notes');
  if (title) draft.title = title.value;
  if (notes) draft.notes = notes.value;
}

/**
 * Ends the edit in progress, saving its trimmed title (an empty title keeps the old one) and its
 * notes as one step, or discarding both. Notes the editor cannot save (too long) keep it open,
 * their field focused, with why under them: nothing typed is lost. Safe to call again: only the
 * first call that ends the edit acts.
 * @param {boolean} save
 * @returns {Promise<boolean>} whether the edit ended (false: it stays open)
 */
export async function finishEditing(save) {
  const id = pageState.editingTaskId;
  if (id === null) return true;
  takeEditorText(id);
  const draft = pageState.editDraft;
  const task = findLoadedTask(id);
  const old = task?.title;
  const before = task?.notes ?? null;
  const title = save ? (draft?.title ?? '').trim() : '';
  const notes = save ? normalizeNotes(draft?.notes ?? '') : before;
  const problem = notesProblem(notes, before);
  if (save && problem !== null && draft !== null) {
    Object.assign(draft, { problem, focus: 'notes' });
    renderAll();
    return false;
  }
  pageState.editingTaskId = null;
  pageState.editDraft = null;
  const retitled = title !== '' && title !== old;
  const renoted = save && task !== undefined && notes !== before;
  if (retitled || renoted) {
    const what = retitled && renoted ? '' : retitled ? '的标题' : '的备注';
    await record(`修改「${old ?? title}」${what}`, [id], () => editTask(id, retitled ? title : '', notes));
  }
  await refresh();
  focusRow(id); // the keyboard goes on from the row it was on
  return true;
}

/**
 * Typing in the editor: its draft follows, and the notes' field grows with them and says how
 * near they come to the limit (a refusal shown under them goes once they change).
 * @param {HTMLInputElement|HTMLTextAreaElement} field
 */
export function editorTyped(field) {
  const draft = pageState.editDraft;
  if (draft === null) return;
  if (field.matches('.edit-input')) {
    draft.title = field.value;
    return;
  }
  draft.notes = field.value;
  draft.problem = null;
  fitNotesField(/** @type {HTMLTextAreaElement} */ (field));
  const note = field.closest('.task-row')?.querySelector('[data-notes-note]');
  if (note) {
    note.classList.remove('problem');
    note.removeAttribute('role');
    note.textContent = notesCount(field.value);
  }
}

// --- Changes to tasks, each one undoable step ----------------------------------------------

const titleOf = (id) => findLoadedTask(id)?.title ?? '';

/**
 * Records one undoable step. A toast that offers to undo an earlier step goes: its button
 * would now undo this one.
 */
async function record(label, ids, change) {
  await recordStep(label, ids, change);
  hideToast();
}

/** Deletes a task at once, and offers to undo it in a toast. @param {string} id */
export async function deleteTaskUndoably(id) {
  const title = titleOf(id);
  await record(`删除「${title}」`, [id], () => deleteTask(id));
  await refresh();
  showToast(`已删除「${title}」`, { label: '撤销', run: () => undoLast() });
}

/**
 * Completes an open task or reopens a done one. An open series completes its current
 * occurrence instead (see completeSeriesOccurrence).
 * @param {import('./types.js').Task} task
 */
export async function toggleDone(task) {
  if (isSeries(task) && !task.completed) {
    await completeSeriesOccurrence(task);
    return;
  }
  await record(`${task.completed ? '重新打开' : '完成'}「${task.title}」`, [task.id],
    () => setTaskCompleted(task.id, !task.completed));
  await refresh();
}

/** The day a series goes on to, for a toast: 下次：12月24日, or that it has ended. */
const nextLabel = (step) => (step.next === null ? '重复已结束' : `下次：${monthDayLabel(dateOfDay(step.next))}`);

/**
 * The step a series takes on from its current occurrence: to its next one after that day and
 * today. Null, and said in a toast, when the host cannot tell (`verb` says what was tried).
 * @param {import('./types.js').Task} series @param {string} verb
 */
async function stepFromToday(series, verb) {
  const day = occurrenceDay(series);
  try {
    return await stepSeries(/** @type {string} */ (series.rule), day, Math.max(day, today()));
  } catch (err) {
    showToast(`无法${verb}「${series.title}」：${messageOf(err)}`);
    return null;
  }
}

/**
 * Completes the current occurrence of a series as one step, with a toast that offers to undo
 * it: a completed task stays on the occurrence's day, and the series moves to its next
 * occurrence after that day and today (so that completing an overdue one leaves none overdue),
 * or is completed when none is left.
 * @param {import('./types.js').Task} series
 */
async function completeSeriesOccurrence(series) {
  const step = await stepFromToday(series, '完成');
  if (step === null) return;
  const day = occurrenceDay(series);
  const copyId = newTaskId();
  await record(`完成「${series.title}」（${monthDayLabel(dateOfDay(day))}）`, [series.id, copyId],
    () => completeOccurrence(series, day, copyId, step));
  await refresh();
  showToast(`已完成「${series.title}」，${nextLabel(step)}`, { label: '撤销', run: () => undoLast() });
}

/** A task as stored now (it may not be in any list the page has loaded); null when it is gone. */
const storedTask = async (id) => (await readTasks([id])).get(id) ?? null;

/**
 * A reminder's 完成: completes the task as its check box would, as one step with a toast that
 * offers to undo it. For a series, only the occurrence on `day`, and only while that is still
 * its current one: an occurrence completed or skipped since is not completed twice. A task
 * completed, deleted or moved to 待定 since is left alone. A title being edited is saved first, as a click
 * elsewhere would.
 * @param {string} id @param {number} day the day of the occurrence the reminder was for
 */
export async function completeFromReminder(id, day) {
  await finishEditing(true); // an editor that stays open (its notes too long) is left as it is
  const task = await storedTask(id);
  // A task moved to 待定 since has no reminder left, and 待定 shows no check box.
  if (task === null || task.completed || task.date === null) return;
  if (isSeries(task)) {
    if (occurrenceDay(task) === day) await completeSeriesOccurrence(task);
    return;
  }
  await record(`完成「${task.title}」`, [id], () => setTaskCompleted(id, true));
  await refresh();
  showToast(`已完成「${task.title}」`, { label: '撤销', run: () => undoLast() });
}

/**
 * A reminder's 查看: brings the task's list into view and focuses its row. A task with a day is
 * shown on that day in the current view (the week's when the current view cannot show it: 今日
 * shows today only, 待定 no day); an undecided one in 待定. The light layers (menus, the picker,
 * the key list) close; a dialog stays open over the list, which holds the row as its tab stop.
 * The new-task row stays open, with its text, when the tab does not change.
 * @param {string} id
 */
export async function openFromReminder(id) {
  if (!(await finishEditing(true))) return; // the editor stays, saying why
  const task = await storedTask(id);
  if (task === null) return;
  closeMenus();
  Object.assign(pageState, { picker: null, contextMenu: null, keysOpen: false });
  const day = task.date;
  let tab;
  if (day === null) tab = 'inbox';
  else if (day === today() && pageState.tab !== 'week' && pageState.tab !== 'month') tab = 'today';
  else tab = pageState.tab === 'month' ? 'month' : 'week';
  if (tab === 'week') pageState.weekSelectedDate = /** @type {number} */ (day);
  if (tab === 'month') {
    pageState.monthSelectedDate = /** @type {number} */ (day);
    pageState.visibleMonth = firstOfMonth(dateOfDay(/** @type {number} */ (day)));
  }
  if (tab === 'week' || tab === 'month') pageState.pendingScrollToSelected = true;
  if (tab !== pageState.tab) showTab(tab); // the new-task row closes, as with any change of tab
  await refresh();
  const dialogOpen = pageState.repeatDialog !== null || pageState.reminderDialog !== null || pageState.syncDialog !== null ||
    pageState.backups !== null;
  if (dialogOpen) pageState.rowStops.set(tab, id);
  else focusRow(id);
}

/**
 * The row menu's 删除: an open series asks first, in the same menu, whether to delete this
 * occurrence or the whole series.
 * @param {{taskId: string, x: number, y: number}} menu where the menu was
 */
export async function deleteFromMenu(menu) {
  const task = findLoadedTask(menu.taskId);
  if (task && isSeries(task) && !task.completed) {
    pageState.contextMenu = { ...menu, deleting: true };
    renderAll();
    focusSoon('[data-ctx-action]');
    return;
  }
  renderAll(); // the menu closes at once
  await deleteTaskUndoably(menu.taskId);
}

/**
 * Deletes a series' current occurrence only (the series skips to its next one) or the whole
 * series, as one step with a toast that offers to undo it.
 * @param {string} id @param {'once'|'series'} which
 */
export async function deleteSeriesUndoably(id, which) {
  const series = findLoadedTask(id);
  if (!series || which === 'series' || !isSeries(series)) {
    await deleteTaskUndoably(id);
    return;
  }
  const step = await stepFromToday(series, '删除');
  if (step === null) return;
  await record(`删除「${series.title}」的这一次`, [id], () => skipOccurrence(id, step));
  await refresh();
  showToast(`已删除「${series.title}」的这一次，${nextLabel(step)}`, { label: '撤销', run: () => undoLast() });
}

/**
 * Opens the repeat dialog for a task. A task without a day has nothing to repeat from: the
 * date picker asks for its day first, and the dialog follows.
 * @param {string} id
 */
export function openRepeat(id) {
  const task = findLoadedTask(id);
  if (!task) return;
  if (task.date === null) {
    openPicker(id, 'repeat');
    return;
  }
  openRepeatDialog(task, (rule) => setRepeat(id, rule));
}

/** Sets or removes a task's rule as one step, and says so with an offer to undo it. */
async function setRepeat(id, rule) {
  const task = findLoadedTask(id);
  const title = task?.title ?? '';
  const words = rule === null ? '' : ruleWords(rule, task ? occurrenceDay(task) : today());
  const label = rule === null ? `取消「${title}」的重复` : `把「${title}」设为${words}重复`;
  await record(label, [id], () => setTaskRule(id, rule));
  await refresh();
  showToast(rule === null ? `「${title}」不再重复` : `「${title}」将${words}重复`, { label: '撤销', run: () => undoLast() });
}

/**
 * Opens the time dialog for a task. A task without a day has no time: the date picker asks for
 * its day first, and the dialog follows.
 * @param {string} id
 */
export function openTime(id) {
  const task = findLoadedTask(id);
  if (!task) return;
  if (task.date === null) {
    openPicker(id, 'time');
    return;
  }
  openReminderDialog(task, (values) => setTime(id, values));
}

/** Sets a task's time and reminder as one step, and says so with an offer to undo it. */
async function setTime(id, { time, remind }) {
  const title = titleOf(id);
  await record(`设置「${title}」的时间与提醒`, [id], () => setTaskTime(id, time, remind));
  await refresh();
  showToast(`「${title}」：${settingWords(time, remind, pageState.reminderTime)}`, { label: '撤销', run: () => undoLast() });
}

/**
 * Moves a task to 待定 as one step. Its time and reminder go with its day: the toast says so
 * when it had them, and offers to undo it.
 * @param {string} id
 */
export async function moveToUndecided(id) {
  const task = findLoadedTask(id);
  const title = task?.title ?? '';
  const timed = (task?.time ?? null) !== null || (task?.remind ?? null) !== null;
  await record(`把「${title}」移到待定`, [id], () => moveTaskToUndecided(id));
  await refresh();
  showToast(timed ? `已把「${title}」移到待定，它的时间和提醒已取消` : `已把「${title}」移到待定`,
    { label: '撤销', run: () => undoLast() });
}

/** Opens the dialog of the default reminder time, from the header menu. */
export function showDefaultTime() {
  closeMenus();
  openDefaultTimeDialog((minutes) => setDefaultTime(minutes));
}

/** Stores the default reminder time, and redraws: the rows' reminders without a time say it. */
async function setDefaultTime(minutes) {
  try {
    await saveReminderTime(clockText(minutes));
  } catch (err) {
    showToast(`无法保存提醒时间：${messageOf(err)}`);
    return;
  }
  pageState.reminderTime = minutes;
  renderAll();
  showToast(`没有时间的任务将在当天 ${clockText(minutes)} 提醒`);
}

/** Gives an undecided task a day. @param {string} id @param {number} day */
export async function moveToDay(id, day) {
  await record(`把「${titleOf(id)}」安排到${monthDayLabel(dateOfDay(day))}`, [id], () => moveTaskToDay(id, day));
  await refresh();
}

/** The task rows of the list (a day, or 待定) that `row` is in, in their order. @param {Element} row */
export function rowsOfList(row) {
  return [...row.parentElement.querySelectorAll(':scope > .task-row:not(.input-row)')];
}

/**
 * Moves a row one place up (-1) or down (1) within its list as one undoable step; the list is
 * renumbered, since carried tasks may share an order index.
 * @param {Element} row @param {number} delta
 */
export async function moveRow(row, delta) {
  const ids = rowsOfList(row).map((r) => r.dataset.id);
  const from = ids.indexOf(row.dataset.id);
  await moveRowTo(ids, from, from + delta);
}

/** Puts the row at `from` of the list `ids` at `to`, as one undoable step. */
export async function moveRowTo(ids, from, to) {
  if (from < 0 || to < 0 || to >= ids.length || to === from) return;
  const order = [...ids];
  const [moved] = order.splice(from, 1);
  order.splice(to, 0, moved);
  await record(`调整「${titleOf(moved)}」的顺序`, ids, () => renumberTasks(order));
  await refresh();
}

/**
 * Takes a step back or forward through `replay` (undo or redo) and says in a toast what it did,
 * that there was nothing to do, or why it failed.
 */
async function replayStep(replay, verb) {
  let step;
  try {
    step = await replay();
  } catch (err) {
    showToast(`无法${verb}：${messageOf(err)}`);
    return;
  }
  if (step) await refresh();
  showToast(step ? `已${verb}：${step.label}` : `没有可以${verb}的操作`);
}

/** Undoes the latest step and says so. */
export const undoLast = () => replayStep(undo, '撤销');

/** Redoes the step undone last and says so. */
export const redoLast = () => replayStep(redo, '重做');

// --- Import, backups and sync -------------------------------------------------------------

/**
 * Imports a file the user chooses, and says in a toast what it added, updated and skipped (or
 * why nothing was imported).
 */
export async function runImport() {
  let result;
  try {
    result = await importPlan(dayOfCurrentTab());
  } catch (err) {
    showToast(`导入失败，计划没有改变：${messageOf(err)}`);
    return;
  }
  if (result === null) return; // cancelled
  await refresh();
  showToast(`已导入：新增 ${result.added} 项，更新 ${result.updated} 项，跳过 ${result.skipped} 项`,
    result.added + result.updated > 0 ? { label: '撤销', run: () => undoLast() } : undefined);
}

/** Opens the backups dialog, its first control focused. */
export async function showBackups() {
  try {
    await openBackups();
    queueMicrotask(() => document.querySelector('[data-backups-dialog] button')?.focus());
  } catch (err) {
    showToast(`无法列出备份：${messageOf(err)}`);
  }
}

/** Restores a backup, and offers to undo it. @param {string} name */
export async function restoreChosen(name) {
  try {
    const done = await restoreFrom(name);
    hideToast();
    showToast(done, { label: '撤销', run: () => undoLast() });
  } catch (err) {
    showToast(`恢复失败，计划没有改变：${messageOf(err)}`);
  }
  focusPageStart();
}

/**
 * Opens the sync dialog over whatever was open, its first field (or, once an account is set
 * up, its first button) focused: from the menu, the header and the tray. A title being edited
 * is saved first, as a click elsewhere would.
 */
export async function showSync() {
  if (!(await finishEditing(true))) return;
  try {
    await openSync();
  } catch (err) {
    showToast(`无法读取同步状态：${messageOf(err)}`);
    return;
  }
  closeMenus();
  Object.assign(pageState, { picker: null, contextMenu: null, keysOpen: false, backups: null });
  renderAll();
  queueMicrotask(() =>
    document.querySelector('[data-sync-dialog] [data-sync-field], [data-sync-dialog] [data-sync-action="now"]')?.focus());
}

// --- Days, tabs, the picker and the new-task row ------------------------------------------

/**
 * Selects a day of the week strip or the month grid, and redraws; a day with tasks is scrolled
 * to. A day outside the week or month that is loaded loads that one.
 * @param {'week'|'month'} view @param {number} day
 */
export async function selectDay(view, day) {
  const density = view === 'week' ? pageState.weekDensity : pageState.monthDensity;
  const date = dateOfDay(day);
  let reload;
  if (view === 'week') {
    reload = dayNumberOf(weekStart(date)) !== dayNumberOf(weekStart(dateOfDay(pageState.weekSelectedDate)));
    pageState.weekSelectedDate = day;
  } else {
    const shown = pageState.visibleMonth;
    reload = date.getMonth() !== shown.getMonth() || date.getFullYear() !== shown.getFullYear();
    pageState.monthSelectedDate = day;
    if (reload) pageState.visibleMonth = firstOfMonth(date);
  }
  if ((density.get(day) ?? 0) > 0) pageState.pendingScrollToSelected = true;
  if (reload) await refresh(); else renderAll();
}

/** Shows another tab; the new-task row closes. @param {string} tab */
export function showTab(tab) {
  if (tab === pageState.tab) return;
  pageState.tab = tab;
  pageState.inputActive = false;
  pageState.inputText = '';
  renderTabChange();
}

/**
 * The date picker for an undecided task, its focus on a day; `then` opens the repeat dialog
 * ('repeat') or the time dialog ('time') once the task has its day.
 * @param {string} taskId @param {'repeat'|'time'} [then]
 */
export function openPicker(taskId, then) {
  pageState.picker = { taskId, visibleMonth: firstOfMonth(new Date()), ...(then ? { then } : {}) };
  renderAll();
  focusSoon('[data-picker-day][tabindex="0"]');
}

/**
 * Shows a tab (Today unless told) with the new-task row open and focused, whatever was open
 * before: for the N key, and for commands from outside the page (a global key, the command
 * line, the launcher).
 * @param {string} [tab]
 */
export function openNewTaskRow(tab = 'today') {
  closeMenus();
  const changed = tab !== pageState.tab;
  Object.assign(pageState, { tab, picker: null, contextMenu: null, keysOpen: false, inputActive: true, inputText: '' });
  if (changed) renderTabChange();
  renderAll();
}

/**
 * Adds a task for today from outside the page, as the new-task row would, and redraws.
 * @param {string} title
 */
export async function addTaskForToday(title) {
  await addTask(title, today());
  await refresh();
}
