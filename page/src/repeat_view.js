// The repeat dialog's markup, drawn from pageState.repeatDialog: kept apart from the dialog's
// actions (repeat_dialog.js), which redraw through render.js, so that render.js can draw it.
import { escapeHtml } from './format.js';
import { monthlyChoiceWords, monthlyOptions, ruleWords } from './repeat.js';
import { pageState, WEEKDAY_LONG, WEEKDAY_SHORT } from './state.js';

/** @typedef {import('./repeat.js').RepeatChoice} RepeatChoice */

/** The kinds, in the order the dialog lists them; 自定义 only for a rule the dialog does not offer. */
export const REPEAT_KINDS = [
  ['none', '不重复'], ['daily', '每天'], ['workdays', '工作日'], ['weekly', '每周'], ['monthly', '每月'],
  ['yearly', '每年'], ['custom', '自定义'],
];
const UNITS = { daily: '天', weekly: '周', monthly: '个月', yearly: '年' };
const ENDS = [['never', '永不'], ['until', '到某日'], ['count', '共几次']];

/** A monthly choice as one attribute value: "d17", "d-1" (the last day), "w3:3", "w-1:4". */
export const monthlyKey = (monthly) => ('monthDay' in monthly ? `d${monthly.monthDay}` : `w${monthly.n}:${monthly.weekday}`);

/** @param {string} key @returns {RepeatChoice['monthly']} */
export function monthlyOfKey(key) {
  if (key.startsWith('d')) return { monthDay: Number(key.slice(1)) };
  const [n, weekday] = key.slice(1).split(':').map(Number);
  return { n, weekday };
}

/** One radio of a group: the chosen one is the group's tab stop. */
const radio = (attr, label, checked) =>
  `<button class="sync-choice" role="radio" aria-checked="${checked}" tabindex="${checked ? 0 : -1}" ${attr}>${label}</button>`;

const group = (label, radios, extra = '') =>
  `<div class="repeat-group${extra}" role="radiogroup" aria-label="${label}">${radios.join('')}</div>`;

/** A field of the dialog, holding what was typed. */
const field = (name, label, value, extra = '') =>
  `<input class="sync-input repeat-input" type="text" data-repeat-field="${name}" aria-label="${label}" ` +
  `value="${escapeHtml(String(value))}"${extra}>`;

/** The settings of the chosen kind: how often, on which days. */
function kindSettings(dialog) {
  const { choice, day } = dialog;
  const kind = choice.kind;
  let html = '';
  if (kind in UNITS) {
    const interval = field('interval', `间隔几${UNITS[kind]}`, choice.interval, ' inputmode="numeric"');
    html += `<div class="repeat-row">每 ${interval} ${UNITS[kind]}</div>`;
  }
  if (kind === 'weekly') {
    const toggles = WEEKDAY_SHORT.map((short, w) => `<button class="repeat-weekday" aria-pressed="${choice.weekdays.includes(w)}" ` +
      `aria-label="${WEEKDAY_LONG[w]}" data-repeat-weekday="${w}">${short}</button>`);
    html += `<div class="repeat-weekdays" role="group" aria-label="星期几">${toggles.join('')}</div>`;
  } else if (kind === 'monthly') {
    const options = monthlyOptions(day);
    const chosen = monthlyKey(choice.monthly);
    // A rule's own day of the month stays listed when the task's day offers other ones.
    if (!options.some((o) => monthlyKey(o) === chosen)) options.unshift(choice.monthly);
    html += group('每月的哪一天', options.map((o) =>
      radio(`data-repeat-monthly="${monthlyKey(o)}"`, monthlyChoiceWords(o), monthlyKey(o) === chosen)));
  } else if (kind === 'yearly') {
    html += `<p class="backups-note" data-repeat-yearly>每年${choice.yearly.month}月${choice.yearly.monthDay}日</p>`;
  }
  return html;
}

/** When the repeating ends, with the field of the end chosen. */
function endSettings(choice) {
  let html = '<div class="repeat-label" aria-hidden="true">结束</div>' +
    group('结束', ENDS.map(([end, label]) => radio(`data-repeat-end="${end}"`, label, choice.end === end)), ' repeat-ends');
  if (choice.end === 'until') {
    html += `<div class="repeat-row">到 ${field('until', '结束日期', choice.until, ' placeholder="2027-01-31"')}</div>`;
  } else if (choice.end === 'count') {
    html += `<div class="repeat-row">共 ${field('count', '次数', choice.count, ' inputmode="numeric"')} 次</div>`;
  }
  return html;
}

/** The repeat dialog: the kinds, the chosen kind's settings, the end, and 确定 / 取消. */
export function repeatDialogMarkup() {
  const dialog = pageState.repeatDialog;
  if (!dialog) return '';
  const { choice } = dialog;
  const kinds = REPEAT_KINDS.filter(([kind]) => kind !== 'custom' || dialog.custom)
    .map(([kind, label]) => radio(`data-repeat-kind="${kind}"`, label, choice.kind === kind));
  const words = escapeHtml(ruleWords(dialog.rule ?? '', dialog.day));
  const custom = choice.kind === 'custom'
    ? `<p class="backups-note" data-repeat-custom>这个重复规则来自别的应用（${words}），` +
      '这里不能修改它的细节。不选别的方式，它就保持原样。</p>'
    : '';
  const settings = choice.kind === 'none' || choice.kind === 'custom' ? '' : kindSettings(dialog) + endSettings(choice);
  const error = dialog.error === null ? ''
    : `<p class="backups-note backups-error" role="alert" data-repeat-error>${escapeHtml(dialog.error)}</p>`;
  return '<div class="keys-overlay" role="dialog" aria-modal="true" aria-labelledby="repeat-title" data-repeat-dialog>' +
    '<div class="keys-card repeat-card">' +
    '<div class="keys-head"><div class="picker-title" id="repeat-title">重复</div>' +
    '<button class="keys-close" data-repeat-action="cancel" aria-label="关闭">×</button></div>' +
    group('重复方式', kinds, ' repeat-kinds') + custom + settings + error +
    '<div class="sync-actions"><button class="dialog-btn primary" data-repeat-action="ok">确定</button>' +
    '<button class="dialog-btn" data-repeat-action="cancel">取消</button></div></div></div>';
}
