// Hostile text stays text, everywhere it goes; the web view shows nothing but the app's page.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { findWindows, sleep, startDesktop, waitFor, waitForEqual, x } from './harness.mjs';
import { pageDriver, seedTasks } from './page.mjs';
import { clickItem, findIndicator } from './tray.mjs';
import { startSession } from './webdriver.mjs';

describe('hostile content and the navigation lock', () => {
  let desktop, session, page;
  before(async () => {
    desktop = await startDesktop();
    session = await startSession(desktop);
    page = pageDriver(session);
    await page.ready();
    await seedTasks(session, []);
    await page.reload();
  });
  after(async () => {
    await session?.quit();
    await desktop?.stop();
  });

  const db = (query) => session.invoke('db_select', { db: 'sqlite:orvanel.db', query, values: [] }).then((a) => a.value);
  const rowCount = () => page.count('[data-page=today] .task-row');
  /** Adds through the new-task row, with the text set directly (it may be long or odd), and
   * waits for the redraw that follows (which a refused addition does not bring). */
  async function add(title, { refused = false } = {}) {
    const rows = await rowCount();
    await page.addTask(title);
    if (!refused) await waitForEqual('the new row', rowCount, rows + 1);
  }
  /** Tag names and classes of every element, titles left out: the page's structure. */
  const structure = () => page.run(`return [...document.querySelectorAll('#app *')]
    .map((e) => e.tagName + '.' + e.className.baseVal ?? e.className).join(' ')`);

  test('markup, a direction override and a 1 MB title are stored, shown and exported as typed', async () => {
    const typed = [
      '<img src=x onerror="window.__pwned=1">',
      '</script><script>window.__pwned=2</script>',
      '\u202Etxt.exe',
    ];
    for (const title of typed) await add(title);
    // Longer than a text field holds (WebKit cuts its value at 524288 characters): stored
    // through the bridge, as the page's own insert does.
    const long = '长'.repeat(1 << 20);
    const inserted = await session.invoke('db_execute', { db: 'sqlite:orvanel.db',
      query: 'INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES (?, ?, ?, 0, ?, ?, ?)', values: ['long', long, null, Date.now(), 1, null] });
    assert.ok(inserted.ok, inserted.error);
    await page.reload();

    // Compared by length and a digest: a failure must not print megabytes.
    const digest = (texts) => texts.map((t) => `${t.length}:${t.slice(0, 40)}:${t.slice(-8)}`);
    assert.equal(await page.run('return window.__pwned'), null, 'nothing ran');
    assert.equal(await page.count('#app img, #app script'), 0);
    assert.deepEqual(digest(await page.texts('[data-page=today] .title')), digest(typed));
    await page.showTab('inbox');
    assert.deepEqual(digest(await page.texts('[data-page=inbox] .title')), digest([long]));
    await page.showTab('today');
    const rows = await db('SELECT title FROM tasks ORDER BY date IS NULL, orderIndex');
    assert.deepEqual(digest(rows.map((r) => r.title)), digest([...typed, long]), 'stored intact');
    assert.ok(rows[3].title === long, 'the long title, character for character');

    const target = path.join(desktop.root, 'hostile.md');
    await clickItem(desktop, await findIndicator(desktop), '导出计划…');
    const dialog = await waitFor('the save dialog', () => findWindows(desktop, '导出文件', { visible: true }).then((ids) => ids[0]));
    await x(desktop, 'xdotool', 'windowfocus', '--sync', dialog, 'key', 'ctrl+a', 'type', target);
    await x(desktop, 'xdotool', 'key', 'Return');
    await waitFor('the export', () => existsSync(target) && statSync(target).size > (3 << 20));
    const lines = readFileSync(target, 'utf8').split('\n');
    for (const title of typed) assert.ok(lines.includes(`- [ ] ${title}`), `exported as stored: ${title}`);
    assert.ok(lines.includes(`- ${long}`), 'the long title exported as stored');
  });

  test('a lone surrogate is refused by the bridge; the page carries on', async () => {
    const before = await db('SELECT COUNT(*) AS n FROM tasks');
    const shape = await structure();
    const answer = await session.invoke('db_select', { db: 'sqlite:orvanel.db', query: 'SELECT ? AS v', values: ['a\uD800b'] });
    assert.equal(answer.ok, false);
    assert.match(answer.error, /not valid JSON text/);
    await add('孤\uDC00字', { refused: true });
    await sleep(500);
    assert.deepEqual(await db('SELECT COUNT(*) AS n FROM tasks'), before, 'nothing was added');
    assert.equal(await structure(), shape);
    await add('之后照常');
    await waitFor('the next addition', async () => (await page.texts('[data-page=today] .title')).includes('之后照常'));
  });

  test('no navigation away, no new window, no other content in a frame', async () => {
    await page.run('window.__still = "here"');
    const windows = (await findWindows(desktop, 'Lumaro')).length;
    const attempts = [
      'location.href = "https://example.org/"',
      'location.assign("data:text/html,<p>gone</p>")',
      'location.replace("file:///etc/passwd")',
      'return window.open("https://example.org/") === null ? "no window" : "window"',
      'return window.open("lumaro://localhost/index.html") === null ? "no window" : "window"',
      `const a = document.createElement('a'); a.href = 'https://example.org/'; a.target = '_blank';
       a.id = 'away'; a.textContent = 'away'; document.body.append(a);`,
      `const f = document.createElement('iframe'); f.id = 'frame'; f.src = 'data:text/html,<script>parent.__framed = 1</script>';
       document.body.append(f);`,
    ];
    for (const attempt of attempts) await page.run(attempt);
    await page.click('#away');
    await session.request('POST', `/session/${session.id}/url`, { url: 'data:text/html,<p>driven away</p>' }).catch(() => {});
    await sleep(1000);

    assert.equal(await page.run('return window.__still'), 'here', 'the page was never left');
    assert.match(await page.run('return location.href'), /^lumaro:\/\/localhost\//);
    assert.equal(await page.run('return window.__framed'), null, 'the frame ran nothing');
    assert.deepEqual(await session.request('GET', `/session/${session.id}/window/handles`).then((h) => h.length), 1);
    assert.equal((await findWindows(desktop, 'Lumaro')).length, windows);
    await add('锁住以后');
    await waitFor('the page still works', async () => (await page.texts('[data-page=today] .title')).includes('锁住以后'));
  });
});
