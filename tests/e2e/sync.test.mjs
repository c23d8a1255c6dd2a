// Two-way sync of the plan with a list on a CalDAV server (Radicale): two planners A and B,
// each on its own desktop with its own keyring, share one list. Changes are made through the
// page's bridge with the task store's statements; passes are forced with `lumaro --sync-now`
// (timers are not waited for); results are read from each database and from the server.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { randomUUID } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { today } from '../../page/src/calendar.js';
import { findWindows, sleep, startDesktop, waitFor, waitForEqual } from './harness.mjs';
import { startSession } from './webdriver.mjs';
import {
  CALDAV_PASSWORD, CALDAV_USER, filesHolding, freePort, icalDate, keyringItems, readTodo, runLumaro, seedPlan, startCalDav,
  startPeer, startSecretService, todoIcs, unescapeText, withProperty,
} from './caldav_server.mjs';

// The planners (and the days counted here) run in a zone with a name, so that a time of day goes
// up with its TZID and the zone's VTIMEZONE; it has no summer time to cross.
process.env.TZ = 'Asia/Shanghai';

const COPY = '（冲突副本）';
const HAN = /\p{Script=Han}/u;
const BOB_PASSWORD = 'b0b-pw';

/** The same address, however its path is escaped. */
const sameUrl = (x, y) => decodeURI(new URL(x).href) === decodeURI(new URL(y).href);

/**
 * Runs a command of the program while watching the desktop for its panel: {result, windows}
 * (the ids of every Lumaro window seen mapped while it ran).
 */
async function watchingWindows(peer, command) {
  const seen = new Set();
  let done = false;
  const running = command().finally(() => (done = true));
  while (!done) {
    for (const id of await findWindows(peer.desktop, 'Lumaro', { visible: true })) seen.add(id);
    await sleep(100);
  }
  return { result: await running, windows: [...seen] };
}

describe('sync with a CalDAV list', () => {
  // Tomorrow: the programs carry open tasks of past days over to today, a change the tests do not
  // make, and a run across midnight would turn today into such a day.
  const day = today() + 1;
  let server, a, b, list;

  /** A peer's tasks in a form to compare with another's and the server's. */
  const plan = async (peer) => (await peer.tasks()).map((t) => ({ ...t, completed: t.completed !== 0 }));
  const serverPlan = async () => (await server.todos(list))
    .map(({ todo }) => ({ id: todo.uid, title: todo.title, date: todo.date, completed: todo.completed, orderIndex: todo.order }))
    .sort((x, y) => (x.id < y.id ? -1 : x.id > y.id ? 1 : 0));
  /** A, then B, then A: every change of either has reached the other. */
  const converge = async () => {
    await a.syncNow();
    await b.syncNow();
    await a.syncNow();
  };
  /** A, B and the server hold the same tasks (order places included); answers them. */
  const assertSame = async (what) => {
    const [onA, onB, onServer] = [await plan(a), await plan(b), await serverPlan()];
    assert.deepEqual(onB, onA, `${what}: B holds what A holds`);
    assert.deepEqual(onServer, onA, `${what}: the server holds what A holds`);
    return onA;
  };

  before(async () => {
    server = await startCalDav({ users: { [CALDAV_USER]: CALDAV_PASSWORD, bob: BOB_PASSWORD } });
    const started = await Promise.allSettled([startPeer('A'), startPeer('B')]);
    [a, b] = started.map((s) => (s.status === 'fulfilled' ? s.value : undefined));
    const failed = started.find((s) => s.status === 'rejected');
    if (failed) throw failed.reason;
  });
  // A case that failed half-way leaves the server and B running for the next one.
  afterEach(async () => {
    if (server && !server.running) await server.start();
    if (b && !b.running) await b.start();
  });
  after(async () => {
    await Promise.allSettled([a?.stop(), b?.stop()]);
    await server?.dispose();
  });

  test('set-up: A from the server\'s address makes the list; B joins by the list\'s own address', async () => {
    const early = await a.add('同步之前的任务', day);
    const onA = await a.setup(server.url, { list: '任务' });
    assert.equal(onA.code, 0, onA.stderr);
    assert.notEqual(onA.stdout.trim(), '', 'a message on success');

    const made = (await server.lists()).filter((l) => l.name === '任务');
    assert.equal(made.length, 1, 'one list named 任务');
    assert.ok(made[0].components.includes('VTODO'), `the list takes to-dos: ${made[0].components}`);
    list = made[0].url;
    const account = a.syncConfig();
    assert.ok(sameUrl(account.listUrl, list), `${account.listUrl} is ${list}`);
    assert.deepEqual({ ...account, listUrl: list }, { server: server.url, user: CALDAV_USER, list: '任务', listUrl: list });

    await waitForEqual('A\'s status', async () => {
      const status = await a.call('sync_status');
      return [status.configured, status.user, status.list, status.state, status.passwordKept, status.pending];
    }, [true, CALDAV_USER, '任务', 'synced', 'keyring', 0]);
    assert.deepEqual((await serverPlan()).map((t) => [t.id, t.title, t.date]), [[early, '同步之前的任务', day]],
      'the first pass put the task on the server');

    const onB = await b.setup(list);
    assert.equal(onB.code, 0, onB.stderr);
    assert.ok(sameUrl(b.syncConfig().listUrl, list));
    await assertSame('after set-up');
  });

  test('an add, an edit, completing, a reorder and a delete on A reach B', async () => {
    const report = await a.add('写周报', day);
    const groceries = await a.add('买菜', day);
    const guitar = await a.add('学吉他', null);
    const checkup = await a.add('体检', day + 3);
    await a.syncNow();
    await b.syncNow();
    const added = await assertSame('after the adds');
    for (const id of [report, groceries, guitar, checkup]) assert.ok(added.some((t) => t.id === id), id);
    // B's page shows what arrived, without a reload: in the week of its day (the day after
    // today, in the strip once it is selected: today may be a Sunday).
    await b.page.showTab('week');
    await b.page.run(`document.querySelector('[data-week-day="${day - 1}"]')
      .dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }))`);
    await waitFor('the new task on B\'s page', () => b.page.count(`[data-page=week] .task-row[data-id="${report}"]`));
    await b.page.showTab('today');

    await a.rename(report, '写周报（周五前）');
    await a.complete(groceries);
    const todays = (await a.tasks()).filter((t) => t.date === day).sort((x, y) => x.orderIndex - y.orderIndex).map((t) => t.id);
    await a.renumber([groceries, ...todays.filter((id) => id !== groceries)]);
    await a.remove(guitar);
    await a.syncNow();
    await b.syncNow();
    const changed = await assertSame('after the edits');
    const onB = Object.fromEntries(changed.map((t) => [t.id, t]));
    assert.equal(onB[report].title, '写周报（周五前）');
    assert.equal(onB[groceries].completed, true);
    assert.equal(onB[guitar], undefined, 'the deleted task is gone');
    assert.deepEqual(changed.filter((t) => t.date === day).sort((x, y) => x.orderIndex - y.orderIndex)[0].id, groceries,
      'the reordered task leads its day');
  });

  test('undone right after it was made, before it went up, a change is taken back and nothing of it goes up', async () => {
    const id = await a.add('刚勾掉又撤销', today());
    await a.syncNow();
    await a.page.reload();
    await a.page.click(`[data-page=today] .task-row[data-id="${id}"] .circle`);
    await waitFor('completed', async () => (await a.sql(`SELECT completed FROM tasks WHERE id = '${id}'`))[0]?.completed === 1);
    // At once, while the change waits to go up.
    await a.page.run(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'z', ctrlKey: true, bubbles: true }))`);
    await waitFor('undone', async () => (await a.sql(`SELECT completed FROM tasks WHERE id = '${id}'`))[0]?.completed === 0);
    assert.deepEqual(await a.page.texts('#toast .toast-text'), ['已撤销：完成「刚勾掉又撤销」']);
    await a.syncNow();
    const member = (await server.todos(list)).find((m) => m.todo.uid === id);
    assert.equal(member?.todo.completed, false);
  });

  test('a task added and moved to another day on B reaches A', async () => {
    const dentist = await b.add('看牙', day + 5);
    await b.syncNow();
    await a.syncNow();
    assert.equal((await plan(a)).find((t) => t.id === dentist)?.date, day + 5);
    await b.moveToDay(dentist, day + 1);
    await b.syncNow();
    await a.syncNow();
    assert.equal((await plan(a)).find((t) => t.id === dentist)?.date, day + 1);
    await assertSame('after the move');
  });

  test('edits made while the server is away: other fields merge, the same field leaves a conflict copy', async () => {
    const rent = await a.add('交房租', day);
    const tickets = await a.add('订机票', day + 2);
    await converge();
    await server.stop();
    await a.rename(rent, '交房租和水电');
    await a.rename(tickets, '订去上海的机票');
    await b.complete(rent);
    await b.rename(tickets, '订去北京的机票');

    const offline = await a.lumaro(['--sync-now']);
    assert.notEqual(offline.code, 0, 'a pass without the server fails');
    assert.match(offline.stderr, HAN, 'with a message in Chinese');
    await waitForEqual('A\'s state', async () => (await a.call('sync_status')).state, 'offline');

    // B's changes wait in its database while its program is closed, so that A is surely first
    // to reach the server; B's pass then runs from the command line, with no panel.
    await b.quit();
    await server.start();
    await a.syncNow();
    const { result, windows } = await watchingWindows(b, () => b.lumaro(['--sync-now']));
    assert.equal(result.code, 0, `B's pass without a running program: ${result.stderr}`);
    assert.deepEqual(windows, [], 'no panel shown for a command-line pass');
    await b.start();
    await a.syncNow();

    const rows = await assertSame('after the offline edits');
    const byId = Object.fromEntries(rows.map((t) => [t.id, t]));
    assert.deepEqual([byId[rent].title, byId[rent].completed], ['交房租和水电', true], 'title from A, completion from B');
    assert.deepEqual([byId[tickets].title, byId[tickets].date], ['订去上海的机票', day + 2], 'the version A put first');
    const copies = rows.filter((t) => t.title.endsWith(COPY));
    assert.deepEqual(copies.map((t) => [t.title, t.date, t.id !== tickets]), [[`订去北京的机票${COPY}`, day + 2, true]],
      'one copy, of B\'s title, on the same day');
  });

  test('the server going away in the middle of a pass loses and doubles nothing', async () => {
    await converge();
    const before = (await a.tasks()).length;
    const titles = [...Array.from({ length: 30 }, (_, i) => `中断 A${i + 1}`), '中断 B1', '中断 B2', '中断 B3'];
    await b.addMany(titles.slice(30), day + 4);
    const cut = server.stopOnRequest({ method: 'PUT', count: 5 });
    await a.addMany(titles.slice(0, 30), day + 4);
    const pass = await a.lumaro(['--sync-now']);
    cut.cancel();
    assert.equal(await cut.stopped, true, 'the server went away during the pass');
    assert.notEqual(pass.code, 0, 'the pass was cut short');

    await server.start();
    await converge();
    const rows = await assertSame('after the cut');
    assert.equal(rows.length, before + titles.length);
    for (const title of titles) assert.equal(rows.filter((t) => t.title === title).length, 1, title);
    const members = await server.members(list);
    assert.equal(members.length, rows.length, 'one member on the server per task');
  });

  test('a stale sync token makes a full resync, without duplicates', async () => {
    await converge();
    server.forgetSyncTokens(list);
    const fromA = await a.add('令牌过期之后 A', day);
    const fromB = await b.add('令牌过期之后 B', day);
    const mark = server.mark();
    await converge();
    assert.ok(server.responsesSince(mark).some((r) => r.method === 'REPORT' && r.status === 403),
      `the server refused an old token: ${JSON.stringify(server.responsesSince(mark))}`);
    const rows = await assertSame('after the stale token');
    for (const id of [fromA, fromB]) assert.equal(rows.filter((t) => t.id === id).length, 1);
    assert.equal(new Set(rows.map((t) => t.title)).size, rows.length, 'no title twice');
    assert.equal((await server.members(list)).length, rows.length);
  });

  test('an open to-do another client put on a past day comes to today as it arrives, and goes up there', async () => {
    const uid = `${randomUUID()}@other.example`;
    const past = day - 3; // two days ago
    assert.equal((await server.put(`${list}left-behind.ics`, todoIcs({ uid, title: '前天放上去的', date: past }))).status, 201);
    await a.syncNow();
    const [arrived] = await a.sql(`SELECT date, originalDate FROM tasks WHERE id = '${uid}'`);
    assert.ok(arrived, 'the to-do came in');
    await waitFor('the task carried over to today', async () => {
      const [row] = await a.sql(`SELECT date, originalDate FROM tasks WHERE id = '${uid}'`);
      return row.date > past && row.originalDate === past;
    });
    await waitFor('it on A\'s page for today, tagged', () => a.page.count(`.task-row[data-id="${uid}"] .carryover-tag`));
    await a.syncNow();
    const [carried] = await a.sql(`SELECT date FROM tasks WHERE id = '${uid}'`);
    const onServer = (await server.todos(list)).find((m) => m.todo.uid === uid);
    assert.equal(onServer?.todo.date, carried.date, 'the server has it on today too');
  });

  test('a to-do written by another client comes in, and keeps its other properties when renamed', async () => {
    const uid = `${randomUUID()}@other.example`;
    const href = `${list}from-another-client.ics`;
    const ics = todoIcs({
      uid, title: '别的客户端写的', date: day + 1, extra: [
        'DESCRIPTION:第一行\\n第二行\\, 有逗号', 'PRIORITY:2', 'CATEGORIES:工作,出差', 'X-ACME-COLOUR:teal',
        'BEGIN:VALARM', 'ACTION:DISPLAY', 'TRIGGER:-PT30M', 'DESCRIPTION:该出发了', 'END:VALARM'],
    });
    assert.equal((await server.put(href, ics)).status, 201);
    await a.syncNow();
    const task = (await plan(a)).find((t) => t.id === uid);
    assert.deepEqual(task && [task.title, task.date, task.completed], ['别的客户端写的', day + 1, false]);
    assert.deepEqual(await a.sql(`SELECT notes FROM tasks WHERE id = '${uid}'`), [{ notes: '第一行\n第二行, 有逗号' }],
      'its description shows as the notes');

    await a.rename(uid, '别的客户端写的（改过）');
    await a.syncNow();
    const mine = (await server.todos(list)).filter((m) => m.todo.uid === uid);
    assert.equal(mine.length, 1, 'still one to-do with that UID');
    const { todo } = mine[0];
    const value = (name) => todo.props.get(name)?.map((p) => p.value);
    assert.deepEqual([todo.title, todo.date], ['别的客户端写的（改过）', day + 1]);
    assert.deepEqual({
      description: value('DESCRIPTION')?.map(unescapeText),
      priority: value('PRIORITY'),
      categories: value('CATEGORIES')?.flatMap((v) => v.split(',')).sort(),
      colour: value('X-ACME-COLOUR'),
      alarms: todo.alarms.map((alarm) => ['ACTION', 'TRIGGER', 'DESCRIPTION'].map((n) => alarm.get(n)?.[0].value)),
    }, {
      description: ['第一行\n第二行, 有逗号'],
      priority: ['2'],
      categories: ['出差', '工作'],
      colour: ['teal'],
      alarms: [['DISPLAY', '-PT30M', '该出发了']],
    }, 'the properties the planner does not use are kept');
    await b.syncNow();
    await assertSame('after the rename');
  });

  test('notes go up as the to-do\'s own DESCRIPTION, another client\'s come back, and what else it keeps stays', async () => {
    const uid = `${randomUUID()}@other.example`;
    const href = `${list}notes-from-another-client.ics`;
    const alarm = ['BEGIN:VALARM', 'ACTION:DISPLAY', 'TRIGGER:-PT1H', 'DESCRIPTION:出差提醒', 'END:VALARM'];
    assert.equal((await server.put(href, todoIcs({
      uid, title: '准备出差', date: day + 2,
      extra: ['DESCRIPTION:订酒店\\n带充电器', 'X-ALT-DESC;FMTTYPE=text/html:<p>订酒店</p>', 'PRIORITY:1', ...alarm],
    }))).status, 201);
    await a.syncNow();
    const notesOn = async (peer) => (await peer.sql(`SELECT notes FROM tasks WHERE id = '${uid}'`))[0]?.notes;
    assert.equal(await notesOn(a), '订酒店\n带充电器');

    const written = '订酒店；订火车票, 带\\充电器\n\n  第三行缩进';
    await a.call('db_execute', { db: 'sqlite:orvanel.db', query: 'UPDATE tasks SET notes = ? WHERE id = ?', values: [written, uid] });
    await a.syncNow();
    const member = async () => (await server.todos(list)).find((m) => m.todo.uid === uid);
    const up = await member();
    const value = (name) => up.todo.props.get(name)?.map((p) => p.value);
    assert.deepEqual({
      description: value('DESCRIPTION')?.map(unescapeText),
      altDesc: value('X-ALT-DESC'),
      priority: value('PRIORITY'),
      alarms: up.todo.alarms.map((a) => a.get('DESCRIPTION')?.map((p) => p.value)),
    }, { description: [written], altDesc: ['<p>订酒店</p>'], priority: ['1'], alarms: [['出差提醒']] },
    'the to-do\'s own DESCRIPTION changed, and nothing else');
    await b.syncNow();
    assert.equal(await notesOn(b), written);

    // Another client edits them; both planners follow.
    const theirs = withProperty(up.ics, 'DESCRIPTION', 'DESCRIPTION:改成自驾\\,不坐火车了');
    assert.ok([201, 204].includes((await server.put(up.href, theirs, { ifMatch: up.etag })).status));
    await a.syncNow();
    await b.syncNow();
    assert.deepEqual([await notesOn(a), await notesOn(b)], ['改成自驾,不坐火车了', '改成自驾,不坐火车了']);
    await assertSame('after the notes');
  });

  test('a time and a reminder go up as a zoned DUE with a marked alarm; another client\'s alarm and time come back, and its alarm stays', async () => {
    const id = await a.add('看牙医', day);
    await a.call('db_execute', { db: 'sqlite:orvanel.db', query: 'UPDATE tasks SET time = ?, remind = ? WHERE id = ?', values: [600, 15, id] });
    await a.syncNow();
    const member = async () => (await server.todos(list)).find((m) => m.todo.uid === id);
    const alarmsOf = (todo) => todo.alarms.map((alarm) => Object.fromEntries([...alarm].map(([k, v]) => [k, v.map((p) => p.params + ':' + p.value)])));
    let up = await member();
    assert.deepEqual(up.todo.props.get('DUE'), [{ params: ';TZID=Asia/Shanghai', value: `${icalDate(day)}T100000` }]);
    assert.match(up.ics, /BEGIN:VTIMEZONE\r\nTZID:Asia\/Shanghai\r\n/, 'the zone goes with it');
    // 10:00 in Shanghai is 02:00 UTC.
    assert.deepEqual(alarmsOf(up.todo), [{
      ACTION: [':DISPLAY'], DESCRIPTION: [':看牙医'], TRIGGER: [`;VALUE=DATE-TIME:${icalDate(day)}T014500Z`], 'X-LUMARO-ALARM': [':1'],
    }]);
    await b.syncNow();
    assert.deepEqual(await b.sql(`SELECT time, remind FROM tasks WHERE id = '${id}'`), [{ time: 600, remind: 15 }]);

    // Another client moves it to 14:30 and adds an alarm of its own; ours keeps its instant there.
    const theirs = ['BEGIN:VALARM', 'ACTION:DISPLAY', 'DESCRIPTION:别的客户端的提醒', 'TRIGGER;RELATED=END:-PT1H',
      'X-OTHER-ALARM-ID:4f1c', 'END:VALARM'];
    const edited = withProperty(up.ics, 'DUE', `DUE;TZID=Asia/Shanghai:${icalDate(day)}T143000`)
      .replace('END:VTODO', `${theirs.join('\r\n')}\r\nEND:VTODO`);
    assert.ok([201, 204].includes((await server.put(up.href, edited, { ifMatch: up.etag })).status), 'the other client saved it');
    const theirAlarm = alarmsOf((await member()).todo).find((alarm) => !alarm['X-LUMARO-ALARM']);
    await a.syncNow();
    assert.deepEqual(await a.sql(`SELECT time, remind FROM tasks WHERE id = '${id}'`), [{ time: 870, remind: 285 }],
      'the new time, and the reminder as the alarm now stands: 01:45 UTC is 4 h 45 min before 14:30 here');

    // A's next change goes up with the other client's alarm as it was.
    await a.call('db_execute', { db: 'sqlite:orvanel.db', query: 'UPDATE tasks SET remind = ?, title = ? WHERE id = ?', values: [30, '看牙医（改期）', id] });
    await a.syncNow();
    up = await member();
    assert.deepEqual(up.todo.props.get('DUE'), [{ params: ';TZID=Asia/Shanghai', value: `${icalDate(day)}T143000` }]);
    const alarms = alarmsOf(up.todo);
    assert.equal(alarms.length, 2);
    assert.deepEqual(alarms.find((alarm) => !alarm['X-LUMARO-ALARM']), theirAlarm, 'their alarm as they wrote it');
    assert.deepEqual(alarms.find((alarm) => alarm['X-LUMARO-ALARM']).TRIGGER, [`;VALUE=DATE-TIME:${icalDate(day)}T060000Z`]);
    await b.syncNow();
    assert.deepEqual(await b.sql(`SELECT title, time, remind FROM tasks WHERE id = '${id}'`),
      [{ title: '看牙医（改期）', time: 870, remind: 30 }]);
    await assertSame('after the times');
  });

  // --- Recurring tasks ---------------------------------------------------------------------

  /** A series as the page stores it once a rule is set. */
  const addSeries = async (peer, title, rule) => {
    const id = await peer.add(title, day);
    await peer.call('db_execute', { db: 'sqlite:orvanel.db', query: 'UPDATE tasks SET rule = ? WHERE id = ?', values: [rule, id] });
    return id;
  };
  /** Ticks a series' row on the peer's page, as the user does: in the week of the series' day. */
  const tickOnPage = async (peer, id) => {
    await peer.page.showTab('week');
    // The day after today is in the strip once it is selected (today may be a Sunday).
    await peer.page.run(`document.querySelector('[data-week-day="${day - 1}"]')
      .dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }))`);
    await peer.page.click(`[data-page=week] .task-row[data-id="${id}"] .circle`);
  };
  const seriesRows = async (peer, title) => (await peer.sql(
    `SELECT id, date, completed, rule, seriesId FROM tasks WHERE title = '${title}' ORDER BY seriesId IS NULL, date`));
  /** The server's to-dos of a title: the one with a rule, and the others. */
  const onServer = async (title) => {
    const mine = (await server.todos(list)).filter((m) => m.todo.title === title);
    const rule = (m) => m.todo.props.get('RRULE')?.[0].value ?? null;
    return { master: mine.find((m) => rule(m) !== null), others: mine.filter((m) => rule(m) === null), rule };
  };

  test('a series made on A completes one occurrence on B: the server holds the moved master and one completed to-do', async () => {
    const series = await addSeries(a, '晨跑', 'FREQ=DAILY;COUNT=3');
    await a.syncNow();
    await b.syncNow();
    await tickOnPage(b, series);
    await waitForEqual('B completed one and moved the series on', async () => (await seriesRows(b, '晨跑')).map((t) =>
      [t.id === series, t.date, t.completed, t.rule, t.seriesId]),
    [[false, day, 1, null, series], [true, day + 1, 0, 'FREQ=DAILY;COUNT=2', null]]);
    await b.syncNow();
    await a.syncNow();

    const { master, others, rule } = await onServer('晨跑');
    assert.deepEqual([master.todo.uid, master.todo.date, master.todo.completed, rule(master)],
      [series, day + 1, false, 'FREQ=DAILY;COUNT=2'], 'the master moved on, not completed');
    assert.equal(master.todo.props.get('DTSTART')?.[0].value, master.todo.props.get('DUE')?.[0].value);
    assert.deepEqual(others.map((m) => [m.todo.date, m.todo.completed, m.todo.props.get('X-LUMARO-SERIES')?.[0].value]),
      [[day, true, series]], 'one completed to-do beside it, linked');
    assert.deepEqual(await seriesRows(a, '晨跑'), await seriesRows(b, '晨跑'), 'both planners agree');
    await assertSame('after completing an occurrence');
  });

  test('a recurring to-do put with curl in another app\'s shape keeps its series when completed here; undo puts it back', async () => {
    const uid = `${randomUUID()}@other.example`;
    const href = `${list}other-app-series.ics`;
    const ics = todoIcs({
      uid, title: '交周报', date: day, extra: [`DTSTART;VALUE=DATE:${icalDate(day)}`, 'RRULE:FREQ=DAILY;COUNT=4;WKST=SU',
        'X-ACME-COLOUR:teal', 'BEGIN:VALARM', 'ACTION:DISPLAY', 'TRIGGER:-PT30M', 'DESCRIPTION:交周报', 'END:VALARM'],
    });
    execFileSync('curl', ['-sS', '--fail', '-u', `${CALDAV_USER}:${CALDAV_PASSWORD}`, '-X', 'PUT', '-H',
      'Content-Type: text/calendar; charset=utf-8', '--data-binary', '@-', new URL(href, server.url).href], { input: ics });
    await a.syncNow();
    assert.deepEqual((await seriesRows(a, '交周报')).map((t) => [t.id, t.date, t.rule]), [[uid, day, 'FREQ=DAILY;COUNT=4;WKST=SU']],
      'one series, its rule as written');

    await tickOnPage(a, uid);
    await waitForEqual('completed here', async () => (await seriesRows(a, '交周报')).length, 2);
    await a.syncNow();
    let { master, others, rule } = await onServer('交周报');
    assert.deepEqual([master.href, master.todo.date, master.todo.completed, rule(master)],
      [href, day + 1, false, 'FREQ=DAILY;COUNT=3;WKST=SU'], 'the series is kept on the server, moved on');
    assert.deepEqual(master.todo.props.get('X-ACME-COLOUR')?.map((p) => p.value), ['teal']);
    assert.equal(master.todo.alarms.length, 1, 'its alarm kept');
    assert.deepEqual(others.map((m) => [m.todo.date, m.todo.completed]), [[day, true]]);

    // Undo, from the keyboard: both rows back here, and on the server the master as it was and no copy.
    await a.page.run(`document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'z', ctrlKey: true, bubbles: true }))`);
    await waitForEqual('undone here', async () => (await seriesRows(a, '交周报')).map((t) => [t.date, t.rule]),
      [[day, 'FREQ=DAILY;COUNT=4;WKST=SU']]);
    await a.syncNow();
    ({ master, others, rule } = await onServer('交周报'));
    assert.deepEqual([master.todo.date, master.todo.completed, rule(master)], [day, false, 'FREQ=DAILY;COUNT=4;WKST=SU']);
    assert.deepEqual(others, [], 'the completed to-do is gone from the server');
    await b.syncNow();
    await assertSame('after the undo');
  });

  test('a restore brings back what only the server holds, sends its own versions, and deletes nothing', async () => {
    await converge();
    const kept = await a.add('备份时的标题', day);
    await a.syncNow();
    const backup = await a.call('backup_take', { kind: 'import' });
    assert.ok(backup.taken, 'the backup was taken');
    await a.rename(kept, '备份之后改的标题');
    const later = await a.add('备份之后才有的', day);
    await a.syncNow();
    const fromB = await b.add('B 在备份之后加的', day + 1);
    await b.syncNow();
    const members = (await server.todos(list)).length;

    await a.call('backup_restore', { name: backup.name });
    await a.syncNow();
    const onA = Object.fromEntries((await plan(a)).map((t) => [t.id, t]));
    assert.equal(onA[later]?.title, '备份之后才有的', 'a task the backup lacks comes back from the server');
    assert.equal(onA[fromB]?.title, 'B 在备份之后加的');
    assert.equal(onA[kept].title, '备份时的标题', 'the restored version stays here');
    assert.equal((await server.todos(list)).length, members, 'nothing deleted or doubled on the server');
    await b.syncNow();
    const same = await assertSame('after the restore');
    assert.equal(same.find((t) => t.id === kept).title, '备份时的标题', 'the restored version went up');
  });

  test('a set-up that cannot work gives a clear error and changes nothing', async () => {
    // No program running on C: each command does the work itself.
    const c = await startPeer('C', { running: false });
    const page = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end('<!doctype html><title>首页</title><p>这里没有日历。</p>');
    });
    await new Promise((resolve) => page.listen(0, '127.0.0.1', resolve));
    try {
      // alice now has two lists for to-dos (and one for events only, which is no task list).
      await server.makeList('工作');
      await server.makeList('日程', { components: ['VEVENT'] });
      await seedPlan(c, [
        { id: 'c-1', title: '本地任务一', date: day, completed: false },
        { id: 'c-2', title: '本地任务二', date: null, completed: true },
      ]);
      const before = await c.tasks();
      const cases = [
        { name: 'a wrong password', address: server.url, password: 'wrong-pw' },
        { name: 'no server at the address', address: `http://127.0.0.1:${await freePort()}/` },
        { name: 'a web page, not CalDAV', address: `http://127.0.0.1:${page.address().port}/` },
        { name: 'several lists and no --list', address: server.url, said: [/任务/, /工作/], notSaid: /日程/ },
        { name: 'no list at all', address: server.url, user: 'bob', password: BOB_PASSWORD },
      ];
      const messages = [];
      for (const row of cases) {
        const password = row.password ?? CALDAV_PASSWORD;
        const { result, windows } = await watchingWindows(c, () => c.setup(row.address, { user: row.user, password }));
        assert.notEqual(result.code, 0, `${row.name}: the exit status`);
        assert.match(result.stderr, HAN, `${row.name}: a message in Chinese, not ${JSON.stringify(result.stderr)}`);
        for (const said of row.said ?? []) assert.match(result.stderr, said, `${row.name}: the message names the lists`);
        if (row.notSaid) assert.doesNotMatch(result.stderr, row.notSaid, `${row.name}: a calendar of events is no task list`);
        assert.ok(!`${result.stdout}${result.stderr}`.includes(password), `${row.name}: the password is not printed`);
        assert.deepEqual(windows, [], `${row.name}: no panel`);
        assert.deepEqual(await c.tasks(), before, `${row.name}: the tasks`);
        assert.equal(c.syncConfig(), null, `${row.name}: no sync.json`);
        assert.deepEqual(await keyringItems(c.desktop), [], `${row.name}: nothing in the keyring`);
        messages.push(result.stderr.replaceAll(row.address, '').trim());
      }
      assert.equal(new Set(messages.slice(0, 3)).size, 3,
        `a wrong password, no server and no CalDAV each say what is wrong: ${JSON.stringify(messages)}`);
      assert.deepEqual(await filesHolding(c.desktop.root, CALDAV_PASSWORD), []);
    } finally {
      page.close();
      await c.stop();
    }
  });

  test('without a Secret Service on the bus, set-up through the page keeps the password for the session', async () => {
    const d = await startPeer('D', { keyring: false });
    try {
      const probe = await startSecretService(d.desktop);
      assert.equal(probe.started, false, 'the bus has no Secret Service to start');
      assert.match(probe.text, /ServiceUnknown/);

      const wrong = await d.session.invoke('sync_setup',
        { server: server.url, user: CALDAV_USER, password: 'wrong-pw', listUrl: list, newList: null });
      assert.equal(wrong.ok, false, 'a wrong password is refused');
      assert.match(wrong.error, HAN);
      assert.equal((await d.call('sync_status')).configured, false);

      const found = await d.call('sync_discover', { server: server.url, user: CALDAV_USER, password: CALDAV_PASSWORD });
      const offered = found.lists.find((l) => sameUrl(l.url, list));
      assert.equal(offered?.name, '任务', JSON.stringify(found));

      const status = await d.call('sync_setup',
        { server: server.url, user: CALDAV_USER, password: CALDAV_PASSWORD, listUrl: offered.url, newList: null });
      assert.deepEqual([status.configured, status.passwordKept], [true, 'session'], JSON.stringify(status));
      const synced = await d.call('sync_now');
      assert.deepEqual([synced.state, synced.passwordKept], ['synced', 'session'], JSON.stringify(synced));
      const shape = (rows) => rows.map(({ id, title, date, completed }) => ({ id, title, date, completed }));
      assert.deepEqual(shape(await plan(d)), shape(await serverPlan()), 'the list came down');

      // Commands given to the running program use the password it keeps.
      const added = await d.add('D 加的任务', day);
      const pass = await d.lumaro(['--sync-now']);
      assert.equal(pass.code, 0, pass.stderr);
      assert.ok((await serverPlan()).some((t) => t.id === added), 'the new task went up');
      assert.equal(d.syncFileMode(), 0o600);
      assert.deepEqual(await filesHolding(d.desktop.root, CALDAV_PASSWORD), [], 'the password is in no file');

      const tasks = await d.tasks();
      const stopped = await d.call('sync_stop');
      assert.deepEqual([stopped.configured, stopped.passwordKept], [false, null]);
      assert.equal(d.syncConfig(), null, 'sync.json is gone');
      assert.deepEqual(await d.tasks(), tasks, 'the tasks stay');
    } finally {
      await d.stop();
    }
  });

  test('--sync-setup says so while the keyring asks a question, gives up, and leaves nothing set up', async () => {
    // The bus starts gnome-keyring, which has no login keyring yet: storing the password makes
    // it ask, in a dialog on the display, for a new keyring, and nobody answers.
    const desktop = await startDesktop();
    try {
      const res = await runLumaro(desktop, ['--sync-setup', server.url, '--user', CALDAV_USER, '--list', '任务'],
        { input: `${CALDAV_PASSWORD}\n`, timeoutMs: 150000 });
      assert.equal(res.timedOut, false, 'it gives up by itself');
      assert.equal(res.code, 1, `${res.stdout}${res.stderr}`);
      assert.match(res.stderr, /正在等待密钥环/, 'it says what it waits for');
      assert.match(res.stderr, /解锁或新建密钥环/, 'and the way out');
      assert.ok(!`${res.stdout}${res.stderr}`.includes(CALDAV_PASSWORD), 'the password is not printed');
      const configDir = path.join(desktop.config, 'app.lumaro.desktop');
      assert.deepEqual(existsSync(configDir) ? readdirSync(configDir) : [], [],
        'no account file and no plan with sync tables');
      assert.deepEqual(await keyringItems(desktop), [], 'nothing in the keyring');
    } finally {
      await desktop.stop();
    }
  });

  test('a set-up given to the running program says it waits for the keyring, then keeps the password for the session', async () => {
    const desktop = await startDesktop(); // gnome-keyring starts from the bus, without a login keyring
    const session = await startSession(desktop);
    try {
      const setup = runLumaro(desktop, ['--sync-setup', server.url, '--user', CALDAV_USER, '--list', '任务'],
        { input: `${CALDAV_PASSWORD}\n`, timeoutMs: 150000 });
      const status = async () => (await session.invoke('sync_status')).value;
      await waitFor('the status to say it waits for the keyring', async () => (await status()).waiting === 'keyring', 30000);
      const res = await setup;
      assert.equal(res.code, 0, `${res.stdout}${res.stderr}`);
      assert.match(res.stderr, /正在等待运行中的 Lumaro 设置同步：它可能在等待密钥环回答/, 'the command says why it waits');
      assert.match(res.stdout, /密码只保存到退出 Lumaro 为止/);
      const after = await status();
      assert.deepEqual([after.configured, after.passwordKept, after.waiting], [true, 'session', null], JSON.stringify(after));
    } finally {
      await session.quit();
      await desktop.stop();
    }
  });

  test('the password is in the keyring and in no file; sync.json is private', async () => {
    for (const peer of [a, b]) {
      const address = peer === a ? server.url : list;
      assert.deepEqual(await keyringItems(peer.desktop),
        [{ attributes: { server: address, user: CALDAV_USER }, secret: CALDAV_PASSWORD }], `${peer.name}'s keyring`);
      assert.deepEqual(await filesHolding(peer.desktop.root, CALDAV_PASSWORD), [], `${peer.name}: no file holds it`);
      assert.equal(peer.syncFileMode(), 0o600, `${peer.name}: sync.json's mode`);
      assert.deepEqual(Object.keys(peer.syncConfig()).sort(), ['list', 'listUrl', 'server', 'user']);
    }
  });

  test('--sync-stop removes the account and its password; the tasks stay', async () => {
    await a.syncNow();
    const tasks = await a.tasks();
    const stop = await a.lumaro(['--sync-stop']);
    assert.equal(stop.code, 0, stop.stderr);
    assert.equal(a.syncConfig(), null, 'sync.json is gone');
    assert.deepEqual(await keyringItems(a.desktop), [], 'the password is gone');
    assert.deepEqual(await a.tasks(), tasks, 'the tasks stay');
    assert.equal((await a.call('sync_status')).configured, false);
    assert.equal((await server.todos(list)).length, tasks.length, 'the server keeps the list');
  });
});
