// Importing a plan: how records merge into the stored tasks, and the whole import against a real
// SQLite engine behind the fake bridge (one batch, a backup first, undoable, nothing changed on
// a bad file).
import { beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeHost } from './fake_host.mjs';

const file = { path: '/home/u/plan.md', text: '' };
const host = installFakeHost({
  handlers: {
    dialog_open_file: () => file.path,
    file_read_text: ({ path }) => {
      assert.equal(path, file.path);
      return file.text;
    },
    backup_take: ({ kind }) => ({ taken: true, name: `orvanel-${kind}.db` }),
  },
});
const s = await import('../../page/src/store.js');
const h = await import('../../page/src/history.js');
const { mergeImport, importPlan } = await import('../../page/src/import.js');
const { buildPlanMarkdown } = await import('../../page/src/export.js');
const { today } = await import('../../page/src/calendar.js');

const old = (id, date, orderIndex, extra = {}) => ({
  id, title: `旧${id}`, date, completed: false, createdAt: 1000, orderIndex, originalDate: date, ...extra,
});

test('records merge by id: new ones go last in their list in file or sort order, old ones are updated', () => {
  const existing = new Map([['a', old('a', 100, 4)], ['b', old('b', 100, 5, { originalDate: 98 })], ['gone', null]]);
  const ends = new Map([[100, 5], [null, 2]]);
  let serial = 0;
  const { rows, added, updated } = mergeImport([
    { title: '一', date: 100, completed: false },
    { id: 'a', title: '改过的', date: 100, completed: true },
    { id: 'b', title: '换了一天', date: 101, completed: false },
    { title: '排第二', date: null, completed: false, sortOrder: 2 },
    { title: '排第一', date: null, completed: false, sortOrder: 1 },
    { id: 'gone', title: '自带顺序', date: 100, completed: false, orderIndex: 2.5, createdAt: 7, originalDate: 99 },
    { title: '重复的先', date: 102, completed: false, id: 'dup' },
    { title: '重复的后', date: 102, completed: true, id: 'dup' },
  ], existing, ends, { now: 5000, newId: () => `new${++serial}` });
  const got = Object.fromEntries([...rows].map(([id, r]) => [id, [r.title, r.date, r.completed, r.createdAt, r.orderIndex, r.originalDate]]));
  assert.deepEqual(got, {
    new1: ['一', 100, false, 5000, 6, 100],
    a: ['改过的', 100, true, 1000, 4, 100], // same day: keeps its place and creation time
    b: ['换了一天', 101, false, 1000, 1, 101], // a new day: last there, planned for it
    new2: ['排第二', null, false, 5000, 4, null],
    new3: ['排第一', null, false, 5000, 3, null],
    gone: ['自带顺序', 100, false, 7, 2.5, 99], // what the file carries is kept exactly
    dup: ['重复的后', 102, true, 5000, 1, 102], // the later record of one id wins
  });
  assert.deepEqual([added, updated], [5, 2]);
});

test('records merge times and reminders: a file that has them sets them, one that does not keeps them, no day has none', () => {
  const timedOld = (id) => old(id, 100, 1, { time: 540, remind: 15 });
  const cases = [
    { name: 'an iCalendar record sets both', record: { time: 600, remind: 0 }, want: [600, 0] },
    { name: 'its nulls clear them', record: { time: null, remind: null }, want: [null, null] },
    { name: 'a Markdown record keeps them', record: {}, want: [540, 15] },
    { name: 'a Markdown record moved to 待定 drops them', record: { date: null }, want: [null, null] },
    { name: 'an iCalendar record without a day has none', record: { date: null, time: 600, remind: 5 }, want: [null, null] },
  ];
  for (const c of cases) {
    const { rows } = mergeImport([{ id: 'x', title: 't', date: 100, completed: false, ...c.record }],
      new Map([['x', timedOld('x')]]), new Map(), { now: 1, newId: () => 'n' });
    const row = rows.get('x');
    assert.deepEqual([row.time, row.remind], c.want, c.name);
  }
  const { rows } = mergeImport([{ title: '新的', date: 100, completed: false }], new Map(), new Map(), { now: 1, newId: () => 'n' });
  assert.deepEqual([rows.get('n').time, rows.get('n').remind], [null, null], 'a new task from Markdown');
});

test('records merge notes: a record that says them sets them (null clears), one that does not keeps them', () => {
  const cases = [
    { name: 'a file\'s notes, line ends made LF', record: { notes: '第一行\r\n第二行 ' }, want: '第一行\n第二行' },
    { name: 'its null clears them', record: { notes: null }, want: null },
    { name: 'blank notes are none', record: { notes: ' \n\t' }, want: null },
    { name: 'a record without them keeps them', record: {}, want: '旧的备注' },
  ];
  for (const c of cases) {
    const { rows } = mergeImport([{ id: 'x', title: 't', date: 100, completed: false, ...c.record }],
      new Map([['x', old('x', 100, 1, { notes: '旧的备注' })]]), new Map(), { now: 1, newId: () => 'n' });
    assert.equal(rows.get('x').notes, c.want, c.name);
  }
});

beforeEach(async () => {
  await s.openDatabase();
  while (await h.undo());
  host.loadScript('DELETE FROM tasks');
  host.calls.length = 0;
});

const rows = () => host.query('SELECT title, date, completed, orderIndex FROM tasks ORDER BY (date IS NULL), date, orderIndex');
const callsOf = (cmd) => host.calls.filter((c) => c.cmd === cmd);

test('an exported plan imports into an empty one with the same days, titles, completion and order', async () => {
  const day = today();
  const tasks = [
    ['写周报', day, true], ['买菜 <b>&"</b>', day, false], ['体检', day + 3, false], ['去年', day - 400, true],
    ['学吉他', null, false], ['读书', null, false],
  ].map(([title, date, completed], i) => ({
    id: `t${i}`, title, date, completed, createdAt: i, orderIndex: i + 1, originalDate: date,
  }));
  file.text = buildPlanMarkdown(tasks, day, new Date());
  const result = await importPlan(day);
  assert.deepEqual(result, { added: 6, updated: 0, skipped: 0 });
  const sorted = [...tasks].sort((x, y) => (x.date === null) - (y.date === null) || x.date - y.date || x.orderIndex - y.orderIndex);
  const byList = new Map();
  assert.deepEqual(rows(), sorted.map((t) => {
    const n = (byList.get(t.date) ?? 0) + 1;
    byList.set(t.date, n);
    return { title: t.title, date: t.date, completed: t.completed ? 1 : 0, orderIndex: n };
  }));
  assert.equal(callsOf('backup_take').length, 1, 'a backup before the import');
  const backupAt = host.calls.findIndex((c) => c.cmd === 'backup_take');
  const writes = host.calls.filter((c, i) => c.cmd === 'db_batch' && i > backupAt);
  assert.equal(writes.length, 1, 'the import is one batch, after the backup');

  await h.undo();
  assert.deepEqual(rows(), [], 'the import undoes as one step');
  await h.redo();
  assert.equal(rows().length, 6);
});

test('an open task of a past day comes to today as it is imported, and undo takes both back', async () => {
  const day = today();
  file.text = buildPlanMarkdown([
    { id: 'late', title: '前天没做完', date: day - 2, completed: false, createdAt: 1, orderIndex: 1, originalDate: day - 2 },
    { id: 'done', title: '前天做完了', date: day - 2, completed: true, createdAt: 2, orderIndex: 2, originalDate: day - 2 },
  ], day, new Date());
  await importPlan(day);
  const planned = () => host.query('SELECT title, date, originalDate FROM tasks ORDER BY title');
  assert.deepEqual(planned(), [
    { title: '前天做完了', date: day - 2, originalDate: day - 2 },
    { title: '前天没做完', date: day, originalDate: day - 2 },
  ], 'the open one today, still tagged two days late; the done one stays on its day');
  await h.undo();
  assert.deepEqual(planned(), []);
  await h.redo();
  assert.equal(planned()[1].date, day, 'redo brings it back carried over');
});

test('a file that cannot be read, parsed or backed up first changes nothing', async () => {
  host.loadScript("INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES ('k', '留着', 5, 0, 1, 1, 5)");
  const before = rows();
  const cases = [
    ['a bad date', () => { file.text = '## 2026年2月30日 周一\n- [ ] x\n'; }, /第 1 行/],
    ['an unreadable file', () => host.failNext('file_read_text', '文件太大（50 MB），最多可以读取 8 MB。'), /文件太大/],
    ['a failed backup', () => {
      file.text = '- [ ] 新的\n';
      host.failNext('backup_take', 'disk full');
    }, /disk full/],
  ];
  for (const [what, arrange, error] of cases) {
    arrange();
    await assert.rejects(importPlan(null), error, what);
    assert.deepEqual(rows(), before, what);
  }
  assert.equal(await h.undo(), null, 'no step was recorded');
});

test('an iCalendar file: a series keeps its rule, and its completed occurrence kept apart moves it on, never doubled', async () => {
  const day = today() + 1;
  host.loadScript('DELETE FROM tasks');
  const saved = { ...file };
  Object.assign(file, { path: '/home/u/plan.ics', text: 'BEGIN:VCALENDAR' });
  // The host's reading of a file that holds a series and, as a to-do of its own, its first
  // occurrence completed; and a daily rule's next day.
  host.handlers.ics_parse = () => ({
    tasks: [{ id: 's', title: '浇花', date: day, completed: false, createdAt: 1, orderIndex: null, originalDate: null,
      sortOrder: null, rule: 'FREQ=DAILY;COUNT=3', seriesId: null, time: 450, remind: 10 }],
    overrides: [{ uid: 's', day, completed: true }, { uid: 'elsewhere', day, completed: true }],
    skipped: { events: 0, other: 0, invalid: 0 },
    recurring: 1,
  });
  host.handlers.recurrence_days = ({ from }) => ({ days: [from], ended: false });
  try {
    for (const round of ['first', 'again']) {
      assert.deepEqual(await importPlan(null), round === 'first' ? { added: 1, updated: 0, skipped: 0 } : { added: 0, updated: 1, skipped: 0 });
      assert.deepEqual(host.query('SELECT id, date, originalDate, completed, rule, time, remind FROM tasks'),
        [{ id: 's', date: day + 1, originalDate: day + 1, completed: 0, rule: 'FREQ=DAILY;COUNT=2', time: 450, remind: 10 }], round);
    }
  } finally {
    delete host.handlers.ics_parse;
    delete host.handlers.recurrence_days;
    Object.assign(file, saved);
  }
});
