// The time dialog of one task with a day (全天 or a time, and a reminder) and the dialog of the
// default reminder time: opening them, their clicks and keys, and the values they hand to the
// caller on 确定. The caller writes them; the dialogs only choose. Their markup is
// reminder_view.js's.
import { focusRow, radioStep, redrawDialog, trapTab } from './focus.js';
import { clockText, parseClock, savedValues } from './reminder.js';
import { remindOfKey } from './reminder_view.js';
import { renderAll } from './render.js';
import { pageState } from './state.js';

/**
 * The open dialog's state.
 * @typedef {object} ReminderDialog
 * @property {'task'|'default'} kind a task's time and reminder, or the default reminder time
 * @property {string|null} taskId
 * @property {string} title the task's title
 * @property {number|null} day the task's day
 * @property {{time: number|null, remind: number|null}} initial the task's columns as found
 * @property {import('./reminder.js').TimeChoice} choice
 * @property {string|null} error what is wrong with the choice, after 确定
 */

/** @type {((values: any) => void) | null} the caller's, while the dialog is open */
let onChosen = null;


/** Redraws, the focus kept on `selector` or the control that had it, else on the time field. */
const draw = (selector = null) => redrawDialog('reminder', renderAll, '[data-reminder-field]', selector);

/**
 * Opens the dialog for a task with a day, on its time and reminder; the time field has the
 * focus. A reminder the dialog does not list (another app's) is listed as it reads, and stays as
 * it is unless another one is chosen.
 * @param {import('./types.js').Task} task
 * @param {(values: {time: number|null, remind: number|null}) => void} onChoose called on 确定,
 *   only when the values differ from the task's; never on 取消 or Escape
 */
export function openReminderDialog(task, onChoose) {
  if (task.date === null) return; // a task without a day has no time
  const initial = { time: task.time ?? null, remind: task.remind ?? null };
  pageState.reminderDialog = {
    kind: 'task', taskId: task.id, title: task.title, day: task.date, initial,
    choice: { timed: initial.time !== null, text: initial.time === null ? '' : clockText(initial.time), remind: initial.remind },
    error: null,
  };
  onChosen = onChoose;
  draw('[data-reminder-field]');
}

/**
 * Opens the dialog of the default reminder time, on the time in use.
 * @param {(minutes: number) => void} onChoose called on 确定 with a changed time
 */
export function openDefaultTimeDialog(onChoose) {
  const text = clockText(pageState.reminderTime);
  pageState.reminderDialog = {
    kind: 'default', taskId: null, title: '', day: null, initial: { time: pageState.reminderTime, remind: null },
    choice: { timed: true, text, remind: null }, error: null,
  };
  onChosen = onChoose;
  draw('[data-reminder-field]');
}

/** Closes the dialog without choosing; the focus goes back to the task's row, or the menu button. */
export function closeReminderDialog() {
  const dialog = pageState.reminderDialog;
  pageState.reminderDialog = null;
  onChosen = null;
  renderAll();
  if (dialog?.kind === 'task') focusRow(dialog.taskId);
  else queueMicrotask(() => /** @type {HTMLElement|null} */ (document.querySelector('[data-menu-btn]'))?.focus());
}

/**
 * 确定: hands the values to the caller and closes, or shows what is wrong and keeps the dialog
 * open, the focus on the field. Values equal to the task's close it without a call.
 */
function confirm() {
  const dialog = pageState.reminderDialog;
  if (!dialog) return;
  const made = dialog.kind === 'task' ? savedValues(dialog.choice, dialog.initial) : parseClock(dialog.choice.text);
  if ('error' in made) {
    dialog.error = made.error;
    draw('[data-reminder-field]');
    return;
  }
  const chosen = onChosen;
  closeReminderDialog();
  if ('minutes' in made) {
    if (made.minutes !== dialog.initial.time) chosen?.(made.minutes);
  } else if (made.time !== dialog.initial.time || made.remind !== dialog.initial.remind) {
    chosen?.(made);
  }
}

/** Changes the choice, and redraws with the focus on `selector`. */
function change(update, selector) {
  const dialog = pageState.reminderDialog;
  if (!dialog) return;
  update(dialog.choice);
  dialog.error = null;
  draw(selector);
}

/**
 * Typing in the time field: kept as typed, read on 确定. Typing a time chooses 定时; the dialog is
 * redrawn only when that changes the reminders offered, or an error is shown.
 * @param {string} value
 */
export function setReminderField(value) {
  const dialog = pageState.reminderDialog;
  if (!dialog) return;
  dialog.choice.text = value;
  const timing = dialog.kind === 'task' && !dialog.choice.timed && value.trim() !== '';
  if (timing) dialog.choice.timed = true;
  if (timing || dialog.error !== null) {
    dialog.error = null;
    draw();
  }
}

/** A time picked from the list: into the field, as if typed, with 定时 chosen. @param {string} value */
export function pickReminderTime(value) {
  if (!pageState.reminderDialog || value === '') return;
  change((c) => {
    c.text = value;
    c.timed = true;
  }, '[data-reminder-pick]');
}

/** A click anywhere while the dialog is open: its controls, or around it (closes it). */
export function clickReminderDialog(target) {
  const hit = (selector) => target.closest(`[data-reminder-dialog] ${selector}`);
  const action = hit('[data-reminder-action]');
  const timed = hit('[data-reminder-timed]');
  const remind = hit('[data-reminder-remind]');
  if (action?.dataset.reminderAction === 'ok') {
    confirm();
  } else if (action) {
    closeReminderDialog();
  } else if (timed) {
    const on = timed.dataset.reminderTimed === 'yes';
    change((c) => { c.timed = on; }, `[data-reminder-timed="${on ? 'yes' : 'no'}"]`);
  } else if (remind) {
    const key = remind.dataset.reminderRemind;
    change((c) => { c.remind = remindOfKey(key); }, `[data-reminder-remind="${key}"]`);
  } else if (target.matches('[data-reminder-dialog]')) {
    closeReminderDialog();
  }
}

/**
 * Keys while the dialog is open (Escape closes it as a layer, in keyboard.js): Tab stays inside;
 * the arrows, Home and End choose within a radio group; Enter in the field or on a choice is
 * 确定; Space and Enter press a button; text keys type, and the list takes its own keys.
 * @param {KeyboardEvent} event
 */
export function reminderDialogKey(event) {
  const target = /** @type {Element} */ (event.target);
  if (event.key === 'Tab') return trapTab(event, '[data-reminder-dialog]');
  if (!target.closest?.('[data-reminder-dialog]')) return;
  if (target.matches('[data-reminder-field], [role="radio"]') && event.key === 'Enter') {
    event.preventDefault();
    confirm();
    return;
  }
  const step = target.matches('[role="radio"]') ? radioStep(event, target) : null;
  if (step) {
    event.preventDefault();
    clickReminderDialog(step);
    return;
  }
  // Pressed here rather than by the web view, so that a key makes exactly one click.
  if (target.matches('button') && (event.key === 'Enter' || event.key === ' ')) {
    event.preventDefault();
    /** @type {HTMLElement} */ (target).click();
  }
}
