// The task store: the page's only module that sends SQL. Every statement binds its values to
// "?" markers; any operation may be the one that opens the database.
import { batch, execute, openDb, select } from './db.js';

/** @typedef {import('./types.js').Task} Task */

const DATABASE = 'sqlite:orvanel.db';

/**
 * The opening of the database: in progress, or done and holding its handle. First calls made
 * together share it, so the schema is made once; a failed opening is forgotten, so the next
 * operation tries again.
 * @type {Promise<string> | null}
 */
let opening = null;

/**
 * Opens the database, creates the tables and indexes, and adds the columns an older version's
 * plan lacks (`originalDate`, `rule`, `seriesId`, `time`, `remind`, `notes`).
 * @returns {Promise<string>} the handle
 */
export function openDatabase() {
  if (opening === null) {
    opening = openAndMigrate().catch((err) => {
      opening = null;
      throw err;
    });
  }
  return opening;
}

async function openAndMigrate() {
  const db = await openDb(DATABASE);
  const [, , , , columns] = await batch(db, [
    {
      query: 'CREATE TABLE IF NOT EXISTS tasks (id TEXT PRIMARY KEY, title TEXT NOT NULL, date INTEGER, ' +
        'completed INTEGER NOT NULL DEFAULT 0, createdAt INTEGER NOT NULL, orderIndex REAL NOT NULL, ' +
        'originalDate INTEGER, rule TEXT, seriesId TEXT, time INTEGER, remind INTEGER, notes TEXT)',
    },
    { query: 'CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)' },
    // Indexes for speed only, in the orders the lists are read: by day (days, ranges, counts)
    // and the whole plan (dated tasks first). Older databases gain them here.
    { query: 'CREATE INDEX IF NOT EXISTS tasks_by_day ON tasks (date, orderIndex, createdAt)' },
    { query: 'CREATE INDEX IF NOT EXISTS tasks_in_plan_order ON tasks ((date IS NULL), date, orderIndex, createdAt)' },
    { query: 'PRAGMA table_info(tasks)' },
  ]);
  const has = (name) => columns.some((column) => column.name === name);
  const steps = [];
  if (!has('originalDate')) {
    // A database from before carry-over tags: every dated task counts as planned for its day.
    // Both steps or neither, so that no dated task is ever left without its planned day.
    steps.push({ query: 'ALTER TABLE tasks ADD COLUMN originalDate INTEGER' },
      { query: 'UPDATE tasks SET originalDate = date WHERE date IS NOT NULL' });
  }
  // Before recurring tasks: no task repeats, none is an occurrence of a series.
  if (!has('rule')) steps.push({ query: 'ALTER TABLE tasks ADD COLUMN rule TEXT' });
  if (!has('seriesId')) steps.push({ query: 'ALTER TABLE tasks ADD COLUMN seriesId TEXT' });
  // Before times of day and reminders: every task is for its whole day, without a reminder.
  if (!has('time')) steps.push({ query: 'ALTER TABLE tasks ADD COLUMN time INTEGER' });
  if (!has('remind')) steps.push({ query: 'ALTER TABLE tasks ADD COLUMN remind INTEGER' });
  // Before notes: no task has any.
  if (!has('notes')) steps.push({ query: 'ALTER TABLE tasks ADD COLUMN notes TEXT' });
  if (steps.length > 0) await batch(db, steps);
  return db;
}

/** @returns {Task} */
export function rowToTask(row) {
  return {
    id: row.id,
    title: row.title,
    date: row.date,
    completed: row.completed !== 0,
    createdAt: row.createdAt,
    orderIndex: row.orderIndex,
    originalDate: row.originalDate ?? null,
    rule: row.rule ?? null,
    seriesId: row.seriesId ?? null,
    time: row.time ?? null,
    remind: row.remind ?? null,
    notes: row.notes ?? null,
  };
}

/** A random version-4 UUID in lower-case canonical form. */
export function newTaskId() {
  if (typeof globalThis.crypto?.randomUUID === 'function') return globalThis.crypto.randomUUID();
  return 'xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx'.replace(/[xy]/g, (c) => {
    const r = Math.floor(Math.random() * 16);
    return (c === 'x' ? r : (r & 0x3) | 0x8).toString(16);
  });
}

async function selectTasks(query, values = []) {
  const rows = await select(await openDatabase(), query, values);
  return rows.map(rowToTask);
}

async function run(query, values = []) {
  return execute(await openDatabase(), query, values);
}

/** @param {number} day @returns {Promise<Task[]>} */
export function listTasksOnDay(day) {
  return selectTasks('SELECT * FROM tasks WHERE date = ? ORDER BY orderIndex ASC, createdAt ASC', [day]);
}

/** @param {number} first @param {number} last both included @returns {Promise<Task[]>} */
export function listTasksInRange(first, last) {
  return selectTasks(
    'SELECT * FROM tasks WHERE date BETWEEN ? AND ? ORDER BY date ASC, orderIndex ASC, createdAt ASC',
    [first, last],
  );
}

/** @returns {Promise<Task[]>} */
export function listUndecidedTasks() {
  return selectTasks('SELECT * FROM tasks WHERE date IS NULL ORDER BY orderIndex ASC, createdAt ASC');
}

/**
 * @param {number} first @param {number} last
 * @returns {Promise<import('./types.js').CountRow[]>} one row per day that has tasks
 */
export async function countTasksPerDay(first, last) {
  return select(
    await openDatabase(),
    'SELECT date, COUNT(*) AS count FROM tasks WHERE date BETWEEN ? AND ? GROUP BY date',
    [first, last],
  );
}

/**
 * Adds an open task last in its day (or the undecided list). A title that trims to nothing
 * adds nothing. The order index is read and used in one statement, so that two adds in flight
 * never take the same one. The new-task row's chips give the id (for its undo step), a time
 * and a repeat rule; a task without a day takes neither.
 * @param {string} title @param {number|null} day
 * @param {{id?: string, time?: number|null, rule?: string|null}} [extra]
 * @returns {Promise<string|null>} the new task's id, or null when nothing was added
 */
export async function addTask(title, day, extra = {}) {
  const trimmed = title.trim();
  if (trimmed === '') return null;
  const id = extra.id ?? newTaskId();
  const dated = day !== null;
  await run(
    'INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate, time, rule) ' +
      'SELECT ?, ?, ?, 0, ?, COALESCE(MAX(orderIndex), 0) + 1, ?, ?, ? FROM tasks WHERE date IS ?',
    [id, trimmed, day, Date.now(), day, dated ? extra.time ?? null : null, dated ? extra.rule ?? null : null, day],
  );
  return id;
}

/** @param {string} id @param {boolean} done */
export async function setTaskCompleted(id, done) {
  await run('UPDATE tasks SET completed = ? WHERE id = ?', [done ? 1 : 0, id]);
}

/**
 * Sets a task's title and notes together, in one statement.
 * @param {string} id @param {string} title an empty title keeps the old one
 * @param {string|null} notes as normalizeNotes keeps them; null: none
 */
export async function editTask(id, title, notes) {
  const trimmed = title.trim();
  if (trimmed === '') await run('UPDATE tasks SET notes = ? WHERE id = ?', [notes, id]);
  else await run('UPDATE tasks SET title = ?, notes = ? WHERE id = ?', [trimmed, notes, id]);
}

/** @param {string} id */
export async function deleteTask(id) {
  await run('DELETE FROM tasks WHERE id = ?', [id]);
}

/** Moves a task last into `day`, in one statement; it carries no carry-over tag there. */
export async function moveTaskToDay(id, day) {
  await run(
    'UPDATE tasks SET date = ?, orderIndex = (SELECT COALESCE(MAX(orderIndex), 0) + 1 FROM tasks WHERE date = ?), ' +
      'originalDate = ? WHERE id = ?',
    [day, day, day, id],
  );
}

/**
 * Moves every open task of a past day to `today`, keeping its planned day and order index.
 * @param {number} today @returns {Promise<number>} how many moved
 */
export async function carryOverUnfinished(today) {
  const result = await run(
    'UPDATE tasks SET date = ? WHERE date IS NOT NULL AND date < ? AND completed = 0',
    [today, today],
  );
  return result.rowsAffected;
}

/**
 * Moves a task last into the undecided list, in one statement. A task without a day has no
 * time, no reminder and no carry-over tag: they go with its day.
 * @param {string} id
 */
export async function moveTaskToUndecided(id) {
  await run(
    'UPDATE tasks SET date = NULL, originalDate = NULL, time = NULL, remind = NULL, ' +
      'orderIndex = (SELECT COALESCE(MAX(orderIndex), 0) + 1 FROM tasks WHERE date IS NULL) WHERE id = ?',
    [id],
  );
}

/**
 * Sets a task's time of day and reminder together, in one statement.
 * @param {string} id @param {number|null} time minutes after midnight; null: all day
 * @param {number|null} remind minutes before the time (without a time: on the day); null: none
 */
export async function setTaskTime(id, time, remind) {
  await run('UPDATE tasks SET time = ?, remind = ? WHERE id = ?', [time, remind, id]);
}

/** Open recurring tasks with a day: the series whose coming occurrences the views show. @returns {Promise<Task[]>} */
export function listOpenSeries() {
  return selectTasks('SELECT * FROM tasks WHERE rule IS NOT NULL AND completed = 0 AND date IS NOT NULL ' +
    'ORDER BY date ASC, orderIndex ASC, createdAt ASC');
}

/** Sets or (null) removes a task's repeat rule; nothing else of the task changes. */
export async function setTaskRule(id, rule) {
  await run('UPDATE tasks SET rule = ? WHERE id = ?', [rule, id]);
}

/**
 * The statements that move a series on from its occurrence: to the next one, last in that
 * day's list, with its rule as the step made it; or, when it has ended, complete it.
 * @param {string} id @param {{next: number|null, rule: string}} step
 */
function stepStatements(id, step) {
  if (step.next === null) return [{ query: 'UPDATE tasks SET completed = 1 WHERE id = ?', values: [id] }];
  return [{
    query: 'UPDATE tasks SET date = ?, originalDate = ?, rule = ?, ' +
      'orderIndex = (SELECT COALESCE(MAX(orderIndex), 0) + 1 FROM tasks WHERE date = ?) WHERE id = ?',
    values: [step.next, step.next, step.rule, step.next, id],
  }];
}

/**
 * Completes one occurrence of a series, all or nothing: a completed task for the occurrence's
 * day (a new id, the series' title and time, linked to the series, without a reminder) goes
 * last in that day's list, and the
 * series moves on by `step`. The last occurrence of a series is the series itself: it is
 * completed, and no copy is written.
 * @param {Task} series @param {number} day the occurrence's day @param {string} copyId
 * @param {{next: number|null, rule: string}} step
 */
export async function completeOccurrence(series, day, copyId, step) {
  const copy = step.next === null ? [] : [{
    query: 'INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate, rule, seriesId, time) ' +
      'SELECT ?, ?, ?, 1, ?, COALESCE(MAX(orderIndex), 0) + 1, ?, NULL, ?, ? FROM tasks WHERE date = ?',
    values: [copyId, series.title, day, Date.now(), day, series.id, series.time ?? null, day],
  }];
  await batch(await openDatabase(), [...copy, ...stepStatements(series.id, step)]);
}

/**
 * Skips one occurrence of a series: it moves on by `step`; a series with no occurrence left
 * is deleted. @param {string} id @param {{next: number|null, rule: string}} step
 */
export async function skipOccurrence(id, step) {
  if (step.next === null) await deleteTask(id);
  else await batch(await openDatabase(), stepStatements(id, step));
}

const COLUMNS = 'id, title, date, completed, createdAt, orderIndex, originalDate, rule, seriesId, time, remind, notes';

/** How many ids one read asks for: a statement takes a bounded number of "?" values. */
const READ_SLICE = 500;

/**
 * The rows of these tasks as stored now.
 * @param {string[]} ids
 * @returns {Promise<Map<string, Task|null>>} every id, with null where there is no such task
 */
export async function readTasks(ids) {
  /** @type {Map<string, Task>} */
  const byId = new Map();
  for (let at = 0; at < ids.length; at += READ_SLICE) {
    const slice = ids.slice(at, at + READ_SLICE);
    const found = await selectTasks(`SELECT * FROM tasks WHERE id IN (${slice.map(() => '?').join(', ')})`, slice);
    for (const task of found) byId.set(task.id, task);
  }
  return new Map(ids.map((id) => [id, byId.get(id) ?? null]));
}

/**
 * The largest order index of every list that has tasks.
 * @returns {Promise<Map<number|null, number>>} by day, null for the undecided list
 */
export async function listEnds() {
  const rows = await select(await openDatabase(), 'SELECT date, MAX(orderIndex) AS last FROM tasks GROUP BY date');
  return new Map(rows.map((row) => [row.date, row.last]));
}

/**
 * Puts tasks back exactly as given, all or nothing: a Task is written whole (every column, its
 * id, creation time and order index included), null deletes the task with that id.
 * @param {Map<string, Task|null>} states
 */
export async function writeTasks(states) {
  const statements = [...states].map(([id, task]) => (task === null
    ? { query: 'DELETE FROM tasks WHERE id = ?', values: [id] }
    : {
      query: `INSERT INTO tasks (${COLUMNS}) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET ` +
        'title = excluded.title, date = excluded.date, completed = excluded.completed, ' +
        'createdAt = excluded.createdAt, orderIndex = excluded.orderIndex, originalDate = excluded.originalDate, ' +
        'rule = excluded.rule, seriesId = excluded.seriesId, time = excluded.time, remind = excluded.remind, ' +
        'notes = excluded.notes',
      values: [task.id, task.title, task.date, task.completed ? 1 : 0, task.createdAt, task.orderIndex,
        task.originalDate, task.rule ?? null, task.seriesId ?? null, task.time ?? null, task.remind ?? null,
        task.notes ?? null],
    }));
  if (statements.length > 0) await batch(await openDatabase(), statements);
}

/**
 * Gives the tasks of one list the order indexes 1, 2, 3 ... in the order of `ids`, in one
 * batch: order indexes may tie (carried tasks keep theirs), so a reorder renumbers its list.
 * @param {string[]} ids
 */
export async function renumberTasks(ids) {
  await batch(await openDatabase(),
    ids.map((id, i) => ({ query: 'UPDATE tasks SET orderIndex = ? WHERE id = ?', values: [i + 1, id] })));
}

/** The whole plan's order: the days ascending, then the undecided list; each list in order. */
const PLAN_ORDER = 'ORDER BY (date IS NULL), date ASC, orderIndex ASC, createdAt ASC';

/** Dated tasks by day, then the undecided ones. @returns {Promise<Task[]>} */
export function listAllTasks() {
  return selectTasks(`SELECT * FROM tasks ${PLAN_ORDER}`);
}

/**
 * Every task as its line of the Markdown export, in plan order: a narrow row per task, so that
 * a large plan crosses from the host in a fraction of the bytes of whole rows.
 * @returns {Promise<{d: number|null, l: string, n?: string|null}[]>} the day, the line, and
 *   the notes where the task has them
 */
export async function listPlanLines() {
  return select(await openDatabase(),
    "SELECT date AS d, CASE WHEN date IS NULL THEN '- ' WHEN completed <> 0 THEN '- [x] ' ELSE '- [ ] ' END " +
      `|| title AS l, notes AS n FROM tasks ${PLAN_ORDER}`);
}

/** @param {string} key @returns {Promise<string|null>} */
export async function getSetting(key) {
  const rows = await select(await openDatabase(), 'SELECT value FROM settings WHERE key = ?', [key]);
  return rows.length > 0 ? rows[0].value : null;
}

/** @param {string} key @param {string} value */
export async function setSetting(key, value) {
  await run(
    'INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value',
    [key, value],
  );
}

export async function clearWindowGeometry() {
  await run("DELETE FROM settings WHERE key = 'window_geom'");
}

/** Mirrors the theme the host reported into the settings. @param {string} name stored as given */
export async function saveTheme(name) {
  await setSetting('theme', name);
}

/** @returns {Promise<string|null>} the default reminder time as stored ("HH:MM"), null when unset */
export const loadReminderTime = () => getSetting('reminder_time');

/** @param {string} value "HH:MM" */
export async function saveReminderTime(value) {
  await setSetting('reminder_time', value);
}

/** @returns {Promise<any>} the parsed geometry, or null when missing or not JSON */
export async function loadWindowGeometry() {
  const value = await getSetting('window_geom');
  if (value === null || value === '') return null;
  try {
    return JSON.parse(value);
  } catch {
    return null; // the bad row stays as it is
  }
}

/** @param {import('./types.js').WindowGeometry} geometry */
export async function saveWindowGeometry(geometry) {
  await setSetting('window_geom', JSON.stringify(geometry));
}

// --- Search ---------------------------------------------------------------------------------
//
// A search finds the tasks whose text holds the query: Chinese by substring, Latin letters
// without regard to case (LIKE's ASCII folding), '%' and '_' taken literally. Two structures
// keep it fast on a large plan, both made here and kept in step by the database itself, so that
// the host's writes (sync) update them too:
// - tasks_search_by_<columns>: the plan's order with the searched text, so a scan reads a narrow
//   index in the order results are shown and stops at the limit;
// - tasks_search: an FTS5 trigram index (with its triggers) that finds queries of three or more
//   characters among few tasks without a scan. It is made only where the engine has FTS5 with
//   trigrams; without it every query scans, with the same results.
// Its rowids are the tasks' rowids, which nothing here renumbers (no VACUUM).

/** How many results a search gives at most. */
export const SEARCH_LIMIT = 200;

/** Above this many index hits, scanning in plan order reaches the limit sooner than sorting the hits. */
const INDEX_HITS_MAX = 2000;

/** The searched columns, in the index and in the trigram table. */
const SEARCHED = ['title', 'notes'];

/**
 * The making of the search's index and trigram table, once a page life: whether the trigram
 * index exists. A failed one is forgotten, so that the next search tries again.
 * @type {Promise<boolean> | null}
 */
let searchPrepared = null;

/**
 * Makes the search's index and trigram table where they are missing, or remakes them where an
 * older version made them over other columns (titles alone, before notes). The start asks for
 * it after the first draw; the first search waits for it.
 * @returns {Promise<boolean>} whether the engine has trigram indexes (FTS5)
 */
export function prepareSearch() {
  if (searchPrepared === null) {
    searchPrepared = openDatabase().then(makeSearchIndexes).catch((err) => {
      searchPrepared = null;
      throw err;
    });
  }
  return searchPrepared;
}

/** @param {string} db @returns {Promise<boolean>} whether the trigram index exists */
async function makeSearchIndexes(db) {
  const [index, [engine]] = await batch(db, [
    { query: 'PRAGMA table_info(tasks_search)' },
    { query: "SELECT sqlite_compileoption_used('ENABLE_FTS5') AS fts5, sqlite_version() AS version" },
  ]);
  const list = SEARCHED.join(', ');
  const steps = [
    { query: 'DROP INDEX IF EXISTS tasks_search_by_title' },
    { query: `CREATE INDEX IF NOT EXISTS tasks_search_by_title_notes ON tasks (completed, (date IS NULL), date, orderIndex, createdAt, ${list})` },
  ];
  const [major, minor] = String(engine.version).split('.').map(Number);
  const trigrams = engine.fts5 === 1 && (major > 3 || (major === 3 && minor >= 34));
  const current = index.map((c) => c.name).join(', ') === list;
  if (trigrams && !current) {
    const values = SEARCHED.map((c) => `new.${c}`).join(', ');
    const insert = `INSERT OR REPLACE INTO tasks_search (rowid, ${list}) VALUES (new.rowid, ${values});`;
    steps.push(
      { query: 'DROP TRIGGER IF EXISTS tasks_search_insert' },
      { query: 'DROP TRIGGER IF EXISTS tasks_search_delete' },
      { query: 'DROP TRIGGER IF EXISTS tasks_search_update' },
      { query: 'DROP TABLE IF EXISTS tasks_search' },
      { query: `CREATE VIRTUAL TABLE tasks_search USING fts5(${list}, tokenize='trigram')` },
      { query: `INSERT INTO tasks_search (rowid, ${list}) SELECT rowid, ${list} FROM tasks` },
      { query: `CREATE TRIGGER tasks_search_insert AFTER INSERT ON tasks BEGIN ${insert} END` },
      { query: 'CREATE TRIGGER tasks_search_delete AFTER DELETE ON tasks BEGIN ' +
        'DELETE FROM tasks_search WHERE rowid = old.rowid; END' },
      { query: `CREATE TRIGGER tasks_search_update AFTER UPDATE OF ${list} ON tasks BEGIN ` +
        `DELETE FROM tasks_search WHERE rowid = old.rowid; ${insert} END` },
    );
  }
  await batch(db, steps);
  return trigrams;
}

/** A LIKE pattern that finds `text` anywhere, its '%', '_' and '\' taken literally. @param {string} text */
export const containsPattern = (text) => `%${text.replace(/[\\%_]/g, (c) => `\\${c}`)}%`;

/** An FTS5 query for `text` as one phrase: the trigram tokenizer matches it as a substring. */
const phrase = (text) => `"${text.replace(/"/g, '""')}"`;

/**
 * @typedef {{task: Task, notes: string|null}} SearchHit
 * @typedef {{hits: SearchHit[], more: boolean}} SearchResult
 */

/**
 * The tasks whose title (or notes) holds `text`: open tasks first, then done ones, each in the
 * plan's order (days ascending, then the undecided list). An empty query finds nothing.
 * @param {string} text
 * @returns {Promise<SearchResult>} at most SEARCH_LIMIT hits; `more` when there were more
 */
export async function searchTasks(text) {
  const query = text.trim();
  if (query === '') return { hits: [], more: false };
  const indexed = await prepareSearch();
  const db = await openDatabase();
  const pattern = containsPattern(query);
  // Without Latin letters there is nothing to fold: instr() reads fewer bytes per row than LIKE.
  const folds = /[A-Za-z]/.test(query);
  const holds = SEARCHED.map((c) => (folds ? `${c} LIKE ? ESCAPE '\\'` : `instr(${c}, ?) > 0`)).join(' OR ');
  const order = 'ORDER BY completed, (date IS NULL), date, orderIndex, createdAt';
  const head = `SELECT ${COLUMNS} FROM tasks`;
  const needles = SEARCHED.map(() => (folds ? pattern : query));
  let rows = null;
  if (indexed && [...query].length >= 3) {
    const [{ n }] = await select(db,
      'SELECT COUNT(*) AS n FROM (SELECT rowid FROM tasks_search WHERE tasks_search MATCH ? LIMIT ?)',
      [phrase(query), INDEX_HITS_MAX + 1]);
    // The hits' rows by rowid, then the same test as the scan: results never depend on the path.
    if (n <= INDEX_HITS_MAX) {
      rows = await select(db,
        `${head} NOT INDEXED WHERE rowid IN (SELECT rowid FROM tasks_search WHERE tasks_search MATCH ?) ` +
          `AND (${holds}) ${order} LIMIT ?`,
        [phrase(query), ...needles, SEARCH_LIMIT + 1]);
    }
  }
  rows ??= await select(db, `${head} WHERE (${holds}) ${order} LIMIT ?`, [...needles, SEARCH_LIMIT + 1]);
  return {
    hits: rows.slice(0, SEARCH_LIMIT).map((row) => {
      const task = rowToTask(row);
      return { task, notes: task.notes };
    }),
    more: rows.length > SEARCH_LIMIT,
  };
}
