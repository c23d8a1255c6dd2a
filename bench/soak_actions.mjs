// The soak's actions, one a second, each as a person does it with the keyboard (and the pointer
// for ‹ › and ×), each written into the model and then looked for in the plan's file, the
// stand-in notification service, the CalDAV server or the screen.
import { nextMidnight } from './soak_clock.mjs';
import { differences, holds } from './soak_model.mjs';
import { sleep } from '../tests/e2e/harness.mjs';

const WORDS = ['买菜', '写周报', '开会', '复习英语', '跑步', '读书', '整理房间', '给妈妈打电话', '修自行车', '交电费',
  '看牙医', '准备季度汇报', '取快递', '洗衣服', '订机票', '还图书', '浇花', '做饭'];
const NOTES = ['记得带上身份证', '先问一下价格', '下班路上顺便', '需要两个小时左右', '和小王一起', '别忘了拍照'];
const QUERIES = ['买菜', '周报', '英语', '房间', '电话', '快递', '机票', '没有这个'];

/** A seeded random source (mulberry32): the same seed, the same run. */
export function random(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    next,
    int: (n) => Math.floor(next() * n),
    pick: (list) => list[Math.floor(next() * list.length)],
    chance: (p) => next() < p,
  };
}

const clockText = (minutes) => `${String(Math.floor(minutes / 60)).padStart(2, '0')}:${String(minutes % 60).padStart(2, '0')}`;

/**
 * The actions, given the soak's state `s`: {panel, model, clock, rng, rows(), notifications,
 * caldav, lumaro(args, options), counts, note(text)}. Each answers a short description of what
 * it did. A difference between the plan (or the server) and the model goes through
 * s.problem(text) and fails the plan's bar; an action that did not do what it should (a reminder
 * not shown, a failed sync pass) goes through s.failure(text) and fails the actions' bar.
 */
export function actions(s) {
  let serial = 0;
  const newTitle = () => `${s.rng.pick(WORDS)}（${++serial}）`;
  const count = (name, by = 1) => (s.counts[name] = (s.counts[name] ?? 0) + by);

  /**
   * Waits until the plan holds what the model says of `keys` (every task when null). When it
   * does not, the problem is reported; the model's undo history follows what the page did: an
   * action whose plan rows are as before it (`step`'s) made no step, so the model forgets its
   * own; an undo whose rows are as before it (`undone`) failed, and the page keeps the step, so
   * the model puts it back. The model then takes the plan's rows for the tasks concerned (one
   * problem is reported once, not at every later comparison), and whatever the action left open
   * is closed.
   */
  const landed = async (what, keys, { step = null, undone = null } = {}, timeoutMs = 8000) => {
    const began = Date.now();
    let diff;
    let rows;
    let early = null;
    for (;;) {
      rows = await s.rows();
      diff = differences(s.model, rows);
      if (keys) diff = diff.filter((line) => keys.some((k) => line.includes(k)) || line.startsWith('in the plan but not'));
      if (diff.length === 0) return true;
      if (Date.now() > began + timeoutMs) break;
      // What the panel said a second on (a toast goes after a few seconds), kept for a problem.
      if (!early && Date.now() > began + 1000) early = await s.panel.screenshotData();
      await sleep(150);
    }
    s.problem(`${what}: not in the plan after ${timeoutMs / 1000} s: ${diff.join('; ')}`, early);
    if (step && holds(step, rows)) s.model.dropStep();
    if (undone && holds(undone.undoneFrom, rows)) s.model.keepStep(undone);
    const stray = rows.filter((r) => !s.model.get(r.id)).map((r) => r.id);
    s.model.rebase([...(keys ?? s.model.list().map((t) => t.id ?? `new:${t.title}`)), ...stray], rows);
    await s.panel.key('Escape', 'Escape');
    return false;
  };

  /** The panel shown and focused, as every action begins. */
  const ready = async () => {
    if (!(await s.panel.visible())) {
      await s.lumaro(['--show']);
      await s.panel.findWindow();
    }
    if (!(await s.panel.focused())) {
      count('focus given back by the driver');
      await s.panel.activate();
    }
  };

  /** Focuses a task's row the way a person finds it: the search, its full title, Enter. */
  const goToTask = async (task) => {
    await s.panel.key('ctrl+f');
    await s.panel.paste(task.title);
    await s.panel.settle(200);
    await s.panel.key('Return');
    await s.panel.settle(250);
  };

  const known = () => s.model.list().filter((t) => t.id !== null);
  // A reminder comes on the day a task was planned for, so a carried task is left out; and one
  // with a time or a reminder already would open its dialog on other choices.
  const remindable = () => known().filter((t) => !t.completed && t.date === s.clock.today() && t.originalDate === t.date &&
    t.time === null && t.remind === null);

  /** A task for today, through the new-task row on 今日. */
  const addToday = async () => {
    const title = newTitle();
    await s.panel.key('ctrl+1');
    await s.panel.key('n');
    await s.panel.paste(title);
    await s.panel.key('Return');
    const key = s.model.add({ title, date: s.clock.today(), undoable: false });
    return { title, key, found: await identify(key, title) };
  };

  /** Finds the id the page gave a new task, by its title (each title is the only one). */
  const identify = async (key, title, undoable = false) => {
    const deadline = Date.now() + 8000;
    while (Date.now() < deadline) {
      const row = (await s.rows()).find((r) => r.title === title && !s.model.get(r.id));
      if (row) {
        s.model.identify(key, row.id);
        return landed(`the add of 「${title}」`, [row.id]);
      }
      await sleep(150);
    }
    s.problem(`the add of 「${title}」: no such task in the plan after 8 s`);
    if (undoable) s.model.dropStep();
    s.model.rebase([key], []);
    await s.panel.key('Escape', 'Escape');
    return false;
  };

  const all = {
    async add() {
      await ready();
      const where = s.rng.pick(['today', 'today', 'tomorrow', 'after', 'undecided']);
      const title = newTitle();
      const today = s.clock.today();
      const words = { tomorrow: ' 明天', after: ' 后天' }[where] ?? '';
      await s.panel.key(where === 'undecided' ? 'ctrl+4' : 'ctrl+1');
      await s.panel.key('n');
      await s.panel.paste(title + words);
      await s.panel.key('Return');
      const date = { today, tomorrow: today + 1, after: today + 2, undecided: null }[where];
      // Words read as a day make the add an undoable step of its own.
      const key = s.model.add({ title, date, undoable: words !== '' });
      if (await identify(key, title, words !== '')) count(`add (${where})`);
      return `add 「${title}${words}」`;
    },

    async complete() {
      // A task of 待定 has no check box: Space there opens the calendar to give it a day.
      const task = s.rng.pick(known().filter((t) => t.date !== null));
      if (!task) return all.add();
      await ready();
      await goToTask(task);
      await s.panel.key('space');
      s.model.complete(task.id);
      if (await landed(`completing 「${task.title}」`, [task.id], { step: s.model.lastStep() })) count(task.completed ? 'complete' : 'reopen');
      return `${task.completed ? 'complete' : 'reopen'} 「${task.title}」`;
    },

    async edit() {
      const task = s.rng.pick(known());
      if (!task) return all.add();
      await ready();
      const old = task.title;
      const title = newTitle();
      const notes = s.rng.chance(0.4) ? s.rng.pick(NOTES) : undefined;
      await goToTask(task);
      await s.panel.key('Return');
      await s.panel.settle(150);
      await s.panel.key('ctrl+a');
      await s.panel.paste(title);
      if (notes !== undefined) {
        await s.panel.key('Tab');
        await s.panel.key('ctrl+a');
        await s.panel.paste(notes);
        await s.panel.key('ctrl+Return');
      } else {
        await s.panel.key('Return');
      }
      s.model.edit(task.id, { title, notes });
      if (await landed(`the edit of 「${old}」`, [task.id], { step: s.model.lastStep() })) count(notes === undefined ? 'edit (title)' : 'edit (title and notes)');
      return `edit 「${old}」 → 「${title}」${notes === undefined ? '' : ` with notes 「${notes}」`}`;
    },

    async delete() {
      const task = s.rng.pick(known());
      if (!task) return all.add();
      await ready();
      await goToTask(task);
      await s.panel.key('Delete');
      s.model.remove(task.id);
      if (await landed(`the delete of 「${task.title}」`, [task.id], { step: s.model.lastStep() })) count('delete');
      return `delete 「${task.title}」`;
    },

    async undo() {
      await ready();
      await s.panel.settle(150);
      await s.panel.key('ctrl+z');
      const undone = s.model.undo();
      const keys = undone ? s.model.keysOf(undone) : [];
      if (await landed('the undo', keys, { undone })) count(undone ? 'undo' : 'undo with nothing to undo');
      return undone ? 'undo' : 'undo (nothing to undo)';
    },

    /** Ctrl+3, Tab to ‹ (Tab again to ›), then Enter or Space on it, a few times over. */
    async months() {
      await ready();
      await s.panel.key('ctrl+3');
      await s.panel.settle(300);
      const way = s.rng.chance(0.5) ? 'next' : 'prev';
      await s.panel.key(...(way === 'next' ? ['Tab', 'Tab'] : ['Tab']));
      await s.panel.settle(150);
      const presses = 1 + s.rng.int(3);
      let drawn = 0;
      for (let i = 0; i < presses; i++) {
        const before = await s.panel.hash();
        await s.panel.key(s.rng.chance(0.5) ? 'Return' : 'space');
        await s.panel.settle(250);
        if ((await s.panel.hash()) !== before) drawn++;
      }
      count('month pages', presses);
      count('month pages drawn', drawn);
      if (drawn !== presses) s.note(`${presses - drawn} of ${presses} presses of ${way === 'next' ? '›' : '‹'} drew no other month`);
      return `${presses} × ${way === 'next' ? '›' : '‹'}`;
    },

    async tab() {
      await ready();
      const tab = 1 + s.rng.int(4);
      const before = await s.panel.hash();
      await s.panel.key(`ctrl+${tab}`);
      await s.panel.settle(250);
      count('tab switches');
      if ((await s.panel.hash()) !== before) count('tab switches that redrew');
      return `tab ${tab}`;
    },

    async search() {
      await ready();
      const query = s.rng.pick(QUERIES);
      await s.panel.key('ctrl+f');
      await s.panel.settle(150);
      const empty = await s.panel.hash();
      await s.panel.paste(query);
      await s.panel.settle(250);
      const shown = await s.panel.hash();
      for (let i = s.rng.int(3); i > 0; i--) await s.panel.key('Down');
      await s.panel.key('Escape');
      await s.panel.settle(200);
      count('searches');
      if (shown !== empty) count('searches that drew results');
      return `search 「${query}」`;
    },

    async hideShow() {
      await ready();
      await s.panel.settle(150);
      const byClick = s.rng.chance(0.5);
      if (byClick) await s.panel.click(s.spots.hide);
      else await s.panel.key('Escape');
      const hidden = await waitUntil(async () => !(await s.panel.visible()), 5000);
      if (!hidden) s.failure(`the panel did not hide by ${byClick ? '×' : 'Escape'}`);
      await sleep(500 + s.rng.int(1500));
      const byChord = s.rng.chance(0.5);
      if (byChord) await s.panel.key('ctrl+alt+p');
      else await s.lumaro(['--show']);
      await s.panel.findWindow(10000);
      count(`hide (${byClick ? '×' : 'Escape'}) and show (${byChord ? 'Ctrl+Alt+P' : 'lumaro --show'})`);
      if (hidden) count('hides seen');
      return `hide by ${byClick ? '×' : 'Escape'}, show by ${byChord ? 'Ctrl+Alt+P' : 'lumaro --show'}`;
    },

    /**
     * The clock to just before midnight and past it; the page's minute check then carries every
     * open task of a past day to the new today. There is always one to carry: one is added
     * first when none is open.
     */
    async midnight() {
      await ready();
      if (!known().some((t) => !t.completed && t.date !== null && t.date <= s.clock.today())) await addToday();
      const midnight = nextMidnight(s.clock.now());
      await s.clock.setTo(midnight - 4000);
      await waitUntil(async () => s.clock.now() > midnight + 500, 10000, 100);
      const today = s.clock.today();
      const moved = s.model.carryOver(today);
      const t0 = Date.now();
      // The page looks at the date once a minute.
      const seen = await waitUntil(async () => (await s.rows()).every((r) => r.date === null || r.date >= today || r.completed),
        75000, 500);
      if (await landed(`the carry-over into day ${today}${seen ? '' : ' (open tasks of past days still there after 75 s)'}`, null)) {
        count('midnights');
        count('midnights with tasks carried', moved > 0 ? 1 : 0);
        count('tasks carried', moved);
      }
      return `midnight into ${new Date(s.clock.now()).toDateString()}: ${moved} carried, seen after ${((Date.now() - t0) / 1000).toFixed(0)} s`;
    },

    /**
     * A reminder due within seconds: the clock moved on to 20 s before a whole minute, an open
     * task of today given that minute as its time, reminded 准时, through its time dialog
     * (T, the time typed, Tab Tab to the reminders, → to 准时, Enter). It must reach the stand-in
     * notification service once, no earlier than its time, however the panel is.
     */
    async reminder() {
      await ready();
      let task = s.rng.pick(remindable());
      if (!task) {
        const added = await addToday();
        if (!added.found) return 'reminder: no task to remind';
        task = s.model.list().find((t) => t.title === added.title);
      }
      const now = s.clock.now();
      const minute = Math.ceil((now + 25000) / 60000) * 60000;
      if (nextMidnight(now) - minute < 120000) return 'reminder skipped: too near midnight';
      await s.clock.setTo(minute - 20000);
      const minutes = Math.round((minute - new Date(minute).setHours(0, 0, 0, 0)) / 60000);
      const before = (await s.notifications.sent()).length;
      await goToTask(task);
      await s.panel.key('t');
      await s.panel.settle(200);
      await s.panel.type(clockText(minutes));
      await s.panel.key('Tab', 'Tab', 'Right');
      await s.panel.settle(150);
      await s.panel.key('Return');
      s.model.setTime(task.id, minutes, 0);
      if (!(await landed(`the time of 「${task.title}」`, [task.id], { step: s.model.lastStep() }))) return `reminder on 「${task.title}」: not set`;
      const hide = s.rng.chance(0.5);
      if (hide) {
        await s.panel.settle(150);
        await s.panel.key('Escape');
      }
      const due = s.clock.realOf(minute);
      const fired = await waitUntil(async () => {
        const sent = (await s.notifications.sent()).slice(before);
        return sent.length > 0 && { sent, at: Date.now() };
      }, due - Date.now() + 15000, 100);
      if (!fired) {
        s.failure(`the reminder of 「${task.title}」 at ${clockText(minutes)}: no notification 15 s after its time`);
        return `reminder on 「${task.title}」: not fired`;
      }
      const [first, ...others] = fired.sent;
      const early = due - fired.at;
      if (first.summary !== task.title || first.body !== `今天 ${clockText(minutes)}` || others.length > 0) {
        s.failure(`the reminder of 「${task.title}」: the service got ${JSON.stringify(fired.sent.map((n) => [n.summary, n.body]))}`);
      } else if (early > 250) {
        s.failure(`the reminder of 「${task.title}」 came ${early} ms before its time`);
      } else {
        count(`reminders fired and seen${hide ? ' (panel hidden)' : ''}`);
        s.latency(fired.at - due);
      }
      if (hide) {
        await s.lumaro(['--show']);
        await s.panel.findWindow();
      }
      return `reminder on 「${task.title}」 at ${clockText(minutes)}: seen ${fired.at - due} ms after its time`;
    },

    /** `lumaro --sync-now`, then the server's to-dos against the model. */
    async sync() {
      const res = await s.lumaro(['--sync-now']);
      if (res.code !== 0) {
        s.failure(`lumaro --sync-now ended ${res.code ?? res.signal}: ${res.stderr.trim()}`);
        return 'sync: failed';
      }
      const onServer = new Map((await s.caldav.todos(s.listUrl)).map(({ todo }) => [todo.uid, todo]));
      const diff = [];
      for (const t of known()) {
        const todo = onServer.get(t.id);
        onServer.delete(t.id);
        if (!todo) diff.push(`「${t.title}」 is not on the server`);
        else if (todo.title !== t.title || todo.date !== t.date || todo.completed !== Boolean(t.completed)) {
          diff.push(`「${t.title}」 is ${JSON.stringify([todo.title, todo.date, todo.completed])} on the server`);
        }
      }
      for (const todo of onServer.values()) diff.push(`the server holds 「${todo.title}」, which the plan should not`);
      if (diff.length) s.problem(`after a sync pass: ${diff.join('; ')}`);
      else count('sync passes, server the same as the plan');
      count('sync passes');
      return `sync: ${known().length} tasks, ${diff.length} differences on the server`;
    },
  };
  return all;
}

/** Polls `probe` until it answers truthy (answered) or `timeoutMs` has passed (false). */
export async function waitUntil(probe, timeoutMs, intervalMs = 150) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const got = await probe();
    if (got) return got;
    if (Date.now() > deadline) return false;
    await sleep(intervalMs);
  }
}
