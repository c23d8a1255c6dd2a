// Importing a plan from a file the user chooses, Markdown or iCalendar: the records read from
// it are merged into the plan by id (an existing task is updated, a new one added), after a
// backup, as one all-or-nothing batch that is one undoable step.
import { today } from './calendar.js';
import { isSeries, occurrenceDay } from './repeat.js';
import { stepSeries } from './series.js';
import { recordStep } from './history.js';
import { chooseOpenPath, parseICalendar, readTextFile, takeBackup } from './host.js';
import { parseMarkdownPlan } from './import_markdown.js';
import { normalizeNotes } from './notes.js';
import { carryOverUnfinished, listEnds, newTaskId, readTasks, writeTasks } from './store.js';

/** @typedef {import('./types.js').Task} Task */

/**
 * A task as a file gives it: only the title, day and completion are sure; the rest is there
 * when the file carries it (the planner's own iCalendar files carry all of it).
 * @typedef {object} ImportRecord
 * @property {string} [id]
 * @property {string} title
 * @property {number|null} date
 * @property {boolean} completed
 * @property {number} [createdAt]
 * @property {number} [orderIndex]
 * @property {number|null} [originalDate]
 * @property {number} [sortOrder] another app's integer order within the list
 * @property {string|null} [rule] a series' repeat rule (an iCalendar file says null for none)
 * @property {string|null} [seriesId] a completed occurrence's series
 * @property {number|null} [time] minutes after midnight (an iCalendar file says null for none)
 * @property {number|null} [remind] minutes before the time, or any number for "on the day"
 * @property {string|null} [notes] the task's notes (both kinds of file say null for none)
 */

/**
 * A to-do of a file that changes one occurrence of a series kept elsewhere (the plan, or
 * another to-do of the file).
 * @typedef {{uid: string, day: number, completed: boolean}} ImportOverride
 */

const given = (value) => value !== undefined && value !== null;

/**
 * The rows an import writes. A record with the id of an existing task updates it; any other
 * record is a new task. A record without an order index goes last in its list, in the file's
 * order (or by its `sortOrder` where the file has one), after the tasks already there.
 * @param {ImportRecord[]} records
 * @param {Map<string, Task|null>} existing the stored rows of the records' ids
 * @param {Map<number|null, number>} ends the largest order index of each list (null: 待定)
 * @param {{now: number, newId: () => string}} env
 * @returns {{rows: Map<string, Task>, added: number, updated: number}}
 */
export function mergeImport(records, existing, ends, env) {
  /** @type {Map<string, Task>} */
  const rows = new Map();
  const unordered = [];
  /** @type {Map<string, ImportRecord>} a later record with the same id wins */
  const latest = new Map();
  for (const record of records) latest.set(given(record.id) ? record.id : env.newId(), record);
  for (const [id, record] of latest) {
    const old = existing.get(id) ?? null;
    const sameDay = old !== null && old.date === record.date;
    /** @type {Task} */
    const row = {
      id,
      title: record.title,
      date: record.date,
      completed: record.completed,
      createdAt: given(record.createdAt) ? record.createdAt : old?.createdAt ?? env.now,
      orderIndex: given(record.orderIndex) ? record.orderIndex : sameDay ? old.orderIndex : NaN,
      originalDate: given(record.originalDate) ? record.originalDate : sameDay ? old.originalDate : record.date,
      // A file that does not speak of rules (Markdown) leaves a task's as it was.
      rule: record.rule !== undefined ? record.rule : old?.rule ?? null,
      seriesId: record.seriesId !== undefined ? record.seriesId : old?.seriesId ?? null,
      // As with rules; an undecided task has no time of day and no reminder.
      time: record.date === null ? null : record.time !== undefined ? record.time : old?.time ?? null,
      remind: record.date === null ? null : record.remind !== undefined ? record.remind : old?.remind ?? null,
      notes: record.notes !== undefined ? normalizeNotes(record.notes) : old?.notes ?? null,
    };
    if (Number.isNaN(row.orderIndex)) unordered.push({ row, sortOrder: record.sortOrder });
    rows.set(id, row);
  }
  // Stable: records without a sort order keep the file's order among themselves.
  const bySortOrder = unordered
    .map((entry, at) => ({ ...entry, at }))
    .sort((a, b) => (a.sortOrder ?? Infinity) - (b.sortOrder ?? Infinity) || a.at - b.at);
  const next = new Map(ends);
  for (const { row } of bySortOrder) {
    const index = (next.get(row.date) ?? 0) + 1;
    next.set(row.date, index);
    row.orderIndex = index;
  }
  let updated = 0;
  for (const id of rows.keys()) if ((existing.get(id) ?? null) !== null) updated++;
  return { rows, added: rows.size - updated, updated };
}

/** What the open dialog offers. */
const FILTERS = [
  { name: 'iCalendar', extensions: ['ics'] },
  { name: 'Markdown', extensions: ['md', 'markdown', 'txt'] },
];

/**
 * Reads the file's records: an iCalendar file through the host, Markdown here.
 * @param {string} path @param {string} text @param {number|null} fallbackDay
 * @returns {Promise<{records: ImportRecord[], overrides: ImportOverride[], skipped: number}>}
 */
async function readRecords(path, text, fallbackDay) {
  if (/\.ics$/i.test(path) || /^\uFEFF?BEGIN:VCALENDAR/i.test(text)) {
    const parsed = await parseICalendar(text);
    const { events, other, invalid } = parsed.skipped;
    return { records: parsed.tasks, overrides: parsed.overrides ?? [], skipped: events + other + invalid };
  }
  const parsed = parseMarkdownPlan(text, { today: today(), fallbackDay });
  return { records: parsed.tasks, overrides: [], skipped: parsed.skipped };
}

/**
 * Applies a file's completed occurrences of series: one for a series' current occurrence moves
 * the series on (to its next occurrence, or completed when none is left), as completing it here
 * would; the series' row joins `rows`. Others change nothing.
 * @param {ImportOverride[]} overrides
 * @param {Map<string, Task>} rows the rows the import writes
 * @param {Map<string, Task|null>} existing the stored rows of the series named
 * @param {number} todayDay
 * @returns {Promise<number>} how many series moved on
 */
export async function applyOverrides(overrides, rows, existing, todayDay) {
  let moved = 0;
  for (const { uid, day, completed } of overrides) {
    const series = rows.get(uid) ?? existing.get(uid) ?? null;
    if (!completed || series === null || !isSeries(series) || series.completed || occurrenceDay(series) !== day) continue;
    const step = await stepSeries(/** @type {string} */ (series.rule), day, Math.max(day, todayDay));
    rows.set(uid, step.next === null
      ? { ...series, completed: true }
      : { ...series, date: step.next, originalDate: step.next, rule: step.rule });
    moved++;
  }
  return moved;
}

/**
 * Asks for a file and imports it. Tasks outside any dated heading of a Markdown file go to
 * `fallbackDay` (the current tab's day, or null for 待定).
 * @param {number|null} fallbackDay
 * @returns {Promise<{added: number, updated: number, skipped: number}|null>}
 *   null when the user cancelled; a file that cannot be read or parsed throws, and nothing changed
 */
export async function importPlan(fallbackDay) {
  const path = await chooseOpenPath({ filters: FILTERS });
  if (path === null || path === undefined) return null;
  const { records, overrides, skipped } = await readRecords(path, await readTextFile(path), fallbackDay);
  const existing = await readTasks([...records.flatMap((r) => (given(r.id) ? [r.id] : [])), ...overrides.map((o) => o.uid)]);
  const merged = mergeImport(records, existing, await listEnds(), { now: Date.now(), newId: newTaskId });
  await applyOverrides(overrides, merged.rows, existing, today());
  if (merged.rows.size > 0) {
    // The plan as it was stays on the disk, whatever the import does to it.
    await takeBackup('import');
    // An open task of a past day comes to today at once, with its lateness tag, as at a start;
    // undo takes the import back with its carry-over.
    await recordStep(`导入 ${merged.rows.size} 项`, [...merged.rows.keys()], async () => {
      await writeTasks(merged.rows);
      await carryOverUnfinished(today());
    });
  }
  const updated = [...merged.rows.keys()].filter((id) => (existing.get(id) ?? null) !== null).length;
  return { added: merged.rows.size - updated, updated, skipped };
}
