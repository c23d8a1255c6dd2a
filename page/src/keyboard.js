// Every action without a pointer. Keys reach one listener on the document (handleKey, attached at
// start-up); inside a text field (the new-task row, the title editor) keys keep their text
// meaning and are left alone here.
// Lists, the tab bar, the week strip, the month grid and the picker keep one tab stop each
// (a roving tabindex), and focus moves with the arrows.
import { addMonths, dateOfDay, dayNumberOf, firstOfMonth, lastDayOfMonth, monthGrid } from './calendar.js';
import {
  closeMenus, closeSubmenus, deleteTaskUndoably, moveRow, openMainMenu, openNewTaskRow, openPicker, openTime, redoLast,
  selectDay, showTab, startEditing, toggleDone, undoLast,
} from './actions.js';
import { closeBackups } from './backups.js';
import { composing, currentPage, focusRow, focusSoon, inTextField, trapTab } from './focus.js';
import { hideWindow } from './host.js';
import { pickerFocusDay, renderAll } from './render.js';
import { closeRepeatDialog, repeatDialogKey } from './repeat_dialog.js';
import { closeReminderDialog, reminderDialogKey } from './reminder_dialog.js';
import { openSearch } from './search_view.js';
import { isSeries } from './repeat.js';
import { findLoadedTask, pageState, TABS } from './state.js';
import { askToStop, chooseSyncList, closeSync } from './sync.js';

const app = () => document.getElementById('app');

// --- Escape: one layer at a time ----------------------------------------------------------

/** Closes the topmost layer open, and returns focus where it came from; false when none was. */
export function closeOneLayer() {
  if (pageState.repeatDialog) {
    closeRepeatDialog();
    return true;
  }
  if (pageState.reminderDialog) {
    closeReminderDialog();
    return true;
  }
  if (pageState.keysOpen) {
    pageState.keysOpen = false;
    renderAll();
    return true;
  }
  if (pageState.backups) {
    closeBackups();
    focusSoon('[data-menu-btn]');
    return true;
  }
  if (pageState.syncDialog) {
    // The question whether to stop is a layer of its own.
    if (pageState.syncDialog.confirmStop && !pageState.syncDialog.busy) askToStop(false);
    else closeSync();
    return true;
  }
  if (pageState.picker) {
    const { taskId } = pageState.picker;
    pageState.picker = null;
    renderAll();
    focusRow(taskId);
    return true;
  }
  if (pageState.contextMenu) {
    const { taskId } = pageState.contextMenu;
    pageState.contextMenu = null;
    renderAll();
    focusRow(taskId);
    return true;
  }
  if (pageState.themeSubmenuOpen || pageState.shortcutsSubmenuOpen) {
    const which = pageState.themeSubmenuOpen ? 'theme-submenu' : 'shortcuts-submenu';
    closeSubmenus();
    document.querySelector(`[data-menu-action="${which}"]`)?.focus();
    return true;
  }
  if (pageState.menuOpen) {
    closeMenus();
    document.querySelector('[data-menu-btn]')?.focus();
    return true;
  }
  return false;
}

// --- Task rows ------------------------------------------------------------------------------

const rowsOfPage = () => [...(currentPage()?.querySelectorAll('.task-row:not(.input-row)') ?? [])];

async function rowKey(event, row) {
  const id = row.dataset.id;
  const rows = rowsOfPage();
  const at = rows.indexOf(row);
  const task = findLoadedTask(id);
  if ((event.key === 'ArrowUp' || event.key === 'ArrowDown') && event.altKey) {
    event.preventDefault();
    await moveRow(row, event.key === 'ArrowUp' ? -1 : 1);
    return focusRow(id);
  }
  switch (event.key) {
    case 'ArrowUp':
    case 'ArrowDown': {
      event.preventDefault();
      const next = rows[at + (event.key === 'ArrowUp' ? -1 : 1)];
      if (next) focusRow(next.dataset.id);
      return;
    }
    case 'Home':
    case 'End':
      event.preventDefault();
      return focusRow((event.key === 'Home' ? rows[0] : rows.at(-1))?.dataset.id);
    case ' ':
      event.preventDefault();
      if (row.classList.contains('inbox')) return openPicker(id);
      if (task) await toggleDone(task);
      return focusRow(id);
    case 'Enter':
    case 'F2':
      event.preventDefault();
      return startEditing(id);
    case 'Delete': {
      event.preventDefault();
      if (task && isSeries(task) && !task.completed) return openRowMenu(row, true); // which to delete
      const neighbour = rows[at + 1] ?? rows[at - 1];
      await deleteTaskUndoably(id);
      return focusRow(neighbour?.dataset.id);
    }
    case 't':
    case 'T':
      if (event.ctrlKey || event.altKey || event.metaKey) return;
      event.preventDefault();
      return openTime(id);
    case 'ContextMenu':
      event.preventDefault();
      return openRowMenu(row);
    case 'F10':
      if (!event.shiftKey) return;
      event.preventDefault();
      return openRowMenu(row);
    default:
  }
}

/**
 * The row's menu, at the row, with its first item focused; `deleting` opens it at the question
 * which part of a series to delete.
 */
function openRowMenu(row, deleting = false) {
  const rect = row.getBoundingClientRect();
  pageState.contextMenu = {
    taskId: row.dataset.id, x: Math.round(rect.left + 24), y: Math.round(rect.bottom), ...(deleting ? { deleting } : {}),
  };
  renderAll();
  focusSoon('[data-ctx-action]');
}

// --- Days -----------------------------------------------------------------------------------

const DAY_STEPS = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -7, ArrowDown: 7 };

/** The day `key` moves to from `day`: by a day or a week, or (PageUp, PageDown) by a month. */
function stepDay(day, key) {
  if (key in DAY_STEPS) return day + DAY_STEPS[key];
  if (key !== 'PageUp' && key !== 'PageDown') return null;
  const date = dateOfDay(day);
  const month = addMonths(date, key === 'PageUp' ? -1 : 1);
  return Math.min(dayNumberOf(month) + date.getDate() - 1, lastDayOfMonth(month));
}

async function dayKey(event, view, day) {
  const next = stepDay(day, event.key);
  if (next === null) return;
  event.preventDefault();
  await selectDay(view, next);
  focusSoon(view === 'week' ? `[data-week-day="${next}"]` : `[data-month-day="${next}"]`);
}

function pickerKey(event, day) {
  if (event.key === 'Tab') return trapTab(event, '.date-picker');
  const next = stepDay(day, event.key);
  if (next === null) return;
  event.preventDefault();
  const shown = firstOfMonth(pageState.picker.visibleMonth);
  if (!monthGrid(shown).includes(next) || event.key.startsWith('Page')) {
    pageState.picker.visibleMonth = firstOfMonth(dateOfDay(next));
  }
  pageState.picker.focusDay = next;
  renderAll();
  focusSoon(`[data-picker-day="${pickerFocusDay()}"]`);
}

/** The arrows move among the sync dialog's list choices, choosing as they go (a radio group). */
function syncChoiceKey(event, radio) {
  const step = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 }[event.key];
  if (!step) return;
  event.preventDefault();
  const radios = [...radio.parentElement.querySelectorAll('[role="radio"]')];
  const next = radios[(radios.indexOf(radio) + step + radios.length) % radios.length];
  chooseSyncList(next.hasAttribute('data-sync-choice-new') ? null : next.getAttribute('data-sync-choice'));
}

// --- Menus and tabs -------------------------------------------------------------------------

/** Up, Down, Home and End among a menu's items; Right opens a submenu, Left closes it. */
function menuKey(event, item) {
  const menu = item.closest('[role="menu"]');
  const items = [...menu.querySelectorAll('[role^="menuitem"]')];
  const at = items.indexOf(item);
  const to = { ArrowDown: (at + 1) % items.length, ArrowUp: (at - 1 + items.length) % items.length, Home: 0,
    End: items.length - 1 }[event.key];
  if (to !== undefined) {
    event.preventDefault();
    items[to].focus();
    return;
  }
  if (event.key === 'ArrowRight' && item.getAttribute('aria-haspopup')) {
    event.preventDefault();
    item.click();
    return;
  }
  if (event.key === 'ArrowLeft' && menu.matches('[data-menu-sub]')) {
    event.preventDefault();
    closeOneLayer();
    return;
  }
  if (item.tagName === 'LI' && (event.key === 'Enter' || event.key === ' ')) {
    event.preventDefault();
    item.click();
  }
}

function tabKey(event, tab) {
  const at = TABS.indexOf(tab.dataset.tab);
  const to = { ArrowRight: (at + 1) % TABS.length, ArrowLeft: (at - 1 + TABS.length) % TABS.length, Home: 0,
    End: TABS.length - 1 }[event.key];
  if (to === undefined) return;
  event.preventDefault();
  showTab(TABS[to]);
  app().querySelector(`[data-tab="${TABS[to]}"]`)?.focus();
}

// --- The one listener -----------------------------------------------------------------------

/** Keys wherever the focus is, after the text fields have had theirs. */
export async function handleKey(event) {
  if (composing(event) || event.defaultPrevented) return;
  const target = /** @type {Element} */ (event.target);
  const ctrl = event.ctrlKey && !event.altKey && !event.metaKey;
  const plain = !event.ctrlKey && !event.altKey && !event.metaKey;

  if (event.key === 'Escape') {
    event.preventDefault();
    if (!closeOneLayer() && !inTextField(target)) hideWindow();
    return;
  }
  if (pageState.repeatDialog) return repeatDialogKey(event);
  if (pageState.reminderDialog) return reminderDialogKey(event);
  if (pageState.syncDialog) {
    // Modal too, with fields: Tab stays inside it from them as well, and text keys type.
    if (event.key === 'Tab') trapTab(event, '[data-sync-dialog]');
    else if (target.matches('[data-sync-dialog] [role="radio"]')) syncChoiceKey(event, target);
    return;
  }
  // The search: Ctrl+F from anywhere outside a dialog, / where it types nothing.
  if (ctrl && event.key.toLowerCase() === 'f' && !pageState.backups) {
    event.preventDefault();
    return openSearch();
  }
  if (inTextField(target)) return;
  if (event.key === '/' && !event.ctrlKey && !event.altKey && !event.metaKey && !pageState.backups) {
    event.preventDefault();
    return openSearch();
  }
  if (pageState.backups) {
    // The dialog is modal: Tab stays inside it, and the planner's keys wait until it closes.
    if (event.key === 'Tab') trapTab(event, '[data-backups-dialog]');
    return;
  }
  if (ctrl && event.key.toLowerCase() === 'z') {
    event.preventDefault();
    return event.shiftKey ? redoLast() : undoLast();
  }
  if (ctrl && /^[1-4]$/.test(event.key)) {
    event.preventDefault();
    showTab(TABS[Number(event.key) - 1]);
    app().querySelector(`[data-tab="${pageState.tab}"]`)?.focus();
    return;
  }
  if ((plain || ctrl) && event.key.toLowerCase() === 'n' && !pageState.picker && !pageState.contextMenu) {
    event.preventDefault();
    openNewTaskRow(pageState.tab);
    return;
  }
  if ((event.key === 'F1' && plain) || event.key === '?') {
    event.preventDefault();
    pageState.keysOpen = !pageState.keysOpen;
    renderAll();
    if (pageState.keysOpen) focusSoon('.keys-overlay .keys-close');
    return;
  }
  if (pageState.keysOpen && event.key === 'Tab') return trapTab(event, '.keys-overlay');

  const menuItem = target.closest('[role^="menuitem"]');
  if (menuItem) return menuKey(event, menuItem);
  if (target.matches('[data-menu-btn]') && (event.key === 'ArrowDown' || event.key === 'ArrowUp')) {
    event.preventDefault();
    if (!pageState.menuOpen) openMainMenu();
    focusSoon('[data-menu-main] [role^="menuitem"]');
    return;
  }
  const pickerDay = target.closest('[data-picker-day]');
  if (pickerDay) return pickerKey(event, Number(pickerDay.dataset.pickerDay));
  if (pageState.picker && event.key === 'Tab') return trapTab(event, '.date-picker');
  const tab = target.closest('[role="tab"]');
  if (tab) return tabKey(event, tab);
  const row = target.closest('.task-row');
  if (row && target.matches('[data-row-focus]')) return rowKey(event, row);
  const weekDay = target.closest('[data-week-day]');
  if (weekDay) return dayKey(event, 'week', Number(weekDay.dataset.weekDay));
  const monthDay = target.closest('[data-month-day]');
  if (monthDay) return dayKey(event, 'month', Number(monthDay.dataset.monthDay));
  return undefined;
}
