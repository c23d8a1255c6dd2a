// Task reminders in the real program, on the kernel's real clock (the wall-clock timer cannot be
// faked): a reminder set a minute ahead fires once as a notification while the panel is hidden,
// its 完成, 稍后 and 打开 act, a notification that cannot be shown brings the panel instead, and a
// start after a reminder's time shows it once, as missed.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { startNotifications } from './desktop_services.mjs';
import { findWindows, sleep, startDesktop, waitFor, waitForEqual } from './harness.mjs';
import { dayNumber, pageDriver, seedTasks } from './page.mjs';
import { startSession } from './webdriver.mjs';

const MINUTE = 60000;
const DB = 'sqlite:orvanel.db';
const localDay = (d) => dayNumber(d.getFullYear(), d.getMonth() + 1, d.getDate());
const minutesOf = (d) => d.getHours() * 60 + d.getMinutes();
const clock = (minutes) => `${String(Math.floor(minutes / 60)).padStart(2, '0')}:${String(minutes % 60).padStart(2, '0')}`;
const ACTIONS = ['default', '打开', 'done', '完成', 'snooze', '稍后', 'snooze-hour', '1 小时后', 'snooze-tomorrow', '明天'];

describe('reminders', () => {
  let desktop;
  before(async () => {
    desktop = await startDesktop();
  });
  after(async () => {
    await desktop?.stop();
  });

  const shown = async () => (await findWindows(desktop, 'Lumaro', { visible: true })).length > 0;
  const exec = async (session, query, values = []) => {
    const answer = await session.invoke('db_execute', { db: DB, query, values });
    if (!answer.ok) throw new Error(answer.error);
  };
  const select = async (session, query) => (await session.invoke('db_select', { db: DB, query, values: [] })).value;
  const focusedRow = (page) => page.run('return document.activeElement?.closest(".task-row")?.dataset.id ?? null');
  const hide = async (session) => {
    await session.invoke('window_hide');
    await waitFor('the panel hidden', async () => !(await shown()));
  };
  /** Writes to the plan while the program is not running, as another start would find it. */
  const offline = (statements) => execFileSync('/usr/bin/python3', ['-c', `
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
for sql, values in json.loads(sys.argv[2]):
    db.execute(sql, values)
db.commit()`, path.join(desktop.env.XDG_CONFIG_HOME, 'app.lumaro.desktop', 'orvanel.db'), JSON.stringify(statements)]);

  test('with the panel hidden: one notification each at the time; 完成, 稍后 and 打开 act; with no service the panel shows', async (t) => {
    let notes = await startNotifications(desktop);
    const session = await startSession(desktop, { env: { LUMARO_AUTOMATION: '1' } });
    try {
      const page = pageDriver(session);
      await page.ready();
      await hide(session);
      // The next whole minute at least 8 s away: the tasks are seeded well before it.
      const at = new Date(Math.ceil((Date.now() + 8000) / MINUTE) * MINUTE);
      const day = localDay(at);
      await seedTasks(session, [
        { id: 'a', title: '交报告', date: day }, { id: 'b', title: '买菜', date: day }, { id: 'c', title: '回电话', date: day },
      ]);
      await exec(session, 'UPDATE tasks SET time = ?, remind = 0', [minutesOf(at)]);
      await sleep(at.getTime() - Date.now() - 1500);
      assert.deepEqual(await notes.sent(), [], 'nothing before the time');

      const sent = await waitFor('a notification for each task', async () => {
        const s = await notes.sent();
        return s.length >= 3 && s;
      }, at.getTime() - Date.now() + 20000, 250);
      t.diagnostic(`one notification as the service received it: ${JSON.stringify(sent[0])}`);
      assert.deepEqual(sent.map((n) => n.summary).sort(), ['买菜', '交报告', '回电话'].sort());
      for (const n of sent) {
        assert.deepEqual({ ...n, id: 0, summary: '' }, {
          id: 0, app_name: 'Lumaro', replaces_id: 0, app_icon: 'app.lumaro.desktop', summary: '',
          body: `今天 ${clock(minutesOf(at))}`, actions: ACTIONS,
          hints: { 'desktop-entry': 'app.lumaro.desktop', urgency: 1 }, expire_timeout: 0,
        });
      }
      const id = (title) => sent.find((n) => n.summary === title).id;
      await sleep(2000);
      assert.equal((await notes.sent()).length, 3, 'each fired once');
      assert.equal(await shown(), false, 'the panel stayed hidden');

      // 完成: the page completes the task; the panel stays hidden.
      await notes.invoke(id('交报告'), 'done');
      await waitForEqual('the task completed', async () => (await select(session, "SELECT completed FROM tasks WHERE id = 'a'"))[0].completed, 1);
      assert.equal(await shown(), false);

      // 稍后: ten minutes later, kept in the plan. Brought forward, it fires again, once.
      const snoozedAt = Date.now();
      await notes.invoke(id('买菜'), 'snooze');
      const [snooze] = await waitFor('the snooze stored', () => select(session, 'SELECT taskId, day, at FROM reminder_snoozes').then((r) => r.length && r));
      assert.deepEqual([snooze.taskId, snooze.day], ['b', day]);
      assert.ok(Math.abs(snooze.at - (snoozedAt + 10 * MINUTE)) < 5000, `ten minutes on: ${snooze.at - snoozedAt} ms`);
      await exec(session, 'UPDATE reminder_snoozes SET at = ?', [Date.now() + 1500]);
      await waitForEqual('the snooze fired', async () => (await notes.sent()).slice(3).map((n) => [n.summary, n.body]),
        [['买菜', `今天 ${clock(minutesOf(at))}`]]);
      await sleep(1500);
      assert.equal((await notes.sent()).length, 4, 'the snooze fired once');
      assert.deepEqual(await select(session, 'SELECT * FROM reminder_snoozes'), []);

      // 打开: the panel shows with the task's row focused.
      await notes.invoke(id('回电话'), 'default');
      await waitFor('the panel shown', shown);
      await waitForEqual('the row focused', () => focusedRow(page), 'c');

      // No notification service: the panel itself shows the reminder.
      await notes.stop();
      notes = null;
      await hide(session);
      await page.run('document.activeElement?.blur()');
      await exec(session, 'INSERT INTO reminder_snoozes (taskId, day, at) VALUES (?, ?, ?)', ['c', day, Date.now() + 1500]);
      await waitFor('the panel shown instead', shown);
      await waitForEqual('the row focused', () => focusedRow(page), 'c');
    } finally {
      await session.quit();
      await notes?.stop();
    }
  });

  test('a start after the time shows the reminder once, as missed', async () => {
    // Ten minutes ago, while the program was off; its last check twenty minutes ago.
    const then = new Date(Math.floor((Date.now() - 10 * MINUTE) / MINUTE) * MINUTE);
    offline([
      ["DELETE FROM tasks WHERE id <> 'a'", []],
      ["UPDATE tasks SET completed = 0, date = ?, originalDate = ?, time = ?, remind = 0 WHERE id = 'a'",
        [localDay(then), localDay(then), minutesOf(then)]],
      ['DELETE FROM reminder_snoozes', []],
      ['UPDATE reminder_state SET lastChecked = ?', [Date.now() - 20 * MINUTE]],
    ]);
    const notes = await startNotifications(desktop);
    const session = await startSession(desktop, { env: { LUMARO_AUTOMATION: '1' } });
    try {
      await pageDriver(session).ready();
      const sent = await waitFor('the missed reminder', async () => {
        const s = await notes.sent();
        return s.length && s;
      });
      assert.equal(sent[0].summary, '交报告');
      assert.match(sent[0].body, /^错过的提醒 · (今天|昨天) \d\d:\d\d$/);
      await sleep(2000);
      assert.equal((await notes.sent()).length, 1, 'shown once');
    } finally {
      await session.quit();
      await notes.stop();
    }
  });
});
