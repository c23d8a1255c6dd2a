// The page in the real engine, driven through WebDriver: the app's own scheme, the bridge
// transport, and the locks on what the web view may do.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { findWindows, sleep, startDesktop } from './harness.mjs';
import { startSession } from './webdriver.mjs';

describe('the page under automation', () => {
  let desktop, session;

  before(async () => {
    desktop = await startDesktop();
    session = await startSession(desktop);
  });

  after(async () => {
    await session?.quit();
    await desktop?.stop();
  });

  test('is served on the lumaro scheme as a secure context', async () => {
    const page = await session.execute(`return {
      href: location.href, secure: isSecureContext, uuid: typeof crypto.randomUUID,
      lang: document.documentElement.lang, title: document.title,
      app: document.querySelectorAll('#app').length,
      scripts: [...document.scripts].map((s) => s.type),
      sheets: document.styleSheets.length,
      radius: getComputedStyle(document.getElementById('app')).borderRadius }`);
    assert.equal(page.href, 'lumaro://localhost/index.html');
    assert.equal(page.secure, true);
    assert.equal(page.uuid, 'function');
    assert.equal(page.lang, 'zh-CN');
    assert.equal(page.title, 'Lumaro');
    assert.equal(page.app, 1);
    assert.deepEqual(page.scripts, ['module']);
    assert.equal(page.sheets, 1);
    assert.equal(page.radius, '16px', 'the panel rule applies');
  });

  test('every path on the scheme answers: a file, or else the index page', async () => {
    const answers = await session.executeAsync(`const done = arguments[0];
      const paths = ['/index.html', '/index', '/no/such/file.png', '/assets'];
      for (const s of document.querySelectorAll('script[src], link[rel=stylesheet]')) {
        paths.push(new URL(s.src || s.href).pathname);
      }
      Promise.all(paths.map((p) => fetch(p).then(async (r) => ({
        path: p, status: r.status, type: r.headers.get('content-type'), body: await r.text() }))))
        .then(done, (e) => done(String(e)));`);
    assert.ok(Array.isArray(answers), String(answers));
    const byPath = Object.fromEntries(answers.map((a) => [a.path, a]));
    for (const p of ['/index.html', '/index', '/no/such/file.png', '/assets']) {
      assert.equal(byPath[p].type, 'text/html', p);
      assert.match(byPath[p].body, /<div id="app"><\/div>/, p);
    }
    const script = answers.find((a) => a.path.endsWith('.js'));
    const sheet = answers.find((a) => a.path.endsWith('.css'));
    assert.equal(script.type, 'text/javascript');
    assert.equal(sheet.type, 'text/css');
    assert.match(sheet.body, /border-radius:16px/);
  });

  test('the bridge answers every call once: errors name the command or the argument', async () => {
    const cases = [
      { cmd: 'no_such_op', error: /unknown command: no_such_op/ },
      { cmd: 'SET_THEME_CMD', args: { theme: 'DeepGray' }, error: /unknown command: SET_THEME_CMD/ },
      { cmd: 'set_theme', args: { theme: 'DeepGray' }, error: /unknown command: set_theme$/ },
      { cmd: 'set_theme_cmd', args: {}, error: /invalid argument `theme` for set_theme_cmd/ },
      { cmd: 'set_theme_cmd', args: { theme: 7 }, error: /invalid argument `theme` for set_theme_cmd/ },
    ];
    for (const c of cases) {
      const answer = await session.invoke(c.cmd, c.args ?? {});
      assert.equal(answer.ok, false, c.cmd);
      assert.match(answer.error, c.error, c.cmd);
    }
    // Messages that are not calls at all.
    const raw = await session.executeAsync(`const done = arguments[0];
      const post = (m) => window.webkit.messageHandlers.lumaro.postMessage(m)
        .then(() => 'resolved', (e) => e.message);
      let deep = []; for (let i = 0; i < 100; i++) deep = [deep];
      Promise.all([post('text'), post({cmd: 5}), post({cmd: 'x', args: deep}),
                   post({cmd: 'x', args: {t: '\\ud800'}})]).then(done);`);
    assert.match(raw[0], /not an object/);
    assert.match(raw[1], /`cmd` must be text/);
    assert.match(raw[2], /nested deeper/);
    assert.match(raw[3], /refused/);
  });

  test('the page cannot leave its origin or open windows', async () => {
    const opened = await session.execute(`
      const w = window.open('https://example.com/', '_blank');
      const a = document.createElement('a'); a.href = 'https://example.com/'; a.target = '_blank';
      document.body.append(a); a.click(); a.remove();
      document.body.dataset.marker = 'still here';
      location.href = 'data:text/html,<p>elsewhere</p>';
      return w === null;`);
    assert.equal(opened, true, 'window.open gives no window');
    await sleep(300);
    await session.execute(`location.href = 'https://example.com/'`);
    await sleep(300);
    const now = await session.execute('return [location.href, document.body.dataset.marker]');
    assert.deepEqual(now, ['lumaro://localhost/index.html', 'still here'], 'no navigation, no reload');
    assert.equal((await findWindows(desktop, 'Lumaro', { visible: true })).length, 1, 'no second window');
  });
});

describe('the page without the automation switch', () => {
  let desktop;
  before(async () => (desktop = await startDesktop()));
  after(async () => desktop?.stop());

  test('WebDriver cannot take the web view over', async () => {
    await assert.rejects(startSession(desktop, { env: {}, sessionTimeoutMs: 8000 }));
    // The program WebDriver started runs as the product does, window and all.
    assert.equal((await findWindows(desktop, 'Lumaro', { visible: true })).length, 1);
  });
});
