// The markup of the time dialog (a task's time of day and reminder) and of the default reminder
// time's dialog, drawn from pageState.reminderDialog: kept apart from their actions
// (reminder_dialog.js), which redraw through render.js, so that render.js can draw them.
import { dateOfDay } from './calendar.js';
import { escapeHtml, monthDayLabel } from './format.js';
import { clockText, remindChoices, remindLabel } from './reminder.js';
import { pageState } from './state.js';

/** The times the list offers to pick from: every half hour of the day. */
const PICKED_TIMES = Array.from({ length: 48 }, (_, i) => clockText(i * 30));

/** One radio of a group: the chosen one is the group's tab stop. */
const radio = (attr, label, checked) =>
  `<button class="sync-choice" role="radio" aria-checked="${checked}" tabindex="${checked ? 0 : -1}" ${attr}>${label}</button>`;

const group = (label, radios, extra = '') =>
  `<div class="repeat-group${extra}" role="radiogroup" aria-label="${label}">${radios.join('')}</div>`;

/** A reminder value as an attribute value: "none" for no reminder, else its minutes. */
export const remindKey = (remind) => (remind === null ? 'none' : String(remind));

/** @param {string} key @returns {number|null} */
export const remindOfKey = (key) => (key === 'none' ? null : Number(key));

/** The typed field with its list of times to pick from; the list is only a way to fill the field. */
function timeField(text, label, describedBy) {
  const options = PICKED_TIMES.map((t) => `<option value="${t}"${t === text ? ' selected' : ''}>${t}</option>`).join('');
  return `<input class="sync-input repeat-input reminder-field" type="text" data-reminder-field aria-label="${label}" ` +
    `aria-describedby="${describedBy}" placeholder="14:30" inputmode="numeric" autocomplete="off" spellcheck="false" ` +
    `value="${escapeHtml(text)}">` +
    `<select class="reminder-pick" data-reminder-pick aria-label="从列表选择时间"><option value="">选择…</option>${options}</select>`;
}

const errorLine = (error) => (error === null ? ''
  : `<p class="backups-note backups-error" role="alert" id="reminder-error" data-reminder-error>${escapeHtml(error)}</p>`);

const actions = '<div class="sync-actions"><button class="dialog-btn primary" data-reminder-action="ok">确定</button>' +
  '<button class="dialog-btn" data-reminder-action="cancel">取消</button></div>';

const card = (title, body) =>
  '<div class="keys-overlay" role="dialog" aria-modal="true" aria-labelledby="reminder-title" data-reminder-dialog>' +
  '<div class="keys-card repeat-card reminder-card">' +
  `<div class="keys-head"><div class="picker-title" id="reminder-title">${title}</div>` +
  '<button class="keys-close" data-reminder-action="cancel" aria-label="关闭">×</button></div>' +
  `${body}${actions}</div></div>`;

/** The dialog of a task: which task, 全天 or a time, and the reminders that fit. */
function taskDialog(dialog) {
  const { choice } = dialog;
  const defaultTime = pageState.reminderTime;
  const task = `<p class="backups-note reminder-task" data-reminder-task>「${escapeHtml(dialog.title)}」· ` +
    `${monthDayLabel(dateOfDay(/** @type {number} */ (dialog.day)))}</p>`;
  const timed = group('时间', [
    radio('data-reminder-timed="no"', '全天', !choice.timed),
    radio('data-reminder-timed="yes"', '定时', choice.timed),
  ], ' reminder-timed');
  const time = `<div class="repeat-row reminder-time-row">${timed}` +
    `${timeField(choice.text, '时间，24 小时制，例如 14:30', dialog.error === null ? 'reminder-hint' : 'reminder-error')}</div>` +
    '<p class="backups-note reminder-hint" id="reminder-hint">输入 14:30 这样的 24 小时制时间，也可以从列表里选。</p>';
  const reminds = remindChoices(choice.timed, dialog.initial.remind).map((remind) => {
    const chosen = choice.timed ? choice.remind === remind : (choice.remind === null) === (remind === null);
    return radio(`data-reminder-remind="${remindKey(remind)}"`, remindLabel(remind, choice.timed, defaultTime), chosen);
  });
  const untimedNote = choice.timed ? ''
    : `<p class="backups-note" data-reminder-default-note>没有时间的任务在当天 ${clockText(defaultTime)} 提醒，` +
      '这个时间可以在菜单的「提醒时间…」里修改。</p>';
  return card('时间与提醒', task + time + errorLine(dialog.error) +
    '<div class="repeat-label" aria-hidden="true">提醒</div>' + group('提醒', reminds, ' reminder-reminds') + untimedNote);
}

/** The default reminder time's dialog: one time and what it is for. */
function defaultDialog(dialog) {
  const field = `<div class="repeat-row">${timeField(dialog.choice.text, '提醒时间，24 小时制，例如 09:00',
    dialog.error === null ? 'reminder-hint' : 'reminder-error')}</div>`;
  return card('提醒时间', '<p class="backups-note" id="reminder-hint">没有具体时间的任务，在当天的这个时间提醒。' +
    '写成 09:00 这样的 24 小时制时间。</p>' + field + errorLine(dialog.error));
}

/** The open dialog's markup; empty when none is open. */
export function reminderDialogMarkup() {
  const dialog = pageState.reminderDialog;
  if (!dialog) return '';
  return dialog.kind === 'task' ? taskDialog(dialog) : defaultDialog(dialog);
}
