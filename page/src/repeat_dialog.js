// The repeat dialog for one task with a day: opening it, its clicks and keys, and the rule it
// hands to the caller on 确定. The caller writes the task (as an undoable step); the dialog only
// chooses. Its markup is repeat_view.js's.
import { focusRow, radioStep, redrawDialog, trapTab } from './focus.js';
import { choiceOf, defaultChoice, ruleOf } from './repeat.js';
import { monthlyOfKey } from './repeat_view.js';
import { renderAll } from './render.js';
import { pageState } from './state.js';

/** @typedef {import('./repeat.js').RepeatChoice} RepeatChoice */

/**
 * The open dialog's state.
 * @typedef {object} RepeatDialog
 * @property {string} taskId
 * @property {number} day the task's occurrence day
 * @property {string|null} rule the task's rule as the dialog found it
 * @property {boolean} custom whether that rule is one the dialog does not offer (自定义)
 * @property {string|null} initial the rule the dialog's first choice stands for: 确定 with a
 *   choice that makes the same rule changes nothing
 * @property {Omit<RepeatChoice, 'kind'> & {kind: RepeatChoice['kind'] | 'custom'}} choice
 * @property {string|null} error what is wrong with the choice, after 确定
 */

/** @type {((rule: string|null) => void) | null} the caller's, while the dialog is open */
let onChosen = null;

const FIELDS = ['interval', 'until', 'count'];

/** Redraws, the focus kept on `selector` or the control that had it, else on the chosen kind. */
const draw = (selector = null) => redrawDialog('repeat', renderAll, '[data-repeat-kind][aria-checked="true"]', selector);

/**
 * Opens the dialog for a task with a day, on its current rule. A rule the dialog does not offer
 * shows as 自定义 and stays as it is unless another kind is chosen.
 * @param {import('./types.js').Task} task
 * @param {(rule: string|null) => void} onChoose called on 确定 with the new rule (null: 不重复),
 *   only when it differs from the task's; never on 取消 or Escape
 */
export function openRepeatDialog(task, onChoose) {
  const day = task.originalDate ?? task.date;
  if (day === null || day === undefined) return; // a task without a day has nothing to repeat from
  const rule = task.rule ?? null;
  const offered = choiceOf(rule, day);
  const made = offered ? ruleOf(offered, day) : null;
  pageState.repeatDialog = {
    taskId: task.id, day, rule, custom: offered === null,
    initial: made && 'rule' in made ? made.rule : rule,
    choice: offered ?? { ...defaultChoice(day), kind: 'custom' },
    error: null,
  };
  onChosen = onChoose;
  draw('[data-repeat-kind][aria-checked="true"]');
}

/** Closes the dialog without choosing; the focus goes back to the task's row. */
export function closeRepeatDialog() {
  const taskId = pageState.repeatDialog?.taskId;
  pageState.repeatDialog = null;
  onChosen = null;
  renderAll();
  focusRow(taskId);
}

/**
 * 确定: hands the chosen rule to the caller and closes, or shows what is wrong and keeps the
 * dialog open. 自定义, or a choice that makes the task's rule again, closes without a call: the
 * rule's text stays exactly as it was written.
 */
function confirm() {
  const dialog = pageState.repeatDialog;
  if (!dialog) return;
  if (dialog.choice.kind === 'custom') return closeRepeatDialog();
  const made = ruleOf(/** @type {RepeatChoice} */ (dialog.choice), dialog.day);
  if ('error' in made) {
    dialog.error = made.error;
    draw();
    return;
  }
  const chosen = onChosen;
  closeRepeatDialog();
  if (made.rule !== dialog.initial) chosen?.(made.rule);
}

/** Changes the choice, and redraws with the focus on `selector`. */
function change(update, selector) {
  const dialog = pageState.repeatDialog;
  if (!dialog) return;
  update(dialog.choice);
  dialog.error = null;
  draw(selector);
}

/** Typing in a field of the dialog: kept as typed, read on 确定. @param {string} name @param {string} value */
export function setRepeatField(name, value) {
  const choice = pageState.repeatDialog?.choice;
  if (choice && FIELDS.includes(name)) choice[name] = value;
}

/** A click anywhere while the dialog is open: its controls, or around it (closes it). */
export function clickRepeatDialog(target) {
  const hit = (selector) => target.closest(`[data-repeat-dialog] ${selector}`);
  const action = hit('[data-repeat-action]');
  const kind = hit('[data-repeat-kind]');
  const weekday = hit('[data-repeat-weekday]');
  const monthly = hit('[data-repeat-monthly]');
  const end = hit('[data-repeat-end]');
  if (action?.dataset.repeatAction === 'ok') {
    confirm();
  } else if (action) {
    closeRepeatDialog();
  } else if (kind) {
    change((c) => { c.kind = kind.dataset.repeatKind; }, `[data-repeat-kind="${kind.dataset.repeatKind}"]`);
  } else if (weekday) {
    const w = Number(weekday.dataset.repeatWeekday);
    change((c) => { c.weekdays = c.weekdays.includes(w) ? c.weekdays.filter((x) => x !== w) : [...c.weekdays, w]; },
      `[data-repeat-weekday="${w}"]`);
  } else if (monthly) {
    change((c) => { c.monthly = monthlyOfKey(monthly.dataset.repeatMonthly); },
      `[data-repeat-monthly="${monthly.dataset.repeatMonthly}"]`);
  } else if (end) {
    change((c) => { c.end = end.dataset.repeatEnd; }, `[data-repeat-end="${end.dataset.repeatEnd}"]`);
  } else if (target.matches('[data-repeat-dialog]')) {
    closeRepeatDialog();
  }
}

/**
 * Keys while the dialog is open (Escape closes it as a layer, in keyboard.js): Tab stays inside;
 * the arrows, Home and End choose within a radio group; Space and Enter press a button; Enter in
 * a field is 确定; text keys type.
 * @param {KeyboardEvent} event
 */
export function repeatDialogKey(event) {
  const target = /** @type {Element} */ (event.target);
  if (event.key === 'Tab') return trapTab(event, '[data-repeat-dialog]');
  if (!target.closest?.('[data-repeat-dialog]')) return;
  if (target.matches('[data-repeat-field]')) {
    if (event.key === 'Enter') {
      event.preventDefault();
      confirm();
    }
    return;
  }
  const step = target.matches('[role="radio"]') ? radioStep(event, target) : null;
  if (step) {
    event.preventDefault();
    clickRepeatDialog(step);
    return;
  }
  // Pressed here rather than by the web view, so that a key makes exactly one click.
  if (target.matches('button') && (event.key === 'Enter' || event.key === ' ')) {
    event.preventDefault();
    /** @type {HTMLElement} */ (target).click();
  }
}
