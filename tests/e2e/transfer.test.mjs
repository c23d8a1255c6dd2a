// Moving the plan in and out through the real dialogs: the Markdown export as written, from the
// header menu and from the tray, the iCalendar export read back by an independent reader and
// imported into an empty plan, the Markdown round trip, hostile files, and backups (taken at
// start, listed, restored and the restore undone).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { findWindows, sleep, startDesktop, waitFor, waitForEqual, x } from './harness.mjs';
import { FAKETIME_LIB, dayNumber, pageDriver, seedTasks } from './page.mjs';
import { clickItem, findIndicator } from './tray.mjs';
import { startSession } from './webdriver.mjs';

/** Opens the header menu and picks `action` in it. */
async function pickFromMenu(page, action) {
  await page.click('[data-menu-btn]');
  await waitForEqual('the menu', () => page.classes('[data-menu-main]').then((c) => c.includes('open')), true);
  await sleep(250); // it fades in
  await page.click(`[data-menu-action=${action}]`);
}

/**
 * Answers the dialog titled `title` with `file`, typed into its name field (the save dialog)
 * or its location field (the open dialog, where Ctrl+L shows it). The dialog takes keys only
 * once it is drawn, so a try that leaves it open is made again.
 */
async function answerDialog(desktop, title, file) {
  const dialog = await waitFor(`the dialog ${title}`, () => findWindows(desktop, title, { visible: true }).then((ids) => ids[0]));
  const closed = async () => (await findWindows(desktop, title, { visible: true })).length === 0;
  for (let attempt = 1; ; attempt++) {
    await sleep(300 * attempt);
    await x(desktop, 'xdotool', 'windowfocus', '--sync', dialog, 'key', title === '导出文件' ? 'ctrl+a' : 'ctrl+l');
    await sleep(200);
    await x(desktop, 'xdotool', 'type', '--delay', '30', file);
    await x(desktop, 'xdotool', 'key', 'Return');
    const done = await waitFor('the dialog to close', closed, 5000).catch(() => false);
    if (done) return;
    if (attempt === 3) throw new Error(`the dialog ${title} took no file after 3 tries`);
  }
}

describe('the Markdown export, as written', () => {
  let desktop, session, page;
  before(async () => {
    desktop = await startDesktop();
    session = await startSession(desktop);
    page = pageDriver(session);
    await page.ready();
    await seedTasks(session, [{ id: 'u', title: '学吉他 #1 *慢慢来*', date: null }]);
    await page.reload();
  });
  after(async () => {
    await session?.quit();
    await desktop?.stop();
  });

  async function saveThroughDialog(target) {
    await answerDialog(desktop, '导出文件', target);
    await waitFor(`${target} to be written`, () => existsSync(target));
    const text = readFileSync(target, 'utf8');
    assert.match(text, /^# Lumaro — 计划导出\n导出时间：\d{4}-\d\d-\d\d \d\d:\d\d\n\n## 待定\n- 学吉他 #1 \*慢慢来\*\n$/);
  }

  test('from the header menu', async () => {
    await pickFromMenu(page, 'export');
    await saveThroughDialog(path.join(desktop.root, 'from-menu.md'));
  });

  test('from the tray, with the window hidden', async () => {
    const [id] = await waitFor('the panel', () => findWindows(desktop, 'Lumaro', { visible: true })
      .then((ids) => ids.length && ids));
    await session.invoke('window_hide', {});
    await waitFor('hidden', async () => (await findWindows(desktop, 'Lumaro', { visible: true })).length === 0);
    await clickItem(desktop, await findIndicator(desktop), '导出计划…');
    await waitForEqual('shown again', () => findWindows(desktop, 'Lumaro', { visible: true }), [id]);
    await saveThroughDialog(path.join(desktop.root, 'from-tray.md'));
  });
});

describe('import, export and backups', () => {
  let desktop, session, page, db, backups;
  // The program runs on a clock pinned to a morning: the day the plan below is written for stays
  // its today however long the run takes (a run across midnight would carry task a over).
  const day = dayNumber(2026, 3, 11);
  // Every column, as a second program writing the file would: a carried-over task, a real
  // order index, markup and the characters iCalendar escapes in titles and notes, notes of
  // several lines (one that would read as a task item), a time with a reminder and a reminder on
  // a day without a time.
  const PLAN = [
    ['a', '写周报；周一前, 交给\\老板', day, 0, 1734000000123, 1, day - 2, 9 * 60 + 30, 15, '附上图表；数据, 截至\\周五\n\n- [ ] 不是任务'],
    ['b', '买菜 <b>&"</b>', day, 1, 1734000001456, 2.5, day, 18 * 60, null, null],
    ['c', '体检', day + 3, 0, 1734000002789, 1, day + 3, null, 0, null],
    ['d', '学吉他', null, 0, 1734000003000, 1, null, null, null, '先买琴\n  再找老师'],
    ['e', '一二三四五六七八九十一二三四五六七八九十一二三四五', null, 1, 1734000004000, 2, null, null, null, null],
  ];
  const sql = (query) => execFileSync('sqlite3', ['-json', db, query]).toString().trim();
  const rows = () => JSON.parse(sql('SELECT * FROM tasks ORDER BY id') || '[]');
  const toastText = () => page.texts('#toast .toast-text');

  before(async () => {
    desktop = await startDesktop();
    session = await startSession(desktop, {
      env: { LUMARO_AUTOMATION: '1', LD_PRELOAD: FAKETIME_LIB, FAKETIME: '@2026-03-11 10:00:00' },
    });
    page = pageDriver(session);
    await page.ready();
    db = path.join(desktop.config, 'app.lumaro.desktop', 'orvanel.db');
    backups = path.join(desktop.config, 'app.lumaro.desktop', 'backups');
    for (const t of PLAN) {
      const answer = await session.invoke('db_execute', {
        db: 'sqlite:orvanel.db',
        query: 'INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate, time, remind, notes) ' +
          'VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)',
        values: t,
      });
      assert.ok(answer.ok, answer.error);
    }
    // The default reminder time: the alarm of a task without a time is set at it.
    const setting = await session.invoke('db_execute', {
      db: 'sqlite:orvanel.db', query: "INSERT OR REPLACE INTO settings (key, value) VALUES ('reminder_time', '08:15')", values: [],
    });
    assert.ok(setting.ok, setting.error);
    await page.reload();
  });
  after(async () => {
    await session?.quit();
    await desktop?.stop();
  });

  const menu = (action) => pickFromMenu(page, action);
  const exportTo = async (action, file) => {
    await menu(action);
    await answerDialog(desktop, '导出文件', file);
    await waitFor(`${file} to be written`, () => existsSync(file));
  };
  const importFrom = async (file) => {
    await menu('import');
    await answerDialog(desktop, '导入文件', file);
  };

  test('a daily backup is taken after start, private to the user', async () => {
    const files = await waitFor('the daily backup', () => {
      const found = existsSync(backups) ? readdirSync(backups).filter((f) => /^orvanel-daily-\d{8}T\d{6}Z\.db$/.test(f)) : [];
      return found.length === 1 ? found : null;
    });
    assert.equal(statSync(path.join(backups, files[0])).mode & 0o777, 0o600);
    assert.equal(statSync(backups).mode & 0o777, 0o700);
  });

  test('the iCalendar export is read by an independent reader and imports back field by field', async () => {
    const file = path.join(desktop.root, 'plan.ics');
    await exportTo('export-ics', file);
    // Python's icalendar, a second reader: every to-do with every field.
    // Debian's own Python, which has the module (another python3 may come first on the PATH).
    const read = JSON.parse(execFileSync('/usr/bin/python3', ['-c', `
import datetime, icalendar, json, sys
def local(value):
    if isinstance(value, datetime.datetime):
        return value.astimezone().strftime('%Y-%m-%dT%H:%M')
    return value.isoformat()
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
out = []
for t in cal.walk('VTODO'):
    out.append({k: str(t.get(k)) if t.get(k) is not None else None for k in
        ['UID', 'SUMMARY', 'DESCRIPTION', 'STATUS', 'PERCENT-COMPLETE', 'X-APPLE-SORT-ORDER', 'X-LUMARO-ORDER', 'X-LUMARO-ORIGINAL-DATE']}
        | {'DUE': local(t.decoded('DUE')) if t.get('DUE') else None,
           'CREATED': int(t.decoded('CREATED').timestamp()),
           'ALARMS': [[str(a.get('ACTION')), local(a.decoded('TRIGGER')), str(a.get('X-LUMARO-ALARM'))]
                      for a in t.walk('VALARM')]})
print(json.dumps(sorted(out, key=lambda t: t['UID'])))`, file]).toString());
    const iso = (d) => (d === null ? null : new Date(d * 86400000).toISOString().slice(0, 10));
    const clock = (minutes) => `${String(Math.floor(minutes / 60)).padStart(2, '0')}:${String(minutes % 60).padStart(2, '0')}`;
    assert.deepEqual(read.map((t) => [t.UID, t.SUMMARY, t.DUE, t.STATUS, t.CREATED, t['X-LUMARO-ORDER'], t.DESCRIPTION]),
      PLAN.map(([id, title, date, done, created, order, , time, , notes]) => [id, title,
        time === null ? iso(date) : `${iso(date)}T${clock(time)}`, done ? 'COMPLETED' : 'NEEDS-ACTION',
        Math.floor(created / 1000), String(order), notes]));
    // The alarms' instants in local time: 15 minutes before 09:30, and 体检's day at 08:15.
    assert.deepEqual(read.map((t) => [t.UID, t.ALARMS]), [
      ['a', [['DISPLAY', `${iso(day)}T09:15`, '1']]], ['b', []], ['c', [['DISPLAY', `${iso(day + 3)}T08:15`, '1']]],
      ['d', []], ['e', []]]);
    assert.equal(read.find((t) => t.UID === 'a')['X-LUMARO-ORIGINAL-DATE'].replace(/-/g, '').slice(0, 8),
      iso(day - 2).replace(/-/g, ''));

    const before = rows();
    execFileSync('sqlite3', [db, 'DELETE FROM tasks']);
    await importFrom(file);
    await waitForEqual('the summary', toastText, ['已导入：新增 5 项，更新 0 项，跳过 0 项']);
    assert.deepEqual(rows(), before.map((t) => ({ ...t, createdAt: Math.floor(t.createdAt / 1000) * 1000 })),
      'the same tasks, createdAt to the second');
    // Imported again, every task is an update.
    await importFrom(file);
    await waitForEqual('the second summary', toastText, ['已导入：新增 0 项，更新 5 项，跳过 0 项']);
  });

  test('the Markdown export imports into an empty plan with the same days, titles, completion, notes and order', async () => {
    const file = path.join(desktop.root, 'plan.md');
    await exportTo('export', file);
    const shape = () => JSON.parse(sql('SELECT title, date, completed, notes FROM tasks ORDER BY (date IS NULL), date, orderIndex') || '[]');
    const before = shape();
    execFileSync('sqlite3', [db, 'DELETE FROM tasks']);
    await importFrom(file);
    await waitForEqual('the summary', toastText, ['已导入：新增 5 项，更新 0 项，跳过 0 项']);
    // Undecided tasks are written as plain items, without a tick: they come back open.
    assert.deepEqual(shape(), before.map((t) => (t.date === null ? { ...t, completed: 0 } : t)));
    await page.click('#toast [data-toast-action]');
    await waitForEqual('the import undone', () => rows().length, 0);
  });

  test('hostile files give a clear error and change nothing', async () => {
    await page.reload();
    const before = sql('SELECT count(*) FROM tasks');
    const huge = path.join(desktop.root, 'huge.ics');
    execFileSync('truncate', ['-s', '50M', huge]);
    const binary = path.join(desktop.root, 'binary.md');
    writeFileSync(binary, Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]));
    const open = path.join(desktop.root, 'open.ics');
    writeFileSync(open, 'BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nUID:x\r\nSUMMARY:没写完\r\n');
    const longLine = path.join(desktop.root, 'long.ics');
    writeFileSync(longLine, `BEGIN:VCALENDAR\r\nVERSION:2.0\r\nX-JUNK:${'a'.repeat(1 << 20)}\r\nEND:VCALENDAR\r\n`);
    for (const [file, said] of [[huge, /文件太大/], [binary, /不是文本文件/], [open, /第 \d+ 行/], [longLine, /第 3 行/]]) {
      await importFrom(file);
      await waitFor(`the error for ${path.basename(file)}`, async () => {
        const [text] = await toastText();
        return text?.startsWith('导入失败，计划没有改变') && said.test(text) ? text : null;
      });
      assert.equal(sql('SELECT count(*) FROM tasks'), before, path.basename(file));
    }
  });

  test('a backup restores from the dialog, and the restore undoes', async () => {
    execFileSync('sqlite3', [db, `DELETE FROM tasks; INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate, time, remind, notes) VALUES ${PLAN.map((t) => `(${t.map((v) =>
      (v === null ? 'NULL' : typeof v === 'string' ? `'${v}'` : v)).join(', ')})`).join(', ')}`]);
    const theme = () => page.run('return document.documentElement.dataset.theme');
    await session.invoke('set_theme_cmd', { theme: 'FrostWhite' });
    await waitForEqual('the theme stored', () => sql("SELECT value FROM settings WHERE key = 'theme'"), '[{"value":"FrostWhite"}]');
    const taken = await session.invoke('backup_take', { kind: 'import' });
    assert.ok(taken.ok && taken.value.taken, JSON.stringify(taken));
    await session.invoke('set_theme_cmd', { theme: 'WarmSand' });
    await waitForEqual('the theme', theme, 'WarmSand');
    execFileSync('sqlite3', [db, "DELETE FROM tasks; INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES ('later', '之后加的', NULL, 0, 1, 1, NULL)"]);
    await page.reload();
    const now = rows();
    await menu('backups');
    await page.click(`[data-restore="${taken.value.name}"]`);
    await waitForEqual('the restored plan', () => rows().map((t) => t.id), PLAN.map((t) => t[0]));
    await waitForEqual('the restored plan\'s theme', theme, 'FrostWhite');
    await waitFor('the toast', async () => (await toastText())[0]?.startsWith('已恢复'));
    assert.equal(await page.count('[data-backups-dialog]'), 0, 'the dialog closed');
    assert.ok(readdirSync(backups).some((f) => f.startsWith('orvanel-restore-')), 'the plan before was backed up');

    const [panel] = await findWindows(desktop, 'Lumaro', { visible: true });
    await x(desktop, 'xdotool', 'windowactivate', '--sync', panel);
    await page.run('document.activeElement.blur()');
    await x(desktop, 'xdotool', 'key', 'ctrl+z');
    await waitForEqual('the restore undone', rows, now).catch(async (err) => {
      throw new Error(`${err.message}; the toast said ${JSON.stringify(await toastText())}`);
    });
    await waitForEqual('the theme back', theme, 'WarmSand');
  });

  test('the tray\'s 备份与恢复… shows a hidden panel with the backups listed', async () => {
    const [panel] = await findWindows(desktop, 'Lumaro', { visible: true });
    await session.invoke('window_hide', {});
    await waitFor('hidden', async () => (await findWindows(desktop, 'Lumaro', { visible: true })).length === 0);
    await clickItem(desktop, await findIndicator(desktop), '备份与恢复…');
    await waitForEqual('shown again', () => findWindows(desktop, 'Lumaro', { visible: true }), [panel]);
    await page.element('[data-backups-dialog] .backup-row');
    await waitForEqual('the focus in the dialog', () => page.run('return !!document.activeElement.closest("[data-backups-dialog]")'), true);
  });
});
