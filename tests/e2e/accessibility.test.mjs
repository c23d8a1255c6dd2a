// Accessibility in the real engine: axe-core in every tab and with every layer open, in all four
// themes (no serious or critical violation), and the contrast of text and focus rings over a
// black and a white desktop behind the translucent panel, which axe cannot see through.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startDesktop, waitFor } from './harness.mjs';
import { FAKETIME_LIB, dayNumber, pageDriver, seedTasks } from './page.mjs';
import { startSession } from './webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const pageDir = path.resolve(here, '../../page');
const AXE = readFileSync(createRequire(path.join(pageDir, 'package.json')).resolve('axe-core/axe.min.js'), 'utf8');
const CONTRAST = readFileSync(path.join(here, 'contrast.js'), 'utf8');
const THEMES = ['DeepGray', 'FrostWhite', 'DarkGreen', 'WarmSand'];

describe('accessibility', () => {
  let desktop, session, page;
  before(async () => {
    desktop = await startDesktop();
    // The program runs on a clock pinned to a morning: the overdue task seeded for its today
    // stays today's (a run across midnight would carry every open task over and retag them).
    session = await startSession(desktop, {
      env: { LUMARO_AUTOMATION: '1', LD_PRELOAD: FAKETIME_LIB, FAKETIME: '@2026-03-11 10:00:00' },
    });
    page = pageDriver(session);
    await page.ready();
    const day = dayNumber(2026, 3, 11);
    await seedTasks(session, [
      { id: 'done', title: '写周报', date: day, completed: true, order: 1 },
      // A time before its title, the mark of its notes and a reminder's bell.
      { id: 'open', title: '买菜', date: day, order: 2, time: 870, remind: 15, notes: '带上购物袋\n别忘了鸡蛋' },
      { id: 'late', title: '交电费', date: day, originalDate: day - 3, order: 3 },
      { id: 'next', title: '体检', date: day + 2 },
      { id: 'someday', title: '学吉他', date: null },
      // A series: its mark on the row, its coming days marked and listed in the week and month.
      { id: 'water', title: '浇花', date: day, rule: 'FREQ=WEEKLY;BYDAY=MO,WE,FR', order: 4 },
    ]);
    await page.reload();
    await page.run(`${AXE}; return true;`);
  });
  after(async () => {
    await session?.quit();
    await desktop?.stop();
  });

  /** Serious and critical violations, the page's colour contrast left to the check below. */
  const axe = () => session.executeAsync(`const done = arguments[arguments.length - 1];
    axe.run(document, { rules: { 'color-contrast': { enabled: false } }, resultTypes: ['violations'] })
      .then((r) => done(r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => v.id + ': ' + v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(' | '))));`);
  const contrast = () => page.run(`const shortfalls = ${CONTRAST}; return shortfalls;`);
  const key = (k) => page.run(`document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: arguments[0], bubbles: true}))`, [k]);
  const settled = () => new Promise((resolve) => setTimeout(resolve, 300)); // menus fade in 0.2 s

  /** The views and layers to check, each opened and closed again. */
  const views = [
    ...['today', 'week', 'month', 'inbox'].map((tab) => [`the ${tab} tab`, () => page.showTab(tab), null]),
    ['the header menu', () => page.click('[data-menu-btn]'), () => page.click('[data-menu-btn]')],
    ['the theme submenu', async () => {
      await page.click('[data-menu-btn]');
      await page.click('[data-menu-action="theme-submenu"]');
    }, () => page.click('[data-menu-btn]')],
    ['the shortcuts submenu', async () => {
      await page.click('[data-menu-btn]');
      await page.click('[data-menu-action="shortcuts-submenu"]');
    }, () => page.click('[data-menu-btn]')],
    ['the context menu', async () => {
      await page.showTab('today');
      await page.run(`document.querySelector('[data-id=open]').dispatchEvent(
        new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: 60, clientY: 200}))`);
      await page.element('.context-menu');
    }, () => page.click('[data-ctx-dismiss]')],
    ['the repeat dialog, every control shown', async () => {
      await page.showTab('today');
      await page.run(`document.querySelector('[data-id=open]').dispatchEvent(
        new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: 60, clientY: 200}))`);
      await page.click('[data-ctx-action=repeat]');
      await page.click('[data-repeat-kind=weekly]');
      await page.click('[data-repeat-end=count]');
      await page.element('[data-repeat-field=count]');
    }, () => key('Escape')],
    ['the time dialog, a time typed and its reminders shown', async () => {
      await page.showTab('today');
      await page.run(`document.querySelector('[data-id=open]').dispatchEvent(
        new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: 60, clientY: 200}))`);
      await page.click('[data-ctx-action=time]');
      await page.element('[data-reminder-remind="15"][aria-checked=true]');
    }, () => key('Escape')],
    ['the time dialog of a task without a time: 全天 and its note', async () => {
      await page.showTab('today');
      await page.run(`document.querySelector('[data-id=late]').dispatchEvent(
        new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: 60, clientY: 200}))`);
      await page.click('[data-ctx-action=time]');
      await page.element('[data-reminder-default-note]');
    }, null],
    ['the time dialog saying what is wrong', async () => {
      await page.click('[data-reminder-timed=yes]');
      await page.click('[data-reminder-action=ok]');
      await page.element('[data-reminder-error]');
    }, () => key('Escape')],
    ['the default reminder time\'s dialog', async () => {
      await page.click('[data-menu-btn]');
      await settled();
      await page.click('[data-menu-action="reminder-time"]');
      await page.element('[data-reminder-dialog] [data-reminder-field]');
    }, () => key('Escape')],
    ['the question which part of a series to delete', async () => {
      await page.showTab('today');
      await page.run(`document.querySelector('[data-id=water]').dispatchEvent(
        new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: 60, clientY: 200}))`);
      await page.click('[data-ctx-action=delete]');
      await page.element('[data-ctx-action=delete-once]');
    }, () => page.click('[data-ctx-dismiss]')],
    ['the date picker', async () => {
      await page.showTab('inbox');
      await page.click('[data-id=someday] .title');
      await page.element('.date-picker');
    }, () => key('Escape')],
    ['a toast', () => page.run(`document.getElementById('toast').classList.add('shown');
      document.getElementById('toast').innerHTML = '<span class="toast-text">已删除「买菜」</span><button class="toast-btn" data-toast-action>撤销</button>';`),
    () => page.run(`document.getElementById('toast').classList.remove('shown'); document.getElementById('toast').replaceChildren();`)],
    ['the backups dialog', async () => {
      await page.click('[data-menu-btn]');
      await settled();
      await page.click('[data-menu-action="backups"]');
      await page.element('[data-backups-dialog] .backup-row');
    }, () => key('Escape')],
    ['the new-task row with the chips of what it read', async () => {
      await page.showTab('today');
      await page.click('#fab');
      await page.run(`const input = document.getElementById('task-input'); input.value = '明天下午3点半 交报告 每周一';
        input.dispatchEvent(new Event('input', { bubbles: true }));`);
      await page.element('[data-quick-chips] .quick-chip-x');
    }, () => key('Escape')],
    ['the editor with the notes under the title', async () => {
      await page.showTab('today');
      await page.click('[data-page=today] [data-id=open] [data-notes-mark]');
      await page.element('[data-page=today] [data-edit-notes]');
    }, () => key('Escape')],
    ['the editor refusing notes past the limit, and counting them', async () => {
      await page.showTab('today');
      await page.click('[data-page=today] [data-id=open] [data-notes-mark]');
      await page.run(`const f = document.querySelector('[data-page=today] [data-edit-notes]'); f.focus();
        f.value = '字'.repeat(5001); f.dispatchEvent(new Event('input', { bubbles: true }));
        f.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));`);
      await page.element('[data-page=today] [data-notes-note][role=alert]');
    }, () => key('Escape')],
    ['the key overlay', async () => {
      await key('F1');
      await page.element('.keys-overlay');
    }, () => key('Escape')],
  ];

  // The search with results: groups, a done task, the match marked and the active option.
  views.push(['the search with results', async () => {
    await page.showTab('today');
    await page.run(`document.querySelector('[data-page=today] [data-row-focus]').focus()`);
    await key('/');
    await page.type('#search-input', '买');
    await page.element('#search-results [role=option][aria-selected=true] mark');
  }, () => key('Escape')]);
  views.push(['the search with a match in the notes', async () => {
    await page.showTab('today');
    await page.run(`document.querySelector('[data-page=today] [data-row-focus]').focus()`);
    await key('/');
    await page.type('#search-input', '鸡蛋');
    await page.element('#search-results .search-notes mark');
  }, () => key('Escape')]);

  for (const theme of THEMES) {
    test(`${theme}: no serious or critical violation, and every text and focus ring readable`, async () => {
      await session.invoke('set_theme_cmd', { theme });
      await waitFor('the theme', () => page.run('return document.documentElement.dataset.theme === arguments[0]', [theme]));
      const found = { axe: [], contrast: [] };
      for (const [what, open, close] of views) {
        await open();
        await settled();
        found.axe.push(...(await axe()).map((v) => `${what}: ${v}`));
        found.contrast.push(...(await contrast()).map((c) => `${what}: ${c.join(' ')}`));
        if (close) await close();
        await settled();
      }
      assert.deepEqual(found, { axe: [], contrast: [] });
    });
  }
});
