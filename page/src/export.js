// The plan as one Markdown or iCalendar document, saved where the user chooses.
import { dateOfDay, dayNumberOf, weekdayIndex } from './calendar.js';
import { clockLabel, monthDayLabel, pad2 } from './format.js';
import { buildICalendar, chooseSavePath, writeTextFile } from './host.js';
import { notesToMarkdown } from './notes.js';
import { WEEKDAY_LONG } from './state.js';
import { getSetting, listAllTasks, listPlanLines } from './store.js';

/** @typedef {import('./types.js').Task} Task */

/** A task's line: a check box on a day, a plain item when undecided. @param {Task} task */
function taskLine(task) {
  if (task.date === null) return `- ${task.title}`;
  return `- [${task.completed ? 'x' : ' '}] ${task.title}`;
}

/**
 * The whole plan: today first, then every other day in ascending order, then the undecided
 * tasks. Lines end with LF; the document ends with exactly one.
 * @param {Task[]} tasks in listAllTasks order
 * @param {number} todayDay
 * @param {Date} [now] the export time
 * @returns {string}
 */
export function buildPlanMarkdown(tasks, todayDay, now = new Date()) {
  return planDocument(tasks.map((task) => ({ d: task.date, l: taskLine(task), n: task.notes })), todayDay, now);
}

/**
 * The document from each task's day, line and notes (listPlanLines), in plan order. A task's
 * notes are the lines indented under its item.
 * @param {{d: number|null, l: string, n?: string|null}[]} entries
 * @param {number} todayDay
 * @param {Date} now
 */
function planDocument(entries, todayDay, now) {
  /** @type {Map<number, string[]>} */
  const byDay = new Map();
  const undecided = [];
  for (const { d, l, n } of entries) {
    let lines = undecided;
    if (d !== null) {
      lines = byDay.get(d);
      if (lines === undefined) byDay.set(d, (lines = []));
    }
    lines.push(l);
    if (n) lines.push(...notesToMarkdown(n));
  }

  const parts = [
    '# Lumaro — 计划导出',
    `导出时间：${now.getFullYear()}-${pad2(now.getMonth() + 1)}-${pad2(now.getDate())} ${clockLabel(now)}`,
    '',
  ];
  const todayLines = byDay.get(todayDay);
  if (todayLines) {
    const d = dateOfDay(todayDay);
    parts.push(`## 今日（${monthDayLabel(d)} ${WEEKDAY_LONG[weekdayIndex(d)]}）`,
      todayLines.join('\n'), '');
  }
  for (const day of [...byDay.keys()].sort((a, b) => a - b)) {
    if (day === todayDay) continue;
    const d = dateOfDay(day);
    parts.push(`## ${d.getFullYear()}年${monthDayLabel(d)} ${WEEKDAY_LONG[weekdayIndex(d)]}`,
      byDay.get(day).join('\n'), '');
  }
  if (undecided.length > 0) parts.push('## 待定', undecided.join('\n'), '');
  return parts.join('\n');
}

/** @param {Date} now @param {string} [extension] @returns {string} Lumaro-导出-YYYYMMDD.md */
export function exportFileName(now, extension = 'md') {
  return `Lumaro-导出-${now.getFullYear()}${pad2(now.getMonth() + 1)}${pad2(now.getDate())}.${extension}`;
}

/**
 * Asks where to save the plan, then builds the document and writes it: the dialog comes at
 * once, and the document holds the plan as it is when the user chose. Failures are logged, not
 * shown.
 */
export async function exportPlan() {
  try {
    const path = await chooseSavePath({
      defaultPath: exportFileName(new Date()), filters: [{ name: 'Markdown', extensions: ['md'] }],
    });
    if (path === null || path === undefined) return; // cancelled
    const now = new Date();
    await writeTextFile(path, planDocument(await listPlanLines(), dayNumberOf(now), now));
  } catch (err) {
    console.error('export failed', err);
  }
}

/**
 * The whole plan as an iCalendar file of to-dos (the host writes the document), saved where
 * the user chooses; asked first, as the Markdown export does. Failures are logged, as its are.
 * The default reminder time goes along: the alarm of a task without a time is set at it.
 */
export async function exportICalendar() {
  try {
    const path = await chooseSavePath({
      defaultPath: exportFileName(new Date(), 'ics'), filters: [{ name: 'iCalendar', extensions: ['ics'] }],
    });
    if (path === null || path === undefined) return; // cancelled
    const [tasks, reminderTime] = await Promise.all([listAllTasks(), getSetting('reminder_time')]);
    const { text } = await buildICalendar(tasks, reminderTime);
    await writeTextFile(path, text);
  } catch (err) {
    console.error('export failed', err);
  }
}
