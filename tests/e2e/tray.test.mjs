// The tray as a panel sees it, the theme file, the autostart entry and the community link,
// through the tray menu and through the page's commands.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  LUMARO_BIN, findWindows, launch, mapState, sleep, startDesktop, waitFor, waitForEqual, x,
} from './harness.mjs';
import { clickItem, findIndicator, menuLayout, secondaryActivate } from './tray.mjs';
import { startSession } from './webdriver.mjs';

const THEME_LABELS = ['晨紫', '冰蓝', '清绿', '暖橘'];

/** The tray's check marks: the checked theme's label and the autostart mark. */
async function trayState(desktop, indicator) {
  const items = await menuLayout(desktop, indicator);
  return {
    theme: items.filter((i) => THEME_LABELS.includes(i.label) && i.checked).map((i) => i.label),
    autostart: items.find((i) => i.label === '开机自启动').checked,
  };
}

describe('the tray, the theme file and autostart', () => {
  let desktop, session, indicator, windowId, themeFile, database, entry, communityLog;
  const mine = {};

  before(async () => {
    desktop = await startDesktop();
    mkdirSync(path.join(desktop.home, '.config'));
    const dir = path.join(desktop.config, 'app.lumaro.desktop');
    mkdirSync(dir, { recursive: true });
    themeFile = path.join(dir, 'theme.txt');
    writeFileSync(themeFile, '  FrostWhite\n'); // hand-edited: spaces and a line break
    // The page's own copy says otherwise: the file owns the theme.
    database = path.join(dir, 'orvanel.db');
    execFileSync('sqlite3', [database, `PRAGMA journal_mode=WAL;
      CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
      INSERT INTO settings VALUES ('theme', 'DarkGreen');`]);
    entry = path.join(desktop.home, '.config', 'autostart', 'Tirvel.desktop');

    // A stand-in browser launcher that records what it was asked to open.
    const bin = path.join(desktop.root, 'bin');
    mkdirSync(bin);
    communityLog = path.join(desktop.root, 'xdg-open.log');
    writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${communityLog}'\n`);
    chmodSync(path.join(bin, 'xdg-open'), 0o755);

    // The only xdg-open on the program's PATH is the stand-in.
    session = await startSession(desktop, { env: { LUMARO_AUTOMATION: '1', PATH: bin } });
    indicator = await findIndicator(desktop);
    [windowId] = await findWindows(desktop, 'Lumaro', { visible: true });
    await session.recordDeliveries();
    // The test's own subscriptions; the page has its own as well.
    for (const event of ['theme-changed', 'autostart-changed', 'export-requested']) {
      const answer = await session.invoke('event_listen', { event });
      assert.equal(answer.ok, true);
      mine[event] = answer.value;
    }
  });

  after(async () => {
    await session?.quit();
    await desktop?.stop();
  });

  const seen = (event) => session.execute('return window.__seen').then((all) =>
    all.filter((m) => m.id === mine[event]).map((m) => m.payload));

  test('the menu: twelve top-level entries and their submenus, labels exact, marks from the files', async () => {
    const items = await menuLayout(desktop, indicator);
    assert.deepEqual(items.map((i) => (i.type === 'separator' ? '---' : i.label)), [
      '显示 / 隐藏', '---', '主题', '晨紫', '冰蓝', '清绿', '暖橘', '开机自启动',
      '全局快捷键', '显示 / 隐藏：Ctrl+Alt+P', '新建任务：Ctrl+Alt+N', '---',
      'Ctrl+Alt+P / Ctrl+Alt+N', 'Super+Alt+P / Super+Alt+N', 'Ctrl+Shift+Alt+P / Ctrl+Shift+Alt+N', '关闭', '---',
      `复制命令：${LUMARO_BIN} --toggle`, `复制命令：${LUMARO_BIN} --new-task`, '---',
      '导出计划…', '备份与恢复…', '同步…', '和 1000+ 小伙伴一起发现好用的免费工具', '---', '退出',
    ]);
    assert.deepEqual(await trayState(desktop, indicator), { theme: ['冰蓝'], autostart: false });
  });

  test('at start the theme file wins over the page\'s setting, which then mirrors it', async () => {
    await waitForEqual('the page\'s theme', () => session.execute(
      'return [document.documentElement.dataset.theme, [...document.querySelectorAll("[data-menu-action=set-theme] .check")].map((e) => e.textContent).join("|")]'),
    ['FrostWhite', '|✓||']);
    assert.deepEqual(await trayState(desktop, indicator), { theme: ['冰蓝'], autostart: false });
    await waitForEqual('the mirrored setting', () =>
      execFileSync('sqlite3', [database, "SELECT value FROM settings WHERE key = 'theme'"], { encoding: 'utf8' }).trim(),
    'FrostWhite');
  });

  test('the shortcuts from the tray: a choice stored and shown in the page, a command copied', async () => {
    const file = path.join(desktop.config, 'app.lumaro.desktop', 'shortcuts.txt');
    const ticked = async () => (await menuLayout(desktop, indicator))
      .filter((i) => i.checked && /Alt\+P|关闭/.test(i.label)).map((i) => i.label);
    assert.deepEqual(await ticked(), ['Ctrl+Alt+P / Ctrl+Alt+N']);
    await clickItem(desktop, indicator, '关闭');
    await waitForEqual('shortcuts.txt', () => (existsSync(file) ? readFileSync(file, 'utf8') : ''), 'off');
    await waitForEqual('the tray tick', ticked, ['关闭']);
    await waitForEqual('the page', () => session.execute(
      'return [...document.querySelectorAll("[data-menu-action=set-shortcuts]")].filter((b) => b.textContent.includes("✓")).map((b) => b.dataset.choice)'),
    ['off']);
    await clickItem(desktop, indicator, 'Ctrl+Alt+P / Ctrl+Alt+N');
    await waitForEqual('shortcuts.txt', () => readFileSync(file, 'utf8'), 'ctrl-alt');
    await clickItem(desktop, indicator, `复制命令：${LUMARO_BIN} --new-task`);
    await waitForEqual('the clipboard', () => x(desktop, 'xclip', '-o', '-selection', 'clipboard').catch(() => ''),
      `${LUMARO_BIN} --new-task`);
  });

  test('a theme picked in the tray rewrites theme.txt, reaches the page and moves the mark', async () => {
    await clickItem(desktop, indicator, '暖橘');
    await waitForEqual('theme.txt', () => readFileSync(themeFile, 'utf8'), 'WarmSand');
    await waitForEqual('the page event', () => seen('theme-changed'), ['WarmSand']);
    await waitForEqual('the tray mark', () => trayState(desktop, indicator), { theme: ['暖橘'], autostart: false });
  });

  test('set_theme_cmd: the event comes before the result; invalid names change nothing', async () => {
    const order = await session.executeAsync(`const [id, done] = arguments;
      const log = [];
      const deliver = window.__lumaroDeliver;
      Object.defineProperty(window, '__lumaroDeliver', { configurable: true,
        value: (m) => { if (m.id === id) log.push('event ' + m.payload); deliver(m); } });
      window.webkit.messageHandlers.lumaro.postMessage({cmd: 'set_theme_cmd', args: {theme: 'DarkGreen'}})
        .then((r) => { log.push('result ' + r); Object.defineProperty(window, '__lumaroDeliver',
          { configurable: true, value: deliver }); done(log); });`, [mine['theme-changed']]);
    assert.deepEqual(order, ['event DarkGreen', 'result null']);
    assert.equal(readFileSync(themeFile, 'utf8'), 'DarkGreen');
    await waitForEqual('the tray mark', () => trayState(desktop, indicator), { theme: ['清绿'], autostart: false });

    for (const theme of ['darkgreen', 'Nope', '']) {
      assert.deepEqual(await session.invoke('set_theme_cmd', { theme }), { ok: true, value: null });
    }
    assert.equal(readFileSync(themeFile, 'utf8'), 'DarkGreen');
    assert.match((await session.invoke('set_theme_cmd', {})).error, /invalid argument `theme`/);
  });

  test('autostart from the tray and from the page: the entry, the event, the mark', async () => {
    assert.deepEqual(await session.invoke('get_autostart_cmd', {}), { ok: true, value: false });
    await clickItem(desktop, indicator, '开机自启动');
    await waitFor('the autostart entry', () => existsSync(entry));
    const content = readFileSync(entry, 'utf8');
    const lines = content.split('\n');
    assert.equal(lines.length, 8);
    assert.equal(content.endsWith('\n'), false);
    assert.equal(lines[4], 'Comment=Tirvelstartup script');
    assert.match(lines[5], /^Exec=\/.*\/lumaro $/);
    await waitForEqual('the tray mark', async () => (await trayState(desktop, indicator)).autostart, true);
    await waitForEqual('the page event', () => seen('autostart-changed'), [true]);

    // What the desktop's validator says about the entry we write.
    let verdict;
    try {
      verdict = execFileSync('desktop-file-validate', [entry], { encoding: 'utf8' });
    } catch (err) {
      verdict = `${err.stdout}${err.stderr}`;
    }
    console.log(`desktop-file-validate: ${verdict.trim() || 'no remarks'}`);
    assert.doesNotMatch(verdict, /error:/, verdict);

    assert.deepEqual(await session.invoke('toggle_autostart_cmd', {}), { ok: true, value: false });
    assert.equal(existsSync(entry), false);
    await waitForEqual('the page event', () => seen('autostart-changed'), [true, false]);
    await waitForEqual('the tray mark', async () => (await trayState(desktop, indicator)).autostart, false);
    assert.deepEqual(await session.invoke('get_autostart_cmd', {}), { ok: true, value: false });
  });

  test('open_community_cmd starts xdg-open with the community address', async () => {
    assert.deepEqual(await session.invoke('open_community_cmd', {}), { ok: true, value: null });
    // The file appears before the stand-in has written to it.
    await waitFor('xdg-open to run', () => existsSync(communityLog) && readFileSync(communityLog, 'utf8').endsWith('\n'));
    assert.match(readFileSync(communityLog, 'utf8'), /^https:\/\/\S+\n$/);
    await clickItem(desktop, indicator, '和 1000+ 小伙伴一起发现好用的免费工具');
    await waitFor('xdg-open to run again', () => readFileSync(communityLog, 'utf8').split('\n').length === 3);
    // Without any xdg-open, the command still answers null and nothing else happens.
    rmSync(path.join(desktop.root, 'bin', 'xdg-open'));
    assert.deepEqual(await session.invoke('open_community_cmd', {}), { ok: true, value: null });
  });

  test('"toggle" hides and shows; "export" shows a hidden window and asks the page', async () => {
    await clickItem(desktop, indicator, '显示 / 隐藏');
    await waitForEqual('hidden', () => mapState(desktop, windowId), 'IsUnMapped');
    await clickItem(desktop, indicator, '显示 / 隐藏');
    await waitForEqual('shown', () => mapState(desktop, windowId), 'IsViewable');
    await clickItem(desktop, indicator, '显示 / 隐藏');
    await waitForEqual('hidden', () => mapState(desktop, windowId), 'IsUnMapped');
    await clickItem(desktop, indicator, '导出计划…');
    await waitForEqual('shown', () => mapState(desktop, windowId), 'IsViewable');
    await waitForEqual('the page event', () => seen('export-requested'), [null]);
  });

  test('a middle click toggles the window, once per 500 ms', async () => {
    await secondaryActivate(desktop, indicator);
    await waitForEqual('hidden', () => mapState(desktop, windowId), 'IsUnMapped');
    await sleep(600);
    await secondaryActivate(desktop, indicator);
    await secondaryActivate(desktop, indicator); // too soon: ignored
    await waitForEqual('shown', () => mapState(desktop, windowId), 'IsViewable');
    await sleep(300);
    assert.equal(await mapState(desktop, windowId), 'IsViewable');
  });
});

describe('the tray exit item', () => {
  let desktop;
  before(async () => (desktop = await startDesktop()));
  after(async () => desktop?.stop());

  test('ends the process with status 0, the toolkit finding nothing wrong on the way out', async () => {
    const app = launch(desktop);
    const indicator = await findIndicator(desktop);
    // A theme picked first: the menu is replaced once before the tray goes.
    await clickItem(desktop, indicator, '暖橘');
    await waitForEqual('the replaced menu', async () => (await trayState(desktop, indicator)).theme, ['暖橘']);
    await clickItem(desktop, indicator, '退出');
    const { code, signal } = await app.exited;
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, app.stderr);
    assert.doesNotMatch(app.stderr, /-(CRITICAL|WARNING) \*\*/);
  });
});
