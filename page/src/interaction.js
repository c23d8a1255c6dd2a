// Turns clicks, presses, right-clicks, keys and focus changes into state changes, store calls
// and redraws. The page is redrawn whole, so every handler is delegated from #app and finds its
// target by the markup's classes and data- attributes.
import { addMonths, dateOfDay, dayNumberOf, firstOfMonth, today } from './calendar.js';
import { exportPlan } from './export.js';
import {
  copyShortcutCommand, hideWindow, openCommunity, setShortcuts, setTheme, startWindowDrag, toggleAutostart,
} from './host.js';
import { refresh } from './reload.js';
import { editField, renderAll, renderTabChange, updateAutostartCheck } from './render.js';
import { findLoadedTask, pageState } from './state.js';
import { addTask, deleteTask, moveTaskToDay, renameTask, setTaskCompleted } from './store.js';

const PICKER_RANGE_MONTHS = 24;

const menuMain = () => document.querySelector('[data-menu-main]');
const menuSub = () => document.querySelector('[data-menu-sub]');
const menuShortcuts = () => document.querySelector('[data-menu-shortcuts]');

export function openMainMenu() {
  pageState.menuOpen = true;
  menuMain()?.classList.add('open');
}

export function closeMenus() {
  pageState.menuOpen = false;
  pageState.themeSubmenuOpen = false;
  pageState.shortcutsSubmenuOpen = false;
  menuMain()?.classList.remove('open');
  menuSub()?.classList.remove('open');
  menuShortcuts()?.classList.remove('open');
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
  if (save && text !== '') await renameTask(id, text);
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
    if (title !== '') await addTask(title, day);
    await refresh();
  }
}

/**
 * Selects a day of the week strip or the month grid; a day with tasks is scrolled to at the
 * next redraw.
 * @param {'week'|'month'} view @param {number} day
 */
function selectDay(view, day) {
  const density = view === 'week' ? pageState.weekDensity : pageState.monthDensity;
  if (view === 'week') pageState.weekSelectedDate = day; else pageState.monthSelectedDate = day;
  if ((density.get(day) ?? 0) > 0) pageState.pendingScrollToSelected = true;
}

/** The ordered click chain: the first rule whose target matches decides. */
export async function handleClick(event) {
  const target = /** @type {Element} */ (event.target);
  const hit = (selector) => target.closest(selector);

  if (hit('[data-menu-btn]')) {
    if (pageState.menuOpen) closeMenus(); else openMainMenu();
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
  const tab = hit('[data-tab]');
  if (tab) {
    if (tab.dataset.tab !== pageState.tab) {
      pageState.tab = tab.dataset.tab;
      pageState.inputActive = false;
      pageState.inputText = '';
      renderTabChange();
    }
    return;
  }
  const weekDay = hit('[data-week-day]');
  if (weekDay) {
    selectDay('week', Number(weekDay.dataset.weekDay));
    renderAll(); // the week's tasks are already loaded
    return;
  }
  const monthDay = hit('[data-month-day]');
  if (monthDay) {
    const day = Number(monthDay.dataset.monthDay);
    selectDay('month', day);
    const date = dateOfDay(day);
    const shown = pageState.visibleMonth;
    if (date.getMonth() !== shown.getMonth() || date.getFullYear() !== shown.getFullYear()) {
      pageState.visibleMonth = firstOfMonth(date);
      await refresh();
    } else {
      renderAll();
    }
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
      await deleteTask(record.taskId);
      await refresh();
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
      pageState.picker = { taskId: row.dataset.id, visibleMonth: firstOfMonth(new Date()) };
      renderAll();
    } else {
      const task = findLoadedTask(row.dataset.id);
      if (task) {
        await setTaskCompleted(task.id, !task.completed);
        await refresh();
      }
    }
    return;
  }
  const pickerDay = hit('[data-picker-day]');
  if (pickerDay) {
    if (!pageState.picker) return;
    const { taskId } = pageState.picker;
    await moveTaskToDay(taskId, Number(pickerDay.dataset.pickerDay));
    pageState.picker = null;
    await refresh();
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

/** Primary-button presses: keep an edit's focus for the add button, drag by the header. */
export function handleMouseDown(event) {
  if (event.button !== 0) return;
  const target = /** @type {Element} */ (event.target);
  if (target.closest('#fab') && pageState.editingTaskId !== null) {
    event.preventDefault(); // the following click saves the edit exactly once
  }
  if (target.closest('.title-row') && !target.closest('[data-hide]') && !target.closest('button')) {
    startWindowDrag();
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

// A key typed while an input method is composing (Chinese, say) belongs to the composition.
const composing = (event) => event.isComposing || event.keyCode === 229;

/** Keys: Escape closes the header menu; Enter and Escape in the two text fields. */
export function handleKeyDown(event) {
  if (composing(event)) return;
  if (event.key === 'Escape' && pageState.menuOpen) {
    event.preventDefault();
    closeMenus();
    return;
  }
  const target = /** @type {Element} */ (event.target);
  if (target.id === 'task-input') {
    if (event.key === 'Enter') {
      event.preventDefault();
      document.getElementById('fab')?.click(); // as a press of the round button
    } else if (event.key === 'Escape') {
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
  }
}

/** Typing in the new-task row keeps its text in the state; nothing is redrawn. */
export function handleInput(event) {
  const target = /** @type {HTMLInputElement} */ (event.target);
  if (target.id === 'task-input') pageState.inputText = target.value;
}

/** Leaving the edit field saves the edit. */
export function handleFocusOut(event) {
  if (event.target.classList?.contains('edit-input')) finishEditing(true);
}

/**
 * Shows Today with the new-task row open and focused, whatever was open before (a command
 * from outside the page: a global key, the command line, the launcher).
 */
export function openNewTaskRow() {
  closeMenus();
  Object.assign(pageState, { tab: 'today', picker: null, contextMenu: null, inputActive: true, inputText: '' });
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
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && pageState.menuOpen && !composing(event)) closeMenus();
  });
}
