// Turns clicks, presses, right-clicks, keys and focus changes into state changes, store calls
// and redraws. The page is redrawn whole, so every handler is delegated from #app and finds its
// target by the markup's classes and data- attributes.
import { addMonths, dateOfDay, dayNumberOf, firstOfMonth, today, weekStart } from './calendar.js';
import { closeBackups, messageOf, openBackups, restoreFrom } from './backups.js';
import { exportICalendar, exportPlan } from './export.js';
import { importPlan } from './import.js';
import {
  copyShortcutCommand, hideWindow, openCommunity, setShortcuts, setTheme, startWindowDrag, toggleAutostart,
} from './host.js';
import { recordStep, redo, undo } from './history.js';
import { composing, focusPageStart, focusRow, handleKey, openPicker } from './keyboard.js';
import { refresh } from './reload.js';
import { editField, renderAll, renderTabChange, updateAutostartCheck } from './render.js';
import { findLoadedTask, pageState } from './state.js';
import { addTask, deleteTask, moveTaskToDay, renameTask, renumberTasks, setTaskCompleted } from './store.js';
import { chooseSyncList, closeSync, findSyncLists, openSync, runSyncAction, setSyncField, startSync } from './sync.js';
import { hideToast, showToast } from './toast.js';

const PICKER_RANGE_MONTHS = 24;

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

/** Opens or closes one of the two submenus, closing the other: they share their place. */
function toggleSubmenu(which) {
  const theme = which === 'theme' ? !pageState.themeSubmenuOpen : false;
  const shortcuts = which === 'shortcuts' ? !pageState.shortcutsSubmenuOpen : false;
  pageState.themeSubmenuOpen = theme;
  pageState.shortcutsSubmenuOpen = shortcuts;
  menuSub()?.classList.toggle('open', theme);
  menuShortcuts()?.classList.toggle('open', shortcuts);
}

export function toggleThemeSubmenu() {
  toggleSubmenu('theme');
}

/** @param {string} taskId */
export function startEditing(taskId) {
  pageState.editingTaskId = taskId;
  renderAll();
}

/**
 * Ends the edit in progress, saving its trimmed text (an empty text keeps the old title) or
 * discarding it. Safe to call again: only the first call acts.
 * @param {boolean} save
 */
export async function finishEditing(save) {
  const id = pageState.editingTaskId;
  if (id === null) return;
  const text = save ? (editField(id)?.value ?? '').trim() : '';
  pageState.editingTaskId = null;
  const old = findLoadedTask(id)?.title;
  if (save && text !== '' && text !== old) {
    await record(`修改「${old ?? text}」的标题`, [id], () => renameTask(id, text));
  }
  await refresh();
  focusRow(id); // the keyboard goes on from the row it was on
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

/** Completes an open task or reopens a done one. @param {import('./types.js').Task} task */
export async function toggleDone(task) {
  await record(`${task.completed ? '重新打开' : '完成'}「${task.title}」`, [task.id],
    () => setTaskCompleted(task.id, !task.completed));
  await refresh();
}

/** Gives an undecided task a day. @param {string} id @param {number} day */
async function moveToDay(id, day) {
  const date = dateOfDay(day);
  await record(`把「${titleOf(id)}」安排到${date.getMonth() + 1}月${date.getDate()}日`, [id],
    () => moveTaskToDay(id, day));
  await refresh();
}

/**
 * Moves a row one place up (-1) or down (1) within its list (its day, or 待定) as one undoable
 * step; the list is renumbered, since carried tasks may share an order index.
 * @param {Element} row @param {number} delta
 */
export async function moveRow(row, delta) {
  const ids = [...row.parentElement.querySelectorAll(':scope > .task-row:not(.input-row)')].map((r) => r.dataset.id);
  const from = ids.indexOf(row.dataset.id);
  await moveRowTo(ids, from, from + delta);
}

/** Puts the row at `from` of the list `ids` at `to`, as one undoable step. */
async function moveRowTo(ids, from, to) {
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
  const repeating = result.recurring > 0 ? `；${result.recurring} 项重复任务各导入了一次` : '';
  showToast(`已导入：新增 ${result.added} 项，更新 ${result.updated} 项，跳过 ${result.skipped} 项${repeating}`,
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

/**
 * Opens the sync dialog over whatever was open, its first field (or, once an account is set
 * up, its first button) focused: from the menu, the header and the tray. A title being edited
 * is saved first, as a click elsewhere would.
 */
export async function showSync() {
  if (pageState.editingTaskId !== null) await finishEditing(true);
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

/**
 * Reloads the lists after the plan was changed from elsewhere (a sync), without pulling a
 * title being edited or a row being dragged from under the user: the end of an edit reloads
 * anyway, and the end of a drag does when asked to.
 */
export async function reloadWhenIdle() {
  if (pageState.editingTaskId !== null) return;
  if (drag) {
    reloadAfterDrag = true;
    return;
  }
  await refresh();
}

/** The day a new task typed in the current tab belongs to. */
function dayOfCurrentTab() {
  switch (pageState.tab) {
    case 'inbox':
      return null;
    case 'week':
      return pageState.weekSelectedDate;
    case 'month':
      return pageState.monthSelectedDate;
    default:
      return today();
  }
}

async function handleMenuAction(item) {
  switch (item.dataset.menuAction) {
    case 'theme-submenu':
      toggleThemeSubmenu();
      if (pageState.themeSubmenuOpen) menuSub()?.querySelector('[role^="menuitem"]')?.focus();
      break;
    case 'set-theme': {
      const theme = item.dataset.theme;
      closeMenus();
      // The theme changes when the host reports it ("theme-changed"), not here.
      await setTheme(theme);
      break;
    }
    case 'autostart':
      pageState.autostartOn = await toggleAutostart();
      updateAutostartCheck();
      break;
    case 'shortcuts-submenu':
      toggleSubmenu('shortcuts');
      if (pageState.shortcutsSubmenuOpen) menuShortcuts()?.querySelector('button')?.focus();
      break;
    case 'set-shortcuts':
      // The menu stays open: the new state arrives as "shortcuts-changed" and shows in it.
      await setShortcuts(item.dataset.choice);
      break;
    case 'copy-command': {
      await copyShortcutCommand(item.dataset.shortcut);
      item.textContent = '已复制';
      break;
    }
    case 'export':
      closeMenus();
      exportPlan();
      break;
    case 'export-ics':
      closeMenus();
      exportICalendar();
      break;
    case 'import':
      closeMenus();
      await runImport();
      break;
    case 'backups':
      closeMenus();
      await showBackups();
      break;
    case 'sync':
      closeMenus();
      await showSync();
      break;
    case 'community':
      closeMenus();
      await openCommunity();
      break;
    default:
  }
}

async function handleFab() {
  if (pageState.editingTaskId !== null) {
    await finishEditing(true);
  } else if (!pageState.inputActive) {
    pageState.inputActive = true;
    pageState.inputText = '';
    renderAll();
  } else {
    // Take the text and close the row before the insert, so that a second press (or Enter)
    // while it is waiting cannot add the same task again.
    const title = pageState.inputText.trim();
    const day = dayOfCurrentTab();
    pageState.inputActive = false;
    pageState.inputText = '';
    renderAll();
    const added = title !== '' ? await addTask(title, day) : null;
    await refresh();
    if (added) focusRow(added);
  }
}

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

/** The ordered click chain: the first rule whose target matches decides. */
export async function handleClick(event) {
  if (swallowClick) {
    swallowClick = false;
    return;
  }
  const target = /** @type {Element} */ (event.target);
  const hit = (selector) => target.closest(selector);

  // The key overlay covers everything: a click on its button or around it closes it.
  if (pageState.keysOpen) {
    if (hit('[data-keys-close]') || target.matches('.keys-overlay')) {
      pageState.keysOpen = false;
      renderAll();
    }
    return;
  }

  // The backups dialog covers everything, as the key overlay does.
  if (pageState.backups) {
    const restore = hit('[data-restore]');
    if (restore) {
      await restoreChosen(restore.dataset.restore);
    } else if (hit('[data-backups-close]') || target.matches('[data-backups-dialog]')) {
      closeBackups();
    }
    return;
  }

  // So does the sync dialog.
  if (pageState.syncDialog) {
    const action = hit('[data-sync-action]');
    const choice = hit('[data-sync-choice], [data-sync-choice-new]');
    if (action) {
      await runSyncAction(action.dataset.syncAction);
    } else if (choice) {
      chooseSyncList(choice.hasAttribute('data-sync-choice-new') ? null : choice.dataset.syncChoice);
    } else if (target.matches('[data-sync-dialog]')) {
      closeSync();
    }
    return;
  }

  if (hit('[data-menu-btn]')) {
    if (pageState.menuOpen) {
      closeMenus();
    } else {
      openMainMenu();
      // From the keyboard (a click with no pointer behind it): the first item takes the focus.
      if (event.detail === 0) menuMain()?.querySelector('[role^="menuitem"]')?.focus();
    }
    return;
  }
  const menuItem = hit('[data-menu-action]');
  if (menuItem) return handleMenuAction(menuItem);
  if (pageState.menuOpen) {
    closeMenus(); // the open menu is modal: a click elsewhere only closes it
    return;
  }
  if (hit('[data-hide]')) {
    hideWindow();
    return;
  }
  if (hit('[data-sync-indicator]')) {
    await showSync();
    return;
  }
  const tab = hit('[data-tab]');
  if (tab) {
    showTab(tab.dataset.tab); // a click on the current tab does nothing
    return;
  }
  const weekDay = hit('[data-week-day]');
  if (weekDay) {
    await selectDay('week', Number(weekDay.dataset.weekDay));
    return;
  }
  const monthDay = hit('[data-month-day]');
  if (monthDay) {
    await selectDay('month', Number(monthDay.dataset.monthDay));
    return;
  }
  const step = hit('[data-mdelta]');
  if (step) {
    pageState.visibleMonth = addMonths(pageState.visibleMonth, Number(step.dataset.mdelta));
    await refresh();
    return;
  }
  const ctxAction = hit('[data-ctx-action]');
  if (ctxAction) {
    const record = pageState.contextMenu;
    pageState.contextMenu = null;
    const action = ctxAction.dataset.ctxAction;
    if (action === 'edit' && record) {
      startEditing(record.taskId);
    } else if (action === 'delete' && record) {
      renderAll(); // the menu closes at once
      await deleteTaskUndoably(record.taskId);
    } else {
      renderAll();
    }
    return;
  }
  if (target.hasAttribute('data-ctx-dismiss')) {
    pageState.contextMenu = null;
    renderAll();
    return;
  }
  const row = hit('.task-row');
  if (pageState.editingTaskId !== null && row && row.dataset.id === pageState.editingTaskId) return;
  if (row && !row.classList.contains('input-row')) {
    if (row.classList.contains('inbox')) {
      openPicker(row.dataset.id);
    } else {
      const task = findLoadedTask(row.dataset.id);
      if (task) await toggleDone(task);
    }
    return;
  }
  const pickerDay = hit('[data-picker-day]');
  if (pickerDay) {
    if (!pageState.picker) return;
    const { taskId } = pageState.picker;
    pageState.picker = null;
    renderAll(); // the picker closes at once; the list follows when the task has moved
    await moveToDay(taskId, Number(pickerDay.dataset.pickerDay));
    focusPageStart();
    return;
  }
  const pickerStep = hit('[data-picker-delta]');
  if (pickerStep) {
    if (!pageState.picker) return;
    const candidate = addMonths(pageState.picker.visibleMonth, Number(pickerStep.dataset.pickerDelta));
    const current = firstOfMonth(new Date());
    const earliest = dayNumberOf(addMonths(current, -PICKER_RANGE_MONTHS));
    const latest = dayNumberOf(addMonths(current, PICKER_RANGE_MONTHS));
    const at = dayNumberOf(candidate);
    if (at >= earliest && at <= latest) {
      pageState.picker.visibleMonth = candidate;
      renderAll();
    }
    return;
  }
  if (target.hasAttribute('data-picker-dismiss')) {
    pageState.picker = null;
    renderAll();
    return;
  }
  if (hit('#fab')) await handleFab();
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

// --- Dragging a row to another place in its list ------------------------------------------

/** How far the pointer must move before a press on a row is a drag and not a click. */
const DRAG_THRESHOLD_PX = 6;
/** @type {{row: HTMLElement, startY: number, dragging: boolean} | null} */
let drag = null;
/** Set when a drag ended: the click that follows the release is not a click on the row. */
let swallowClick = false;
/** Set when the plan changed elsewhere during a drag: the lists reload once the row is let go. */
let reloadAfterDrag = false;

function siblingsOf(row) {
  return [...row.parentElement.querySelectorAll(':scope > .task-row:not(.input-row)')];
}

function onDragMove(event) {
  if (!drag) return;
  const dy = event.clientY - drag.startY;
  if (!drag.dragging && Math.abs(dy) < DRAG_THRESHOLD_PX) return;
  drag.dragging = true;
  drag.row.classList.add('dragging');
  drag.row.style.transform = `translateY(${dy}px)`;
}

async function onDragEnd(event) {
  document.removeEventListener('mousemove', onDragMove);
  document.removeEventListener('mouseup', onDragEnd);
  const ended = drag;
  const reload = reloadAfterDrag;
  drag = null;
  reloadAfterDrag = false;
  await dropRow(ended, event);
  if (reload) await refresh();
}

/** Puts a dragged row where it was let go; a press that never became a drag does nothing. */
async function dropRow(ended, event) {
  if (!ended?.dragging) return;
  swallowClick = true;
  const { row } = ended;
  const rows = siblingsOf(row);
  const from = rows.indexOf(row);
  // The new place: among the other rows, before the first whose middle lies below the pointer.
  const others = rows.filter((r) => r !== row);
  let to = others.findIndex((r) => {
    const rect = r.getBoundingClientRect();
    return event.clientY < rect.top + rect.height / 2;
  });
  if (to < 0) to = others.length;
  row.classList.remove('dragging');
  row.style.transform = '';
  await moveRowTo(rows.map((r) => r.dataset.id), from, to);
}

/**
 * Primary-button presses: keep an edit's focus for the add button, drag the window by the
 * header, and drag a row (past a small threshold, so that a click still completes it).
 */
export function handleMouseDown(event) {
  if (event.button !== 0) return;
  const target = /** @type {Element} */ (event.target);
  if (target.closest('#fab') && pageState.editingTaskId !== null) {
    event.preventDefault(); // the following click saves the edit exactly once
  }
  if (target.closest('.title-row') && !target.closest('[data-hide]') && !target.closest('button')) {
    startWindowDrag();
  }
  const row = /** @type {HTMLElement|null} */ (target.closest('.task-row'));
  if (row && !row.classList.contains('input-row') && pageState.editingTaskId === null && !target.closest('input')) {
    drag = { row, startY: event.clientY, dragging: false };
    document.addEventListener('mousemove', onDragMove);
    document.addEventListener('mouseup', onDragEnd);
  }
}

/** Right-clicks: the web view's own menu in text fields only; the task menu on task rows. */
export function handleContextMenu(event) {
  const target = /** @type {Element} */ (event.target);
  if (target.closest('input, textarea')) return;
  event.preventDefault();
  const row = target.closest('.task-row');
  if (row && !row.classList.contains('input-row')) {
    pageState.contextMenu = { taskId: row.dataset.id, x: event.clientX, y: event.clientY };
    renderAll();
  }
}

/**
 * Keys in the two text fields: Enter and Escape. They are marked as handled, so that the
 * page's other keys (keyboard.js) leave them alone.
 */
export function handleKeyDown(event) {
  if (composing(event)) return;
  const target = /** @type {Element} */ (event.target);
  if (target.id === 'task-input') {
    if (event.key === 'Enter') {
      event.preventDefault();
      document.getElementById('fab')?.click(); // as a press of the round button
    } else if (event.key === 'Escape') {
      event.preventDefault(); // this Escape closed the row: it hides nothing
      pageState.inputActive = false;
      pageState.inputText = '';
      renderAll();
    }
  } else if (target.classList?.contains('edit-input')) {
    if (event.key === 'Enter') {
      event.preventDefault();
      finishEditing(true);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      finishEditing(false);
    }
  } else if (target.matches?.('[data-sync-field]') && event.key === 'Enter') {
    // As a press of the button the field leads to; Escape closes the dialog (keyboard.js).
    event.preventDefault();
    if (target.getAttribute('data-sync-field') === 'newList') startSync(); else findSyncLists();
  }
}

/** Typing in the new-task row or the sync dialog keeps the text in the state. */
export function handleInput(event) {
  const target = /** @type {HTMLInputElement} */ (event.target);
  if (target.id === 'task-input') pageState.inputText = target.value;
  else if (target.matches?.('[data-sync-field]')) setSyncField(target.getAttribute('data-sync-field') ?? '', target.value);
}

/** Leaving the edit field saves the edit. */
export function handleFocusOut(event) {
  if (event.target.classList?.contains('edit-input')) finishEditing(true);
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

/** Attaches the page's input handling; called once. */
export function installPageListeners() {
  const root = document.getElementById('app');
  root.addEventListener('click', handleClick);
  root.addEventListener('mousedown', handleMouseDown);
  root.addEventListener('contextmenu', handleContextMenu);
  root.addEventListener('keydown', handleKeyDown);
  root.addEventListener('focusout', handleFocusOut);
  root.addEventListener('input', handleInput);
  document.addEventListener('keydown', handleKey);
}
