// Draws the whole page from pageState into #app. Every full redraw produces the whole markup;
// the pages' lists are written as pieces, so that a redraw replaces only the pieces that changed
// (see patch.js) and a long month stays cheap to redraw. The classes, ids and data- attributes
// here are what the style sheet and the input handling use.
import {
  carryOverDays, carryOverLabel, dateOfDay, dayNumberOf, firstOfMonth, isoWeekNumber, lastDayOfMonth, monthGrid,
  today, weekdayIndex, weekdayOfDay, weekStart,
} from './calendar.js';
import {
  findLoadedTask, pageState, TAB_LABELS, TABS, THEME_LABELS, THEME_NAMES, WEEKDAY_LONG, WEEKDAY_SHORT,
} from './state.js';
import { clockLabel, dateTimeLabel, escapeHtml, monthDayLabel } from './format.js';
import { NOTES_LIMIT, notesLength, notesPreview } from './notes.js';
import { always, notePieces, part, patchChildren } from './patch.js';
import { quickAddOn, quickChipsMarkup } from './quick_add_view.js';
import { isSeries, occurrenceDay, ruleWords } from './repeat.js';
import { repeatDialogMarkup } from './repeat_view.js';
import { clockText, reminderPhrase, reminderWords } from './reminder.js';
import { reminderDialogMarkup } from './reminder_view.js';

/** @typedef {import('./types.js').Task} Task */
/** @typedef {import('./types.js').SyncStatus} SyncStatus */

const PATHS = {
  menu: 'M3 18h18v-2H3v2zm0-5h18v-2H3v2zm0-7v2h18V6H3z',
  hide: 'M19 6.41 17.59 5 12 10.59 6.41 5 5 6.41 10.59 12 5 17.59 6.41 19 12 13.41 17.59 19 19 17.59 13.41 12z',
  add: 'M11 5h2v6h6v2h-6v6h-2v-6H5v-2h6z',
  save: 'M9 16.17L4.83 12 3.41 13.41 9 19 21 7l-1.41-1.42z',
  calendar: 'M19 4h-1V2h-2v2H8V2H6v2H5C3.89 4 3.01 4.9 3.01 6L3 20c0 1.1.89 2 2 2h14c1.1 0 2-.9 2-2V6c0-1.1-.9-2-2-2zm0 16H5V10h14v10zm0-12H5V6h14v2z',
  repeat: 'M7 7h10v3l4-4-4-4v3H5v6h2V7zm10 10H7v-3l-4 4 4 4v-3h12v-6h-2v4z',
  bell: 'M12 22c1.1 0 2-.9 2-2h-4c0 1.1.89 2 2 2zm6-6v-5c0-3.07-1.64-5.64-4.5-6.32V4c0-.83-.67-1.5-1.5-1.5s-1.5.67-1.5 1.5v.68C7.63 5.36 6 7.92 6 11v5l-2 2v1h16v-1l-2-2z',
  notes: 'M3 18h12v-2H3v2zM3 6v2h18V6H3zm0 7h18v-2H3v2z',
  clock: 'M11.99 2C6.47 2 2 6.48 2 12s4.47 10 9.99 10C17.52 22 22 17.52 22 12S17.52 2 11.99 2zM12 20c-4.42 0-8-3.58-8-8s3.58-8 8-8 8 3.58 8 8-3.58 8-8 8zm.5-13H11v6l5.25 3.15.75-1.23-4.5-2.67z',
  sync: 'M12 4V1L8 5l4 4V6c3.31 0 6 2.69 6 6 0 1.01-.25 1.97-.7 2.8l1.46 1.46C19.54 15.03 20 13.57 20 12c0-4.42-3.58-8-8-8zm0 14c-3.31 0-6-2.69-6-6 0-1.01.25-1.97.7-2.8L5.24 7.74C4.46 8.97 4 10.43 4 12c0 4.42 3.58 8 8 8v3l4-4-4-4v3z',
  syncOff: 'M10 6.35V4.26c-.8.21-1.55.54-2.23.96l1.46 1.46c.25-.12.5-.24.77-.33zm-7.14-.94 2.36 2.36C4.45 8.99 4 10.44 4 12c0 2.21.91 4.2 2.36 5.64L4 20h6v-6l-2.24 2.24C6.68 15.15 6 13.66 6 12c0-1 .25-1.94.68-2.77l8.08 8.08c-.25.13-.5.25-.77.34v2.09c.8-.21 1.55-.54 2.23-.96l2.36 2.36 1.27-1.27L4.14 4.14 2.86 5.41zM20 4h-6v6l2.24-2.24C17.32 8.85 18 10.34 18 12c0 1-.25 1.94-.68 2.77l1.46 1.46C19.55 15.01 20 13.56 20 12c0-2.21-.91-4.2-2.36-5.64L20 4z',
  syncProblem: 'M3 12c0 2.21.91 4.2 2.36 5.64L3 20h6v-6l-2.24 2.24C5.68 15.15 5 13.66 5 12c0-2.61 1.67-4.83 4-5.65V4.26C5.55 5.15 3 8.27 3 12zm8 5h2v-2h-2v2zM21 4h-6v6l2.24-2.24C18.32 8.85 19 10.34 19 12c0 2.61-1.67 4.83-4 5.65v2.09c3.45-.89 6-4.01 6-7.74 0-2.21-.91-4.2-2.36-5.64L21 4zm-10 9h2V7h-2v6z',
};

function icon(path, size, style = '') {
  const attr = style ? ` style="${style}"` : '';
  return `<svg width="${size}" height="${size}" viewBox="0 0 24 24"${attr}><path fill="currentColor" d="${path}"/></svg>`;
}

const app = () => document.getElementById('app');

// --- Pieces ------------------------------------------------------------------------------

function titleBlock() {
  let t1, t2;
  switch (pageState.tab) {
    case 'today': {
      const now = new Date();
      const open = pageState.tasksToday.filter((t) => !t.completed).length;
      t1 = monthDayLabel(now);
      t2 = `${WEEKDAY_LONG[weekdayIndex(now)]} · ${open}项待办`;
      break;
    }
    case 'week': {
      const selected = dateOfDay(pageState.weekSelectedDate);
      const monday = weekStart(selected);
      const sunday = dateOfDay(dayNumberOf(monday) + 6);
      t1 = `第${isoWeekNumber(selected)}周`;
      t2 = `${monthDayLabel(monday)}—${sunday.getDate()}日`;
      break;
    }
    case 'month':
      t1 = `${pageState.visibleMonth.getMonth() + 1}月`;
      t2 = `${pageState.visibleMonth.getFullYear()}`;
      break;
    default:
      t1 = '待定计划';
      t2 = '还没想好什么时候做';
  }
  return `<div class="t1">${t1}</div><div class="t2">${t2}</div>`;
}

/**
 * A task row. Its lead (the check box, or the calendar button of an undecided task) is what
 * the keyboard focuses; one row per page is in the tab order (`stop`).
 * @param {Task} task @param {boolean} inboxRow @param {boolean} stop
 */
function taskRow(task, inboxRow, stop) {
  const title = escapeHtml(task.title);
  const focus = ` data-row-focus tabindex="${stop ? 0 : -1}"`;
  const repeat = repeatWords(task);
  const when = reminderPhrase(task, pageState.reminderTime);
  const notes = task.notes ? '有备注' : null;
  const name = [title, when, repeat, notes].filter((part) => part !== null).join('，');
  const lead = inboxRow
    ? `<span class="cal-icon-btn" role="button" aria-label="为「${title}」安排日期"${focus}>${icon(PATHS.calendar, 16)}</span>`
    : `<span class="circle${task.completed ? ' done' : ''}" role="checkbox" aria-checked="${task.completed}" aria-label="${name}"${focus}>` +
      `${task.completed ? icon(PATHS.save, 12, 'margin:auto') : ''}</span>`;
  const editing = pageState.editingTaskId === task.id;
  const draft = pageState.editDraft ?? { title: task.title, notes: task.notes ?? '', problem: null };
  const body = editing ? editor(draft) : `<span class="title">${title}</span>`;
  const days = carryOverDays(task);
  const tag = days > 0 ? `<span class="carryover-tag">${carryOverLabel(days)}</span>` : '';
  const mark = repeat === null ? '' : repeatMark(repeat);
  return `<div class="task-row${inboxRow ? ' inbox' : ''}${editing ? ' editing' : ''}" role="listitem" data-id="${escapeHtml(task.id)}">` +
    `${lead}${timeMark(task)}${body}${editing ? '' : notesMark(task)}${reminderMark(task)}${mark}${tag}</div>`;
}

/**
 * The editor in a task's row: the title, its notes under it, and the rule and the time beside
 * the title (each saves the edit and opens its dialog; an undecided task gets its day first).
 * The notes come right after the title in the tab order, and are drawn on a line of their own.
 * @param {{title: string, notes: string, problem: string|null}} draft what is typed so far
 */
function editor(draft) {
  // The notes' text goes into the field after the redraw (renderAll), which also fits its height:
  // markup would lose a line break at its start.
  return `<input type="text" class="edit-input" aria-label="标题" value="${escapeHtml(draft.title)}">` +
    `<textarea class="edit-notes" data-edit-notes aria-label="备注" placeholder="备注" rows="${NOTES_ROWS.least}" ` +
    'spellcheck="false"></textarea>' +
    `<button class="edit-repeat" data-edit-repeat aria-label="重复…" title="重复…">${icon(PATHS.repeat, 15)}</button>` +
    `<button class="edit-repeat" data-edit-time aria-label="时间与提醒…" title="时间与提醒…">${icon(PATHS.clock, 15)}</button>` +
    `<div class="edit-notes-note${draft.problem ? ' problem' : ''}" data-notes-note${draft.problem ? ' role="alert"' : ''}>` +
    `${escapeHtml(draft.problem ?? notesCount(draft.notes))}</div>`;
}

const NOTES_ROWS = { least: 2, most: 8 };

/**
 * Makes the notes field as tall as its text, long lines wrapped, between two and eight lines;
 * past that it scrolls.
 * @param {HTMLTextAreaElement} field
 */
export function fitNotesField(field) {
  const lines = field.value.split('\n').length;
  field.rows = Math.min(Math.max(lines, NOTES_ROWS.least), NOTES_ROWS.most);
  while (field.rows < NOTES_ROWS.most && field.scrollHeight > field.clientHeight) field.rows += 1;
}

/** The characters typed against the limit, once they come near it; nothing before. */
export function notesCount(notes) {
  const length = notesLength(notes);
  return length > NOTES_LIMIT * 0.9 ? `${length} / ${NOTES_LIMIT}` : '';
}

/** The small mark of a task with notes, their start in its tooltip; a click opens them. */
function notesMark(task) {
  if (!task.notes) return '';
  return `<span class="notes-mark" role="img" aria-label="有备注" title="${escapeHtml(notesPreview(task.notes))}" ` +
    `data-notes-mark>${icon(PATHS.notes, 13)}</span>`;
}

/** A task's time before its title, "14:30"; nothing for a task without a time or a day. */
function timeMark(task) {
  if (task.date === null || task.time === null || task.time === undefined) return '';
  return `<span class="task-time" aria-hidden="true">${clockText(task.time)}</span>`;
}

/** The small bell of a task that will be reminded, saying when in its tooltip and name. */
function reminderMark(task) {
  const words = reminderWords(task, pageState.reminderTime);
  if (words === null) return '';
  return `<span class="reminder-mark" role="img" aria-label="${words}" title="${words}">${icon(PATHS.bell, 13)}</span>`;
}

/** A series' rule in words, as its mark and its name say it ("重复：每周一、三"); null for another task. */
function repeatWords(task) {
  if (!isSeries(task) || task.date === null) return null;
  return `重复：${escapeHtml(ruleWords(/** @type {string} */ (task.rule), occurrenceDay(task)))}`;
}

/** The small repeat mark of a series' row, its rule in its tooltip and name. @param {string} words escaped */
function repeatMark(words) {
  return `<span class="repeat-mark" role="img" aria-label="${words}" title="${words}">${icon(PATHS.repeat, 13)}</span>`;
}

/**
 * A day's coming occurrences of series, set apart below its tasks: read-only rows, so that the
 * week and the month show what is coming.
 * @param {Task[]} series @param {string} header the day as its section names it
 */
function occurrenceRows(series, header) {
  const rows = series.map((task) => {
    const words = escapeHtml(ruleWords(/** @type {string} */ (task.rule), occurrenceDay(task)));
    const time = task.time === null || task.time === undefined ? '' : `<span class="task-time">${clockText(task.time)}</span>`;
    return `<div class="occurrence-row" role="listitem" title="重复：${words}">${icon(PATHS.repeat, 13)}` +
      `${time}<span class="title">${escapeHtml(task.title)}</span><span class="occurrence-note">${words}</span></div>`;
  });
  // One item of the day's list, itself a list: a screen reader says where the coming ones begin.
  return `<div class="occurrence-list" role="listitem"><div role="list" aria-label="${header} 将重复的任务">${rows.join('')}</div></div>`;
}

function inputRow() {
  return '<div class="task-row input-row" role="listitem"><span class="circle dashed"></span>' +
    `<input id="task-input" type="text" placeholder="输入新任务…" value="${escapeHtml(pageState.inputText)}">` +
    `${quickChipsMarkup(pageState.inputText)}</div>`;
}

const EMPTY_HINTS = {
  today: '今天还没有任务',
  week: '本周还没有任务',
  month: '本月还没有任务',
  inbox: '没想好时间的事先放这里',
};

const emptyList = (tab) => part('<div class="list">', [`<div class="empty">${EMPTY_HINTS[tab]}</div>`], '</div>');

const LIST_LABELS = { today: '今天的任务', inbox: '待定的任务' };

/** The task of a page's list that holds the page's tab stop: the one last focused, else the first. */
function rowStop(tab, tasks) {
  const id = pageState.rowStops.get(tab);
  return tasks.some((t) => t.id === id) ? id : tasks[0]?.id;
}

function flatList(tasks, tab, inboxRows) {
  const showInput = pageState.inputActive && pageState.tab === tab;
  if (tasks.length === 0 && !showInput) return emptyList(tab);
  const stop = rowStop(tab, tasks);
  const rows = tasks.map((t) => taskRow(t, inboxRows, t.id === stop));
  if (showInput) rows.push(inputRow());
  return part(`<div class="list" role="list" aria-label="${LIST_LABELS[tab]}">`, rows, '</div>');
}

/**
 * @param {Task[]} tasks @param {string} tab @param {number} selectedDay
 * @param {Map<number, Task[]>} coming the coming occurrences of series, by day
 */
function groupedList(tasks, tab, selectedDay, coming) {
  const showInput = pageState.inputActive && pageState.tab === tab;
  /** @type {Map<number, Task[]>} */
  const groups = new Map();
  for (const task of tasks) {
    if (task.date === null) continue;
    if (!groups.has(task.date)) groups.set(task.date, []);
    groups.get(task.date).push(task);
  }
  if (showInput && !groups.has(selectedDay)) groups.set(selectedDay, []);
  for (const day of coming.keys()) if (!groups.has(day)) groups.set(day, []);
  if (groups.size === 0) return emptyList(tab);

  const todayDay = today();
  const days = [...groups.keys()].sort((a, b) => a - b);
  const stop = rowStop(tab, days.flatMap((day) => groups.get(day)));
  const sections = days.map((day) => {
    const date = dateOfDay(day);
    const header = day === todayDay ? `${monthDayLabel(date)} · 今天` : `${monthDayLabel(date)} ${WEEKDAY_LONG[weekdayOfDay(day)]}`;
    const rows = groups.get(day).map((t) => taskRow(t, false, t.id === stop));
    if (showInput && day === selectedDay) rows.push(inputRow());
    const later = coming.get(day);
    if (later) rows.push(occurrenceRows(later, header));
    return part(`<section class="day-section${day === todayDay ? ' today' : ''}" role="list" aria-label="${header}" data-day-section="${day}">`,
      [`<div class="day-header" aria-hidden="true">${header}</div>`, ...rows], '</section>');
  });
  return part('<div class="grouped-list">', sections, '</div>');
}

function weekStrip() {
  const monday = dayNumberOf(weekStart(dateOfDay(pageState.weekSelectedDate)));
  const todayDay = today();
  const days = Array.from({ length: 7 }, (_, i) => {
    const day = monday + i;
    const inner = `day-inner${day === pageState.weekSelectedDate ? ' sel' : ''}${day === todayDay ? ' today' : ''}`;
    const dot = (pageState.weekDensity.get(day) ?? 0) > 0 ? 'dot on' : 'dot';
    const selected = day === pageState.weekSelectedDate;
    const repeats = pageState.weekOccurrences.has(day);
    return `<button class="day-wrap" data-week-day="${day}" aria-label="${weekDayLabel(day, i)}${repeats ? REPEATS_NOTE : ''}" ` +
      `aria-pressed="${selected}" tabindex="${selected ? 0 : -1}"><div class="wd-label">${WEEKDAY_SHORT[i]}</div>` +
      `<div class="${inner}"><div class="dn">${dateOfDay(day).getDate()}</div><div class="marks"><div class="${dot}"></div>` +
      `${repeats ? '<div class="rmark"></div>' : ''}</div></div></button>`;
  });
  return `<div class="week-strip">${days.join('')}</div>`;
}

/** What a day's name adds when a series comes on it. */
const REPEATS_NOTE = '，有重复任务';

/** A day as a screen reader says it: 12月30日 周一, and 今天 where it is. */
function dayLabel(day) {
  const date = dateOfDay(day);
  return `${monthDayLabel(date)} ${WEEKDAY_LONG[weekdayOfDay(day)]}${day === today() ? '，今天' : ''}`;
}

/** A week strip button's name: the weekday and date it shows (一 30), so that speech input can say
 * what is seen, then the day in full: 一 30，12月30日 周一，今天. */
function weekDayLabel(day, index) {
  return `${WEEKDAY_SHORT[index]} ${dateOfDay(day).getDate()}，${dayLabel(day)}`;
}

function monthNav(month, attr, id = '') {
  return `<div class="month-nav"><button class="mnav" ${attr}="-1" aria-label="上个月">‹</button>` +
    `<span${id ? ` id="${id}"` : ''}>${month.getFullYear()}年${month.getMonth() + 1}月</span>` +
    `<button class="mnav" ${attr}="1" aria-label="下个月">›</button></div>`;
}

function weekdayRow() {
  return `<div class="wd-row" aria-hidden="true">${WEEKDAY_SHORT.map((d) => `<div class="wd-h">${d}</div>`).join('')}</div>`;
}

function monthView() {
  const month = pageState.visibleMonth;
  const todayDay = today();
  const cells = monthGrid(month).map((day) => {
    const date = dateOfDay(day);
    const inMonth = date.getMonth() === month.getMonth() && date.getFullYear() === month.getFullYear();
    let cls = 'cell';
    if (!inMonth) cls += ' out';
    if (day === pageState.monthSelectedDate) cls += ' sel';
    if (day === todayDay) cls += ' today';
    const dot = inMonth && (pageState.monthDensity.get(day) ?? 0) > 0 ? 'mdot on' : 'mdot';
    const selected = day === pageState.monthSelectedDate;
    const repeats = inMonth && pageState.monthOccurrences.has(day);
    return `<button class="${cls}" data-month-day="${day}" aria-label="${dayLabel(day)}${repeats ? REPEATS_NOTE : ''}" ` +
      `aria-pressed="${selected}" tabindex="${selected ? 0 : -1}"><div class="cell-inner"><span>${date.getDate()}</span>` +
      `<span class="marks"><i class="${dot}"></i>${repeats ? '<i class="rmark"></i>' : ''}</span></div></button>`;
  });
  return [monthNav(month, 'data-mdelta'), weekdayRow(), part('<div class="month-grid">', cells, '</div>')];
}

/** The coming occurrences of the shown month's own days (the grid also shows its neighbours'). */
function monthOnly(coming) {
  const first = dayNumberOf(pageState.visibleMonth);
  const last = lastDayOfMonth(pageState.visibleMonth);
  return new Map([...coming].filter(([day]) => day >= first && day <= last));
}

/**
 * Each page's pieces as last drawn. Only the current tab's page is drawn anew on a redraw: the
 * pages beside it keep what they showed, so that a change to a long month, or the first draw,
 * costs no markup, no layout and no paint for pages no one sees. A page is drawn anew when its
 * tab is shown (renderTabChange), before it slides in.
 * @type {Map<string, import('./patch.js').Piece[]>}
 */
const pagePieces = new Map();

/** The pieces of a page as this redraw draws it: anew for the current tab, else as last drawn. */
function pageBody(tab) {
  if (tab !== pageState.tab) return pagePieces.get(tab) ?? [];
  const pieces = pageContent(tab);
  pagePieces.set(tab, pieces);
  return pieces;
}

/** A page's content: one piece per child of its section. */
function pageContent(tab) {
  switch (tab) {
    case 'today':
      return [flatList(pageState.tasksToday, 'today', false)];
    case 'week':
      return [weekStrip(), groupedList(pageState.weekTasks, 'week', pageState.weekSelectedDate, pageState.weekOccurrences)];
    case 'month':
      return [...monthView(), groupedList(pageState.monthTasks, 'month', pageState.monthSelectedDate, monthOnly(pageState.monthOccurrences))];
    default:
      return [flatList(pageState.inbox, 'inbox', true)];
  }
}

/** The picker's day that holds the focus: the one moved to, else today when shown, else the 1st. */
export function pickerFocusDay() {
  const { picker } = pageState;
  const grid = monthGrid(firstOfMonth(picker.visibleMonth));
  if (picker.focusDay !== undefined && grid.includes(picker.focusDay)) return picker.focusDay;
  return grid.includes(today()) ? today() : dayNumberOf(firstOfMonth(picker.visibleMonth));
}

/** The date picker: a modal dialog whose days are a grid of six weeks. */
function datePicker() {
  const month = firstOfMonth(pageState.picker.visibleMonth);
  const todayDay = today();
  const focusDay = pickerFocusDay();
  const cells = monthGrid(month).map((day) => {
    const date = dateOfDay(day);
    let cls = 'cell';
    if (date.getMonth() !== month.getMonth() || date.getFullYear() !== month.getFullYear()) cls += ' out';
    if (day === todayDay) cls += ' today';
    return `<button class="${cls}" role="gridcell" data-picker-day="${day}" aria-label="${dayLabel(day)}" ` +
      `tabindex="${day === focusDay ? 0 : -1}"><div class="cell-inner"><span>${date.getDate()}</span></div></button>`;
  });
  const weeks = Array.from({ length: 6 }, (_, w) => `<div class="picker-week" role="row">${cells.slice(w * 7, w * 7 + 7).join('')}</div>`);
  return '<div class="date-picker-overlay" data-picker-dismiss><div class="date-picker" role="dialog" aria-modal="true" aria-labelledby="picker-title">' +
    '<div class="picker-title" id="picker-title">移动到…</div>' + monthNav(month, 'data-picker-delta', 'picker-month') + weekdayRow() +
    `<div class="month-grid" role="grid" aria-labelledby="picker-month">${weeks.join('')}</div></div></div>`;
}

/** The row's menu; for a series being deleted, the question which part of it goes. */
function contextMenu() {
  const { x, y, deleting, taskId } = pageState.contextMenu;
  const task = findLoadedTask(taskId);
  // Only an open task of a day that does not repeat can go to 待定: a series needs its day.
  const undecidable = task !== undefined && task.date !== null && !task.completed && !isSeries(task);
  const item = (action, label, danger = false) =>
    `<li${danger ? ' class="danger"' : ''} role="menuitem" tabindex="-1" data-ctx-action="${action}">${label}</li>`;
  const items = deleting
    ? item('delete-once', '只删除这一次', true) + item('delete-series', '删除整个系列', true)
    : item('edit', '编辑') + item('repeat', '重复…') + item('time', '时间与提醒…') +
      item('notes', task?.notes ? '编辑备注' : '添加备注') +
      (undecidable ? item('undecide', '移到待定') : '') + item('delete', '删除', true);
  return ['<div class="context-menu-overlay" data-ctx-dismiss></div>',
    `<ul class="context-menu" role="menu" aria-label="${deleting ? '删除重复任务' : '任务'}" style="left:${x}px; top:${y}px;">${items}</ul>`];
}

const SHORTCUT_LABELS = { toggle: '显示 / 隐藏', 'new-task': '新建任务' };

/** One shortcut's line: what it does, its chord and what became of it. */
export function shortcutStatusLine(shortcut) {
  const label = SHORTCUT_LABELS[shortcut.id] ?? shortcut.id;
  const keys = shortcut.keys ?? '';
  switch (shortcut.state) {
    case 'bound': return `${label}：${shortcut.trigger || keys}`;
    case 'pending': return `${label}：${keys}（等待系统确认）`;
    case 'taken': return `${label}：${keys} 已被其他程序占用`;
    case 'refused': return `${label}：系统没有同意 ${keys}`;
    case 'off': return `${label}：已关闭`;
    default: return `${label}：本桌面不能直接绑定，请用下面的命令`;
  }
}

/** The global shortcuts' submenu content: the state, the choices, and the commands to copy. */
function shortcutsMenuContent() {
  const state = pageState.shortcuts;
  if (!state) return '<div class="menu-note">正在读取…</div>';
  const tick = (on) => (on ? '✓' : '');
  const lines = state.shortcuts.map((s) =>
    `<div class="menu-note" data-shortcut-status="${escapeHtml(s.id)}">${escapeHtml(shortcutStatusLine(s))}</div>`).join('');
  const choices = [...state.presets.map((p) => [p.id, `${p.toggle} / ${p.newTask}`]), ['off', '关闭']]
    .map(([id, label]) =>
      `<button class="menu-item" data-menu-action="set-shortcuts" data-choice="${escapeHtml(id)}">` +
      `<span class="menu-label">${escapeHtml(label)}</span><span class="check">${tick(id === state.choice)}</span></button>`).join('');
  const commands = state.shortcuts.map((s) =>
    `<div class="menu-command"><code>${escapeHtml(s.command)}</code>` +
    `<button class="copy-btn" data-menu-action="copy-command" data-shortcut="${escapeHtml(s.id)}">复制</button></div>`).join('');
  return `${lines}<div class="menu-sep"></div>${choices}<div class="menu-sep"></div>` +
    `<div class="menu-note">也可以在系统的键盘设置里绑定：</div>${commands}`;
}

/** The header menu and its two submenus: three elements. */
function headerMenus() {
  const tick = (on) => (on ? '✓' : '');
  const open = (flag) => (flag ? ' open' : '');
  const themes = THEME_NAMES.map((name) =>
    `<button class="menu-item" role="menuitemradio" aria-checked="${name === pageState.theme}" tabindex="-1" ` +
    `data-menu-action="set-theme" data-theme="${name}">` +
    `<span class="theme-dot theme-dot-${name}"></span><span class="menu-label">${THEME_LABELS[name]}</span>` +
    `<span class="check" aria-hidden="true">${tick(name === pageState.theme)}</span></button>`).join('');
  const item = (action, label, extra = '') =>
    `<button class="menu-item" role="menuitem" tabindex="-1" data-menu-action="${action}"${extra}>${label}</button>`;
  const chevron = '<span class="chevron" aria-hidden="true">›</span>';
  return [`<div class="header-menu${open(pageState.menuOpen)}" role="menu" aria-label="菜单" id="header-menu" data-menu-main>` +
    item('theme-submenu', `<span class="menu-label">主题</span>${chevron}`, ' aria-haspopup="menu"') +
    `<button class="menu-item" role="menuitemcheckbox" aria-checked="${pageState.autostartOn}" tabindex="-1" data-menu-action="autostart">` +
    `<span class="menu-label">开机自启动</span><span class="check" aria-hidden="true">${tick(pageState.autostartOn)}</span></button>` +
    `<button class="menu-item" role="menuitemcheckbox" aria-checked="${quickAddOn()}" tabindex="-1" data-menu-action="quick-add">` +
    `<span class="menu-label">识别日期和时间</span><span class="check" aria-hidden="true">${tick(quickAddOn())}</span></button>` +
    item('shortcuts-submenu', `<span class="menu-label">全局快捷键</span>${chevron}`, ' aria-haspopup="dialog"') +
    item('reminder-time', '<span class="menu-label">提醒时间…</span>' +
      `<span class="menu-hint">${clockText(pageState.reminderTime)}</span>`) +
    item('export', '<span class="menu-label">导出计划</span>') +
    item('export-ics', '<span class="menu-label">导出为 iCalendar…</span>') +
    item('import', '<span class="menu-label">导入…</span>') +
    item('backups', '<span class="menu-label">备份与恢复…</span>' + (pageState.backupError === null ? ''
      : `<span class="menu-warn" title="${escapeHtml(`上次备份失败：${pageState.backupError}`)}">备份失败</span>`)) +
    item('sync', '<span class="menu-label">同步…</span>') +
    '<div class="menu-sep" role="separator"></div>' +
    '<button class="menu-item menu-item-cta" role="menuitem" tabindex="-1" data-menu-action="community">和 1000+ 小伙伴一起发现好用的免费工具</button>' +
    '</div>',
  `<div class="header-menu theme-submenu${open(pageState.themeSubmenuOpen)}" role="menu" aria-label="主题" data-menu-sub>${themes}</div>`,
  `<div class="header-menu shortcuts-submenu${open(pageState.shortcutsSubmenuOpen)}" role="dialog" aria-label="全局快捷键" data-menu-shortcuts>${shortcutsMenuContent()}</div>`];
}

function fab() {
  const saving = pageState.inputActive || pageState.editingTaskId !== null;
  return `<button class="fab" id="fab" aria-label="${saving ? '保存' : '添加'}">${icon(saving ? PATHS.save : PATHS.add, 18)}</button>`;
}

// --- Redraws -----------------------------------------------------------------------------

const pagerOpen = (index) => `<div class="pager" style="transform: translateX(${-index * 25}%);">`;
const pageOpen = (tab) =>
  `<section class="page" role="tabpanel" id="panel-${tab}" aria-labelledby="tab-${tab}" data-page="${tab}">`;

/** The mount element's markup, one piece per child; only the pager's pages are patched. */
function frame() {
  const index = TABS.indexOf(pageState.tab);
  const tabs = TABS.map((tab) => {
    const on = tab === pageState.tab;
    return `<button class="tab${on ? ' sel' : ''}" role="tab" id="tab-${tab}" aria-selected="${on}" aria-controls="panel-${tab}" ` +
      `tabindex="${on ? 0 : -1}" data-tab="${tab}"><span>${TAB_LABELS[tab]}</span></button>`;
  }).join('');
  const pages = TABS.map((tab) => part(pageOpen(tab), pageBody(tab), '</section>'));
  // Everything outside the pages is drawn anew each time: it is small, and the titles, the tab
  // bar and the menus are changed in place between redraws.
  return [
    always(`<header class="title-row"><div class="titles" id="titles">${titleBlock()}</div>` +
      syncIndicator() +
      `<button class="menu-btn" data-menu-btn aria-label="菜单" aria-haspopup="menu" aria-controls="header-menu" aria-expanded="${pageState.menuOpen}">${icon(PATHS.menu, 16)}</button>` +
      `<button class="hide-btn" data-hide aria-label="隐藏">${icon(PATHS.hide, 14)}</button></header>`),
    always(`<nav class="tabs" role="tablist" aria-label="视图">${tabs}<i class="tab-underline" aria-hidden="true" style="transform: translateX(${index * 100}%);"></i></nav>`),
    part('<main class="content-viewport">', [part(pagerOpen(index), pages, '</div>')], '</main>'),
    always(fab()),
    ...(pageState.picker ? [always(datePicker())] : []),
    ...(pageState.contextMenu ? contextMenu().map(always) : []),
    ...headerMenus().map(always),
    ...(pageState.backups ? [always(backupsDialog())] : []),
    ...(pageState.syncDialog ? [always(syncDialog())] : []),
    ...(pageState.repeatDialog ? [always(repeatDialogMarkup())] : []),
    ...(pageState.reminderDialog ? [always(reminderDialogMarkup())] : []),
    ...(pageState.keysOpen ? [always(keysOverlay())] : []),
  ];
}

const KEYS = [
  ['Ctrl+1 … 4', '切换到今日、周、月、待定'], ['← →', '在标签之间移动'],
  ['↑ ↓', '在任务之间移动'], ['空格', '完成或重新打开（待定任务：安排日期）'], ['Enter 或 F2', '编辑标题'],
  ['Tab / Shift+Tab', '编辑时在标题和备注之间移动'], ['Ctrl+Enter', '编辑时保存标题和备注（备注里 Enter 换行）'],
  ['Delete', '删除（可以撤销）'], ['Alt+↑ ↓', '调整顺序'], ['T', '时间与提醒'], ['Shift+F10 或菜单键', '打开任务菜单'],
  ['N 或 Ctrl+N', '新建任务'], ['Ctrl+F 或 /', '搜索整个计划'], ['Ctrl+Z / Ctrl+Shift+Z', '撤销 / 重做'],
  ['方向键、PageUp、PageDown', '在周、月和日期选择里换日子、换月'],
  ['Esc', '关闭一层；什么都没开着时隐藏面板'], ['F1 或 ?', '显示或关闭这张表'],
];

/** The overlay that lists the keys: a modal dialog. */
function keysOverlay() {
  const rows = KEYS.map(([keys, what]) => `<tr><th scope="row"><kbd>${escapeHtml(keys)}</kbd></th><td>${what}</td></tr>`).join('');
  return '<div class="keys-overlay" role="dialog" aria-modal="true" aria-labelledby="keys-title"><div class="keys-card">' +
    '<div class="keys-head"><div class="picker-title" id="keys-title">键盘操作</div>' +
    '<button class="keys-close" data-keys-close aria-label="关闭">×</button></div>' +
    `<table class="keys-table">${rows}</table></div></div>`;
}

const BACKUP_KIND_LABELS = { daily: '每日', import: '导入前', restore: '恢复前' };

/** The backups, newest first, each with what it holds and a button that restores it. */
function backupsDialog() {
  const rows = pageState.backups.map((b) => {
    const when = dateTimeLabel(b.time);
    const restore = b.damaged
      ? '<span class="backup-damaged">已损坏</span>'
      : `<button class="backup-restore" data-restore="${escapeHtml(b.name)}" aria-label="恢复 ${when} 的备份">恢复</button>`;
    return `<li class="backup-row"><span class="backup-when">${when}</span>` +
      `<span class="backup-kind">${BACKUP_KIND_LABELS[b.kind] ?? ''}</span>` +
      `<span class="backup-count">${b.damaged ? '' : `${b.tasks} 项`}</span>${restore}</li>`;
  }).join('');
  const error = pageState.backupError === null ? ''
    : `<p class="backups-note backups-error">上次备份失败：${escapeHtml(pageState.backupError)}</p>`;
  return '<div class="keys-overlay" role="dialog" aria-modal="true" aria-labelledby="backups-title" data-backups-dialog><div class="keys-card">' +
    '<div class="keys-head"><div class="picker-title" id="backups-title">备份与恢复</div>' +
    '<button class="keys-close" data-backups-close aria-label="关闭">×</button></div>' + error +
    (rows === '' ? '<p class="backups-note">还没有备份。</p>' : `<ul class="backups-list">${rows}</ul>`) +
    '<p class="backups-note">恢复前会先备份当前的计划，恢复可以撤销。</p></div></div>';
}

/** The time of the last sync: 08:30 when it was today, else with its day. @param {number} time */
function syncTimeLabel(time, now) {
  const at = new Date(time);
  return at.toDateString() === now.toDateString() ? clockLabel(at) : dateTimeLabel(time, now);
}

/**
 * The sync state in words, as the header's indicator and the dialog say it: a wait for the
 * keyring first (its prompt may be open on the screen), then an upload's progress.
 * @param {SyncStatus} status
 */
export function syncStateLabel(status, now = new Date()) {
  if (status.waiting === 'keyring') return '正在等待密钥环…';
  switch (status.state) {
    case 'synced': return status.lastSyncAt === null ? '已同步' : `已同步 ${syncTimeLabel(status.lastSyncAt, now)}`;
    case 'syncing': return status.progress ? `正在上传 ${status.progress.done}/${status.progress.total}` : '正在同步…';
    case 'offline': return '离线，网络恢复后继续同步';
    case 'error': return '同步出错';
    default: return '未同步';
  }
}

const SYNC_ICONS = { synced: PATHS.sync, syncing: PATHS.sync, offline: PATHS.syncOff, error: PATHS.syncProblem, off: PATHS.syncOff };

/** The header's sync indicator: a button that opens the sync dialog, only once an account is set up. */
function syncIndicator() {
  const status = pageState.sync;
  if (!status?.configured) return '';
  const state = Object.hasOwn(SYNC_ICONS, status.state) ? status.state : 'off';
  const label = escapeHtml(syncStateLabel(status));
  return `<button class="sync-indicator" data-sync-indicator data-sync-state="${state}" aria-label="${label}" title="${label}">` +
    `${icon(SYNC_ICONS[state], 16)}</button>`;
}

/** The account form: the server and the account, then the lists found on it. */
function syncSetupView(dialog) {
  const off = dialog.busy ? ' disabled' : '';
  // The password is never written into the markup: the redraw puts it back into its field.
  const field = (name, label, type, extra = '') =>
    `<label class="sync-field"><span>${label}</span><input class="sync-input" type="${type}" data-sync-field="${name}"` +
    `${name === 'password' ? '' : ` value="${escapeHtml(dialog[name])}"`}${extra} autocomplete="off" spellcheck="false"` +
    `${dialog.busy ? ' readonly' : ''}></label>`;
  let lists = '';
  let actions = '';
  if (dialog.found) {
    const { home, lists: found } = dialog.found;
    const radio = (attr, label, checked) =>
      `<button class="sync-choice" role="radio" aria-checked="${checked}" tabindex="${checked ? 0 : -1}" ${attr}${off}>${label}</button>`;
    const choices = found.map((list) =>
      radio(`data-sync-choice="${escapeHtml(list.url)}"`, escapeHtml(list.name || list.url), list.url === dialog.choice));
    if (home !== '') choices.push(radio('data-sync-choice-new', '新建任务列表', dialog.choice === null));
    if (choices.length === 0) {
      lists = '<p class="backups-note" data-sync-no-lists>这个地址下没有任务列表。</p>';
    } else {
      lists = `<div class="sync-lists" role="radiogroup" aria-label="任务列表">${choices.join('')}</div>` +
        (home !== '' && dialog.choice === null ? field('newList', '新任务列表的名称', 'text') : '');
      actions = `<div class="sync-actions"><button class="dialog-btn primary" data-sync-action="setup"${off}>开始同步</button></div>`;
    }
  }
  const content = '<p class="backups-note">任务会和你自己的 CalDAV 服务器上的一个任务列表双向同步。</p>' +
    field('server', '服务器地址', 'text', ' placeholder="https://example.com/dav/" inputmode="url"') +
    field('user', '用户名', 'text') + field('password', '密码', 'password') +
    `<div class="sync-actions"><button class="dialog-btn" data-sync-action="discover"${off}>查找任务列表</button></div>` + lists;
  return { content, actions };
}

/**
 * A server member's name as the user knows it: the last segment of its address, unescaped
 * (kept as it is when it is not valid percent-encoding). @param {string} href
 */
function memberName(href) {
  const segment = href.replace(/\/+$/, '').split('/').pop() ?? '';
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

/** The server's members the last pass could not read and left alone, each with why. */
function skippedMembers(skipped) {
  if (skipped.length === 0) return '';
  const rows = skipped.map((s) => '<li class="sync-fact sync-skipped" data-sync-skipped-item>' +
    `<span class="sync-fact-value">${escapeHtml(memberName(s.href))}</span><span class="sync-skipped-why">${escapeHtml(s.reason)}</span></li>`);
  return `<p class="backups-note" data-sync-skipped>服务器上有 ${skipped.length} 项无法读取，同步时跳过了，服务器上的它们保持原样：</p>` +
    `<ul class="backups-list">${rows.join('')}</ul>`;
}

/** The account in use, its state, and the buttons to sync now or to stop (after a question). */
function syncStatusView(status, dialog) {
  const off = dialog.busy ? ' disabled' : '';
  const fact = (name, value, attr) =>
    `<div class="sync-fact"><span class="sync-fact-name">${name}</span><span class="sync-fact-value" ${attr}>${escapeHtml(value ?? '')}</span></div>`;
  const content = '<div class="sync-facts">' + fact('服务器', status.server, 'data-sync-server') +
    fact('用户名', status.user, 'data-sync-user') + fact('任务列表', status.list ?? status.listUrl, 'data-sync-list') +
    fact('状态', syncStateLabel(status), 'data-sync-state-text') + '</div>' +
    (status.error ? `<p class="backups-note backups-error" data-sync-last-error>${escapeHtml(status.error)}</p>` : '') +
    (status.pending > 0 ? `<p class="backups-note" data-sync-pending>还有 ${status.pending} 项改动等待上传</p>` : '') +
    skippedMembers(status.skipped ?? []) +
    (status.passwordKept === 'session'
      ? '<p class="backups-note" data-sync-keyring>没有可用的密钥环，密码只保存到退出 Lumaro 为止</p>' : '');
  const actions = dialog.confirmStop
    ? '<p class="backups-note" data-sync-confirm>停止后账户和密码会被移除，任务都留在本机。</p><div class="sync-actions">' +
      `<button class="dialog-btn danger" data-sync-action="stop-confirm"${off}>确定停止</button>` +
      `<button class="dialog-btn" data-sync-action="stop-cancel"${off}>取消</button></div>`
    : `<div class="sync-actions"><button class="dialog-btn primary" data-sync-action="now"${off}>立即同步</button>` +
      `<button class="dialog-btn" data-sync-action="stop"${off}>停止同步</button>` +
      '<button class="dialog-btn" data-sync-action="close">关闭</button></div>';
  return { content, actions };
}

/** The sync dialog: the account form until an account is set up, then the account's state. */
function syncDialog() {
  const dialog = pageState.syncDialog;
  const { content, actions } = pageState.sync?.configured ? syncStatusView(pageState.sync, dialog) : syncSetupView(dialog);
  const busy = dialog.busy ? '<p class="backups-note" role="status" data-sync-busy>正在连接…</p>' : '';
  const error = dialog.error === null ? ''
    : `<p class="backups-note backups-error" role="alert" data-sync-error>${escapeHtml(dialog.error)}</p>`;
  return '<div class="keys-overlay" role="dialog" aria-modal="true" aria-labelledby="sync-title" data-sync-dialog><div class="keys-card">' +
    '<div class="keys-head"><div class="picker-title" id="sync-title">同步</div>' +
    '<button class="keys-close" data-sync-action="close" aria-label="关闭">×</button></div>' +
    content + busy + error + actions + '</div></div>';
}

/** Redraws the header's sync indicator from pageState.sync in place, and nothing else. */
export function updateSyncIndicator() {
  const header = app().querySelector('.title-row');
  if (!header) return;
  const old = header.querySelector('[data-sync-indicator]');
  const markup = syncIndicator();
  if (markup === '') {
    old?.remove();
    return;
  }
  const holder = document.createElement('template');
  holder.innerHTML = markup;
  const fresh = /** @type {Element} */ (holder.content.firstElementChild);
  if (!old) {
    header.querySelector('[data-menu-btn]')?.before(fresh);
    return;
  }
  for (const name of fresh.getAttributeNames()) old.setAttribute(name, /** @type {string} */ (fresh.getAttribute(name)));
  if (old.innerHTML !== fresh.innerHTML) old.replaceChildren(...fresh.childNodes);
}

/**
 * A selector that finds the same control again after a redraw: a task row's lead by its task,
 * anything else by its id or its data- attributes. Null for what cannot be named so.
 */
function focusKey(element) {
  if (!(element instanceof HTMLElement) || !app().contains(element)) return null;
  // The task rows' inputs get the focus by their own rules; the sync dialog's fields come back.
  if (element.matches('input') && !element.matches('[data-sync-field]')) return null;
  const row = element.closest('.task-row');
  if (row && element.matches('[data-row-focus]')) {
    const page = element.closest('[data-page]')?.dataset.page;
    return `[data-page="${page}"] .task-row[data-id="${CSS.escape(row.dataset.id)}"] [data-row-focus]`;
  }
  if (element.id) return `#${CSS.escape(element.id)}`;
  const data = [...element.attributes].filter((a) => a.name.startsWith('data-'));
  if (data.length === 0) return null;
  return element.tagName.toLowerCase() + data.map((a) => `[${a.name}="${CSS.escape(a.value)}"]`).join('');
}

/** Redraws everything from pageState, keeping each page's scroll offset and the focus. */
export function renderAll() {
  const root = app();
  const offsets = new Map();
  for (const page of root.querySelectorAll('[data-page]')) offsets.set(page.dataset.page, page.scrollTop);
  const focused = document.activeElement;
  const key = focusKey(focused);
  const field = focused instanceof HTMLElement && focused.matches('[data-sync-field]');
  const caret = field ? [focused.selectionStart, focused.selectionEnd] : null;
  // The sync dialog is modal: the new-task row behind it waits for the focus until it closes.
  const modal = pageState.syncDialog !== null;

  patchChildren(root, frame());
  root.classList.toggle('picker-open', Boolean(pageState.picker));
  const password = root.querySelector('[data-sync-field="password"]');
  if (password) password.value = pageState.syncDialog?.password ?? '';
  const notes = pageState.editDraft?.notes ?? findLoadedTask(pageState.editingTaskId ?? '')?.notes ?? '';
  for (const field of root.querySelectorAll('[data-edit-notes]')) {
    field.value = notes;
    if (field.closest('[data-page]')?.dataset.page === pageState.tab) fitNotesField(field);
  }

  // The inputs are new and get the focus back below; any other control that had it gets it
  // back where the same control is drawn again. Every page shows its old offset, except the
  // current one when it is about to scroll to the selected day.
  if (focused instanceof HTMLElement && focused.isConnected && root.contains(focused)) focused.blur();
  const refocus = modal || (!pageState.inputActive && pageState.editingTaskId === null);
  const again = key && refocus ? root.querySelector(key) : null;
  if (again instanceof HTMLElement) again.focus({ preventScroll: true });
  if (caret && again?.matches('[data-sync-field]') && caret[0] !== null) again.setSelectionRange(caret[0], caret[1]);
  for (const page of root.querySelectorAll('[data-page]')) {
    const key = page.dataset.page;
    const offset = key === pageState.tab && pageState.pendingScrollToSelected ? 0 : offsets.get(key);
    if (offset !== undefined && page.scrollTop !== offset) page.scrollTop = offset;
  }
  markHiddenPages(root);
  if (pageState.inputActive && !modal) focusNewTaskInput();
  focusEditInput(editorCaret(focused));
  scrollToSelectedDay();
}

/**
 * Which of the editor's two fields had the focus before a redraw, and where its caret was: the
 * redraw makes the editor anew, and the focus goes back there.
 * @returns {{field: 'title'|'notes', start: number|null, end: number|null} | null}
 */
function editorCaret(element) {
  if (!(element instanceof HTMLElement)) return null;
  const field = element.matches('.edit-input') ? 'title' : element.matches('[data-edit-notes]') ? 'notes' : null;
  if (field === null) return null;
  const { selectionStart: start, selectionEnd: end } = /** @type {HTMLInputElement} */ (element);
  return { field, start, end };
}

/**
 * The pages beside the current one stay drawn (they slide in), but inert: out of the tab order
 * and out of what assistive technology reads.
 */
function markHiddenPages(root) {
  for (const page of root.querySelectorAll('[data-page]')) page.inert = page.dataset.page !== pageState.tab;
}

/** After `tab` changed: titles, the shown page, the strip and the underline; nothing else. */
export function renderTabChange() {
  const root = app();
  const index = TABS.indexOf(pageState.tab);
  root.querySelector('#titles').innerHTML = titleBlock();
  root.querySelector('.pager').style.transform = `translateX(${-index * 25}%)`;
  root.querySelector('.tab-underline').style.transform = `translateX(${index * 100}%)`;
  for (const tab of root.querySelectorAll('.tab')) {
    const on = tab.dataset.tab === pageState.tab;
    tab.classList.toggle('sel', on);
    tab.setAttribute('aria-selected', String(on));
    tab.tabIndex = on ? 0 : -1;
  }
  const page = root.querySelector(`[data-page="${pageState.tab}"]`);
  if (page) patchChildren(page, pageBody(pageState.tab));
  markHiddenPages(root);
  // The pager was changed in place: the next full redraw compares with its new transform.
  const viewport = root.querySelector('.content-viewport');
  if (viewport) notePieces(viewport, [part(pagerOpen(index), [], '</div>')]);
}

function caretToEnd(input) {
  input.focus();
  input.setSelectionRange(input.value.length, input.value.length);
}

/** Focuses the new-task input once the current task ends, and scrolls its row into view. */
export function focusNewTaskInput() {
  queueMicrotask(() => {
    const input = document.getElementById('task-input');
    if (!input) return;
    caretToEnd(input);
    input.closest('.task-row')?.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
  });
}

/**
 * Focuses a field of the task being edited, in the current tab's page: the one that had the
 * focus with its caret where it was, else the one the edit began in, its caret at the end.
 * @param {{field: 'title'|'notes', start: number|null, end: number|null} | null} [caret]
 */
export function focusEditInput(caret = null) {
  if (pageState.editingTaskId === null) return;
  const which = caret?.field ?? pageState.editDraft?.focus ?? 'title';
  queueMicrotask(() => {
    const field = editField(pageState.editingTaskId, which);
    if (!field || document.activeElement === field) return;
    if (caret && caret.start !== null) {
      field.focus();
      field.setSelectionRange(caret.start, caret.end ?? caret.start);
    } else {
      caretToEnd(field);
    }
  });
}

/**
 * A field of the editor of a task in the current tab's page, or null.
 * @param {string} taskId @param {'title'|'notes'} [which]
 * @returns {HTMLInputElement|HTMLTextAreaElement|null}
 */
export function editField(taskId, which = 'title') {
  const page = app().querySelector(`[data-page="${pageState.tab}"]`);
  const row = [...(page?.querySelectorAll('.task-row') ?? [])].find((r) => r.dataset.id === taskId);
  return row?.querySelector(which === 'title' ? '.edit-input' : '[data-edit-notes]') ?? null;
}

/** Scrolls the selected day's section into view once, after a day with tasks was chosen. */
export function scrollToSelectedDay() {
  if (!pageState.pendingScrollToSelected) return;
  pageState.pendingScrollToSelected = false;
  if (pageState.tab !== 'week' && pageState.tab !== 'month') return;
  const day = pageState.tab === 'week' ? pageState.weekSelectedDate : pageState.monthSelectedDate;
  const section = app().querySelector(`[data-page="${pageState.tab}"] [data-day-section="${day}"]`);
  if (section) requestAnimationFrame(() => section.scrollIntoView({ behavior: 'smooth', block: 'start' }));
}

/** Sets a checkable menu item's state in place, so the open menu keeps its focus. */
function updateMenuCheck(action, on) {
  const item = app().querySelector(`[data-menu-action="${action}"]`);
  item?.setAttribute('aria-checked', String(on));
  const check = item?.querySelector('.check');
  if (check) check.textContent = on ? '✓' : '';
}

export const updateAutostartCheck = () => updateMenuCheck('autostart', pageState.autostartOn);
export const updateQuickAddCheck = () => updateMenuCheck('quick-add', quickAddOn());

/** Redraws the shortcuts submenu's content from pageState.shortcuts, open or not. */
export function updateShortcutsMenu() {
  const menu = app().querySelector('[data-menu-shortcuts]');
  if (menu) menu.innerHTML = shortcutsMenuContent();
}

export function updateThemeChecks() {
  for (const item of app().querySelectorAll('[data-menu-action="set-theme"]')) {
    const on = item.dataset.theme === pageState.theme;
    item.setAttribute('aria-checked', String(on));
    const check = item.querySelector('.check');
    if (check) check.textContent = on ? '✓' : '';
  }
}
