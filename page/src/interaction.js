// Turns clicks, presses, right-clicks, drags, typing and focus changes into the page's verbs
// (actions.js). The page is redrawn whole, so every handler is delegated from #app and finds its
// target by the markup's classes and data- attributes. Keys outside the text fields are
// keyboard.js's.
import { addMonths, dayNumberOf, firstOfMonth } from './calendar.js';
import {
  closeMenus, deleteFromMenu, deleteSeriesUndoably, editorTyped, finishEditing, moveRowTo, moveToDay, moveToUndecided, openMainMenu,
  openPicker, openRepeat, openTime, restoreChosen, rowsOfList, runImport, selectDay, showBackups, showDefaultTime,
  showSync, showTab, startEditing, toggleDone, toggleSubmenu,
} from './actions.js';
import { closeBackups } from './backups.js';
import { exportICalendar, exportPlan } from './export.js';
import { composing, focusPageStart, focusRow } from './focus.js';
import {
  copyShortcutCommand, hideWindow, openCommunity, setShortcuts, setTheme, startWindowDrag, toggleAutostart,
} from './host.js';
import { addTypedTask, toggleQuickAdd } from './quick_add_step.js';
import { dropPartBeforeCaret, dropQuickWords, updateQuickChips } from './quick_add_view.js';
import { refresh } from './reload.js';
import { renderAll, updateAutostartCheck, updateQuickAddCheck } from './render.js';
import { clickRepeatDialog, setRepeatField } from './repeat_dialog.js';
import { clickReminderDialog, pickReminderTime, setReminderField } from './reminder_dialog.js';
import { dayOfCurrentTab, findLoadedTask, pageState } from './state.js';
import { chooseSyncList, closeSync, findSyncLists, runSyncAction, setSyncField, startSync } from './sync.js';

const PICKER_RANGE_MONTHS = 24;

const menuMain = () => document.querySelector('[data-menu-main]');
const menuSub = () => document.querySelector('[data-menu-sub]');
const menuShortcuts = () => document.querySelector('[data-menu-shortcuts]');

async function handleMenuAction(item) {
  switch (item.dataset.menuAction) {
    case 'theme-submenu':
      toggleSubmenu('theme');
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
    case 'quick-add':
      await toggleQuickAdd();
      updateQuickAddCheck();
      updateQuickChips(pageState.inputText); // an open row shows or drops its chips at once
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
    case 'reminder-time':
      showDefaultTime();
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
    const text = pageState.inputText;
    const day = dayOfCurrentTab();
    pageState.inputActive = false;
    pageState.inputText = '';
    renderAll();
    const added = await addTypedTask(text, day); // with what the chips say, if any
    await refresh();
    if (added) focusRow(added);
  }
}

/** The ordered click chain: the first rule whose target matches decides. */
export async function handleClick(event) {
  if (swallowClick) {
    swallowClick = false;
    return;
  }
  const target = /** @type {Element} */ (event.target);
  const hit = (selector) => target.closest(selector);
  if (pageState.repeatDialog) return clickRepeatDialog(target); // modal, over everything
  if (pageState.reminderDialog) return clickReminderDialog(target); // so is the time dialog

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
    } else if (action === 'notes' && record) {
      startEditing(record.taskId, 'notes');
    } else if (action === 'repeat' && record) {
      renderAll(); // the menu closes at once
      openRepeat(record.taskId);
    } else if (action === 'time' && record) {
      renderAll();
      openTime(record.taskId);
    } else if (action === 'undecide' && record) {
      renderAll();
      await moveToUndecided(record.taskId);
      focusPageStart();
    } else if (action === 'delete' && record) {
      await deleteFromMenu(record);
    } else if ((action === 'delete-once' || action === 'delete-series') && record) {
      renderAll();
      await deleteSeriesUndoably(record.taskId, action === 'delete-once' ? 'once' : 'series');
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
  const editorButton = hit('[data-edit-repeat], [data-edit-time]');
  if (editorButton) {
    const id = pageState.editingTaskId;
    if (!(await finishEditing(true))) return;
    if (id !== null && editorButton.hasAttribute('data-edit-time')) openTime(id);
    else if (id !== null) openRepeat(id);
    return;
  }
  const drop = hit('[data-quick-drop]');
  if (drop) {
    dropQuickWords(drop.dataset.quickDrop);
    updateQuickChips(pageState.inputText);
    document.getElementById('task-input')?.focus();
    return;
  }
  const row = hit('.task-row');
  if (pageState.editingTaskId !== null && row && row.dataset.id === pageState.editingTaskId) return;
  if (row && hit('[data-notes-mark]')) {
    startEditing(row.dataset.id, 'notes'); // the mark opens the notes
    return;
  }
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
    const { taskId, then } = pageState.picker;
    pageState.picker = null;
    renderAll(); // the picker closes at once; the list follows when the task has moved
    await moveToDay(taskId, Number(pickerDay.dataset.pickerDay));
    if (then === 'repeat') openRepeat(taskId);
    else if (then === 'time') openTime(taskId);
    else focusPageStart();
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

// --- Dragging a row to another place in its list ------------------------------------------

/** How far the pointer must move before a press on a row is a drag and not a click. */
const DRAG_THRESHOLD_PX = 6;
/** @type {{row: HTMLElement, startY: number, dragging: boolean} | null} */
let drag = null;
/** Set when a drag ended: the click that follows the release is not a click on the row. */
let swallowClick = false;
/** Set when the plan changed elsewhere during a drag: the lists reload once the row is let go. */
let reloadAfterDrag = false;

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
  const rows = rowsOfList(row);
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
  if (row && !row.classList.contains('input-row') && pageState.editingTaskId === null && !target.closest('input, textarea')) {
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
    } else if (event.key === 'Backspace' && dropPartBeforeCaret(/** @type {HTMLInputElement} */ (target))) {
      event.preventDefault(); // the words stay; what they were read as goes
    } else if (event.key === 'Escape') {
      event.preventDefault(); // this Escape closed the row: it hides nothing
      pageState.inputActive = false;
      pageState.inputText = '';
      renderAll();
    }
  } else if (target.matches?.('[data-quick-drop]') && event.key === 'Escape') {
    event.preventDefault(); // on a chip's ×, as in the row's field: the row closes
    pageState.inputActive = false;
    pageState.inputText = '';
    renderAll();
  } else if (target.matches?.('.edit-input, [data-edit-notes]')) {
    // Enter saves from the title; in the notes it starts a new line, and Ctrl+Enter saves.
    const notes = target.matches('[data-edit-notes]');
    if (event.key === 'Enter' && (!notes || event.ctrlKey)) {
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

/** Typing in the new-task row, the editor or a dialog keeps the text in the state. */
export function handleInput(event) {
  const target = /** @type {HTMLInputElement} */ (event.target);
  if (target.matches?.('.edit-input, [data-edit-notes]')) editorTyped(target);
  else if (target.id === 'task-input') {
    pageState.inputText = target.value;
    updateQuickChips(target.value);
  } else if (target.matches?.('[data-sync-field]')) setSyncField(target.getAttribute('data-sync-field') ?? '', target.value);
  else if (target.matches?.('[data-repeat-field]')) setRepeatField(target.getAttribute('data-repeat-field') ?? '', target.value);
  else if (target.matches?.('[data-reminder-field]')) setReminderField(target.value);
  else if (target.matches?.('[data-reminder-pick]')) pickReminderTime(target.value);
}

/** Leaving the editor saves the edit; moving among its two fields and its two buttons does not. */
export function handleFocusOut(event) {
  const editor = '.edit-input, [data-edit-notes], [data-edit-repeat], [data-edit-time]';
  if (!event.target.matches?.(editor)) return;
  const to = event.relatedTarget;
  if (to instanceof Element && to.matches(editor) && to.closest('.task-row') === event.target.closest('.task-row')) return;
  finishEditing(true);
}

/** Attaches the pointer, typing and focus handling to #app; called once. */
export function installPageListeners() {
  const root = document.getElementById('app');
  root.addEventListener('click', handleClick);
  root.addEventListener('mousedown', handleMouseDown);
  root.addEventListener('contextmenu', handleContextMenu);
  root.addEventListener('keydown', handleKeyDown);
  root.addEventListener('focusout', handleFocusOut);
  root.addEventListener('input', handleInput);
}
