// Random changes on two planners (A, B) and on the server itself, as another client would make
// them with curl (S), with passes forced at random, the server killed (sometimes in the middle
// of a pass) and started again, and the planners restarted, some passes running from the
// command line while a planner is closed. At the end, after two passes on each planner, A, B
// and the server hold the same tasks (ids, titles, days, completion), none twice, and no
// acknowledged change is lost.
//
// A change is acknowledged once a pass on its planner succeeded after it (a change on the
// server at once), and it is checked when it is the last change of its task. It is kept when
// the task shows it, or a conflict copy of the task does (a title must be in one or the other),
// or, for a day or the completion, a change to the same field made concurrently (by another
// side that had not yet seen it) won instead. A deleted task may come back only when another
// side changed it concurrently; a change to a task deleted elsewhere must keep the task.
// Conflict copies are synced and compared like any task, but the run makes no changes to them.
//
// LUMARO_SYNC_OPS sets the number of changes (default 1000), LUMARO_SYNC_SEED the seed (a run
// prints its own, to be repeated).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { today } from '../../page/src/calendar.js';
import { escapeText, icalDate, readTodo, startCalDav, startPeer, todoIcs, withProperty } from './caldav_server.mjs';

const OPS = Number(process.env.LUMARO_SYNC_OPS ?? 1000);
const SEED = Number(process.env.LUMARO_SYNC_SEED ?? Math.floor(Math.random() * 2 ** 31));
const COPY = '（冲突副本）';

/** A small seeded generator (mulberry32): the same seed gives the same run of choices. */
function generator(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const KINDS = [['add', 0.3], ['title', 0.25], ['done', 0.15], ['date', 0.15], ['delete', 0.15]];

const byId = (x, y) => (x.id < y.id ? -1 : x.id > y.id ? 1 : 0);
const shape = (rows) => rows.map(({ id, title, date, completed }) => ({ id, title, date, completed: Boolean(completed) }))
  .sort(byId);

/**
 * The acknowledged last changes the final plan does not keep (see the note at the top).
 * `changes` are {i, origin, id, kind, value} in the order made; `syncs` the order numbers of
 * the passes that succeeded, by planner.
 */
function lostChanges(final, changes, syncs) {
  const tasks = new Map(final.map((t) => [t.id, t]));
  const copies = final.filter((t) => t.title.endsWith(COPY));
  const pushedAt = (c) => (c.origin === 'S' ? c.i : syncs[c.origin].find((s) => s > c.i) ?? Infinity);
  const saw = (origin, c, at) => {
    const pushed = pushedAt(c);
    if (pushed === Infinity) return false;
    return origin === 'S' ? pushed < at : syncs[origin].some((s) => s > pushed && s < at);
  };
  const acknowledged = (c) => c.origin === 'S' || syncs[c.origin].some((s) => s > c.i);
  const perTask = new Map();
  for (const c of changes) perTask.set(c.id, [...(perTask.get(c.id) ?? []), c]);

  const lost = [];
  for (const [id, list] of perTask) {
    const last = list.at(-1);
    if (!acknowledged(last)) continue;
    const task = tasks.get(id);
    const concurrent = list.filter((c) => c !== last && c.origin !== last.origin && !saw(last.origin, c, last.i));
    const titles = new Set(list.filter((c) => c.kind === 'add' || c.kind === 'title')
      .map((c) => (c.kind === 'add' ? c.value.title : c.value)));
    const inCopy = (field, value) => copies.some((u) => titles.has(u.title.slice(0, -COPY.length)) && u[field] === value);
    const wonOrKept = (field) => task !== undefined &&
      (task[field] === last.value || concurrent.some((c) => c.kind === last.kind && c.value === task[field]));
    let kept;
    switch (last.kind) {
      case 'add':
        kept = task !== undefined && task.title === last.value.title && task.date === last.value.date && !task.completed;
        break;
      case 'title':
        kept = task?.title === last.value || copies.some((u) => u.title === last.value + COPY);
        break;
      case 'done':
        kept = wonOrKept('completed') || inCopy('completed', last.value);
        break;
      case 'date':
        kept = wonOrKept('date') || inCopy('date', last.value);
        break;
      case 'delete':
        kept = task === undefined || concurrent.some((c) => c.kind !== 'delete');
        break;
    }
    if (!kept) lost.push({ change: last, now: task ?? null, history: list });
  }
  return lost;
}

test(`${OPS} random changes on A, B and the server converge and lose no acknowledged change`, async (t) => {
  t.diagnostic(`seed ${SEED}: LUMARO_SYNC_SEED=${SEED} repeats this run`);
  const random = generator(SEED);
  const chance = (p) => random() < p;
  const pick = (items) => items[Math.floor(random() * items.length)];
  const pickKind = () => {
    let r = random();
    for (const [kind, weight] of KINDS) if ((r -= weight) < 0) return kind;
    return 'add';
  };
  // From tomorrow on: a task left on a past day would be carried over by the page, a change
  // of its own that the run does not make (and a run over midnight keeps every day ahead).
  const firstDay = today() + 1;
  const someDay = () => (chance(0.15) ? null : firstDay + Math.floor(random() * 10));
  const otherDay = (now) => {
    for (;;) {
      const day = someDay();
      if (day !== now) return day;
    }
  };

  const server = await startCalDav();
  const peers = {};
  const stats = { changes: {}, passes: 0, failedPasses: 0, serverStops: 0, cuts: 0, restarts: 0, commandLinePasses: 0,
    serverRaces: 0 };
  try {
    peers.A = await startPeer('A');
    peers.B = await startPeer('B');
    const first = await peers.A.setup(server.url, { list: '压力测试' });
    assert.equal(first.code, 0, first.stderr);
    const list = peers.A.syncConfig().listUrl;
    const second = await peers.B.setup(list);
    assert.equal(second.code, 0, second.stderr);

    let order = 0;
    /** @type {{i: number, origin: string, id: string, kind: string, value: any}[]} */
    const changes = [];
    const syncs = { A: [], B: [] };
    /** Tasks made by the run's adds: the ones it changes. */
    const known = new Set();
    const record = (origin, id, kind, value) => {
      changes.push({ i: ++order, origin, id, kind, value });
      stats.changes[`${origin} ${kind}`] = (stats.changes[`${origin} ${kind}`] ?? 0) + 1;
    };

    /** One pass on a planner; a failure is only allowed when the server was away. */
    const pass = async (name) => {
      const up = server.running;
      const res = await peers[name].lumaro(['--sync-now']);
      const at = ++order;
      if (res.code === 0) {
        stats.passes++;
        assert.ok(up || server.running, `${name}'s pass succeeded with no server (seed ${SEED})`);
        syncs[name].push(at);
      } else {
        stats.failedPasses++;
        assert.ok(!(up && server.running), `${name}'s pass failed with the server up (seed ${SEED}): ${res.stderr}`);
      }
    };

    const changeOnPlanner = async (name, n) => {
      const peer = peers[name];
      const mine = (await peer.tasks()).filter((task) => known.has(task.id));
      const kind = mine.length === 0 ? 'add' : pickKind();
      if (kind === 'add') {
        const value = { title: `${name}-${n}`, date: someDay() };
        const id = await peer.add(value.title, value.date);
        known.add(id);
        record(name, id, kind, value);
        return;
      }
      const task = pick(mine);
      let value = null;
      let done;
      if (kind === 'title') done = await peer.rename(task.id, (value = `${name}-${n}-改`));
      if (kind === 'done') done = await peer.complete(task.id, (value = task.completed === 0));
      if (kind === 'date') done = await peer.moveToDay(task.id, (value = otherDay(task.date)));
      if (kind === 'delete') done = await peer.remove(task.id);
      // A pass of the planner's own may have removed the task since it was read.
      if (done[0] === 1) record(name, task.id, kind, value);
    };

    const changeOnServer = async (n) => {
      const kind = pickKind();
      if (kind === 'add') {
        const uid = randomUUID();
        const value = { title: `S-${n}`, date: someDay() };
        const put = await server.put(`${list}${uid}.ics`, todoIcs({ uid, ...value }));
        assert.equal(put.status, 201, `PUT of a new to-do: ${put.status}`);
        known.add(uid);
        record('S', uid, kind, value);
        return;
      }
      const members = await server.members(list);
      for (let tries = 0; tries < 5 && members.length > 0; tries++) {
        const member = pick(members);
        const got = await server.get(member.href);
        const todo = got.status === 200 ? readTodo(got.ics) : null;
        if (!todo || !known.has(todo.uid)) continue;
        let status;
        let value = null;
        if (kind === 'delete') {
          status = await server.remove(member.href, { ifMatch: got.etag });
        } else {
          let ics = got.ics;
          if (kind === 'title') ics = withProperty(ics, 'SUMMARY', `SUMMARY:${escapeText((value = `S-${n}-改`))}`);
          if (kind === 'done') {
            value = !todo.completed;
            ics = withProperty(ics, 'STATUS', `STATUS:${value ? 'COMPLETED' : 'NEEDS-ACTION'}`);
            if (!value) ics = withProperty(withProperty(ics, 'COMPLETED', null), 'PERCENT-COMPLETE', null);
          }
          if (kind === 'date') {
            value = otherDay(todo.date);
            ics = withProperty(ics, 'DUE', value === null ? null : `DUE;VALUE=DATE:${icalDate(value)}`);
          }
          status = (await server.put(member.href, ics, { ifMatch: got.etag })).status;
        }
        // 412: a planner's pass changed it in between; the change was not made.
        if (status === 412) {
          stats.serverRaces++;
          return;
        }
        assert.ok(status >= 200 && status < 300, `${kind} on the server: ${status}`);
        record('S', todo.uid, kind, value);
        return;
      }
    };

    let serverBackAt = null;
    for (let n = 1; n <= OPS; n++) {
      if (!server.running) {
        serverBackAt ??= n + 1 + Math.floor(random() * 20);
        if (n >= serverBackAt) {
          await server.start();
          serverBackAt = null;
        }
      } else if (chance(0.01)) {
        await server.stop();
        stats.serverStops++;
      }

      if (server.running && chance(0.2)) await changeOnServer(n);
      else await changeOnPlanner(pick(['A', 'B']), n);

      if (chance(0.12)) {
        const name = pick(['A', 'B']);
        const cut = server.running && chance(0.15)
          ? server.stopOnRequest(pick([{ method: 'REPORT', count: 1 }, { method: 'REPORT', count: 2 },
            { method: 'PUT', count: 1 }, { method: 'PUT', count: 3 }, { method: 'DELETE', count: 1 }]))
          : null;
        await pass(name);
        cut?.cancel();
        if (cut && (await cut.stopped)) stats.cuts++;
      }

      if (chance(0.01)) {
        const name = pick(['A', 'B']);
        await peers[name].quit();
        if (chance(0.5)) {
          stats.commandLinePasses++;
          await pass(name);
        }
        await peers[name].start();
        stats.restarts++;
      }
    }

    if (!server.running) await server.start();
    for (const name of ['A', 'B', 'A', 'B']) {
      const res = await peers[name].lumaro(['--sync-now']);
      assert.equal(res.code, 0, `${name}'s final pass (seed ${SEED}): ${res.stderr}`);
      syncs[name].push(++order);
    }

    const onA = shape(await peers.A.tasks());
    const onB = shape(await peers.B.tasks());
    const onServer = shape((await server.todos(list)).map(({ todo }) => ({ ...todo, id: todo.uid })));
    t.diagnostic(JSON.stringify({ ...stats, tasks: onA.length, copies: onA.filter((x) => x.title.endsWith(COPY)).length }));
    assert.deepEqual(onB, onA, `B holds what A holds (seed ${SEED})`);
    assert.deepEqual(onServer, onA, `the server holds what A holds (seed ${SEED})`);
    const titles = onA.map((x) => x.title).filter((title) => !title.endsWith(COPY));
    assert.deepEqual(titles.filter((title, k) => titles.indexOf(title) !== k), [], `no task twice (seed ${SEED})`);
    const lost = lostChanges(onA, changes, syncs);
    assert.deepEqual(lost, [], `acknowledged changes lost (seed ${SEED}): ${JSON.stringify(lost, null, 1)}`);
  } finally {
    await Promise.allSettled([peers.A?.stop(), peers.B?.stop()]);
    await server.dispose();
  }
});
