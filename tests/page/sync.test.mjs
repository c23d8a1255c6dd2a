// Sync as the page shows it: the dialog that sets up an account, its view of the account's
// state, stopping, the header's indicator, and the host's sync events, against the fake host.
import { beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './dom.mjs';
import { installFakeHost, syncOff } from './fake_host.mjs';

const browser = installDom();
globalThis.CSS = browser.CSS; // the redraw names the focused control with CSS.escape
document.body.insertAdjacentHTML('beforeend', '<div id="toast"></div>');
const host = installFakeHost();
const cal = await import('../../page/src/calendar.js');
const store = await import('../../page/src/store.js');
const { pageState } = await import('../../page/src/state.js');
const { renderAll } = await import('../../page/src/render.js');
const { startEditing } = await import('../../page/src/actions.js');
const { installInput, watchSync } = await import('../../page/src/startup.js');
const { readSyncStatus } = await import('../../page/src/sync.js');

await store.openDatabase();
installInput();
// An older host, without sync: its start must go on all the same.
host.failNext('sync_status', 'unknown command: sync_status');
await watchSync();
await readSyncStatus();
renderAll();
const afterStart = { sync: pageState.sync, indicator: document.querySelector('[data-sync-indicator]') };

const WORK = { url: 'https://dav.example/u/work/', name: '工作' };
const HOME = { url: 'https://dav.example/u/home/', name: '家里' };
const ACCOUNT = { server: 'https://dav.example/', user: 'alice', password: 's3cret' };

const $ = (selector) => document.querySelector(selector);
const text = (selector) => $(selector)?.textContent ?? null;
const texts = (selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent);
const callsOf = (cmd) => host.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setImmediate(resolve));
};
async function click(selector) {
  const element = $(selector);
  assert.ok(element, `${selector} is drawn`);
  element.click();
  await settle();
}
function type(field, value) {
  const input = $(`[data-sync-field="${field}"]`);
  assert.ok(input, `the field ${field} is drawn`);
  input.value = value;
  input.dispatchEvent(new browser.Event('input', { bubbles: true }));
}
async function key(name, options = {}) {
  const target = document.activeElement ?? document.body;
  target.dispatchEvent(new browser.KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...options }));
  await settle();
}
/** The sync dialog opened from the menu, the account typed in. */
async function openForm({ server = ` ${ACCOUNT.server} `, user = ACCOUNT.user, password = ACCOUNT.password } = {}) {
  await click('[data-menu-action="sync"]');
  type('server', server);
  type('user', user);
  type('password', password);
}
const configured = (extra = {}) => ({
  ...syncOff(), configured: true, server: ACCOUNT.server, user: ACCOUNT.user, list: '工作', listUrl: WORK.url,
  state: 'synced', lastSyncAt: null, passwordKept: 'keyring', ...extra,
});
/** Today at 10:42, local time. */
const tenFortyTwo = () => {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth(), now.getDate(), 10, 42).getTime();
};

/** No account, the dialog closed, nothing else open; the host finds `found`. */
function resetSync(found = { home: 'https://dav.example/u/', lists: [WORK, HOME] }) {
  host.sync.status = syncOff();
  host.sync.found = found;
  host.gate = null;
  Object.assign(pageState, { sync: syncOff(), syncDialog: null, editingTaskId: null, keysOpen: false, menuOpen: false });
  renderAll();
  host.calls.length = 0;
}

beforeEach(() => resetSync());

test('start-up with a host that has no sync: no indicator, and the events are listened to', () => {
  assert.equal(afterStart.sync, null);
  assert.equal(afterStart.indicator, null);
  assert.deepEqual([...host.subscriptions.keys()].sort(), ['sync-applied', 'sync-requested', 'sync-state']);
});

test('setup: the lists found are offered, and the chosen one is set up with the account typed', async () => {
  const cases = [
    { name: 'an existing list', pick: `[data-sync-choice="${HOME.url}"]`, expect: { listUrl: HOME.url, newList: null } },
    { name: 'a new list, the name left as it is', expect: { listUrl: null, newList: 'Lumaro' } },
    { name: 'a new list, renamed', pick: '[data-sync-choice-new]', rename: ' 我的计划 ', expect: { listUrl: null, newList: '我的计划' } },
    {
      name: 'an address that was itself a list: that list, and no new one offered',
      found: { home: '', lists: [WORK] }, choices: ['工作'], expect: { listUrl: WORK.url, newList: null },
    },
  ];
  for (const c of cases) {
    resetSync(c.found);
    await openForm();
    await click('[data-sync-action="discover"]');
    assert.deepEqual(callsOf('sync_discover'), [ACCOUNT], c.name);
    assert.deepEqual(texts('[data-sync-dialog] [role="radio"]'), c.choices ?? ['工作', '家里', '新建任务列表'], c.name);
    // The form was drawn again: the password is back in its field, but never in the markup.
    assert.equal($('[data-sync-field="password"]').value, ACCOUNT.password, c.name);
    assert.ok(!document.body.innerHTML.includes(ACCOUNT.password), c.name);
    if (c.pick) await click(c.pick);
    if (c.rename) type('newList', c.rename);
    await click('[data-sync-action="setup"]');

    assert.deepEqual(callsOf('sync_setup'), [{ ...ACCOUNT, ...c.expect }], c.name);
    assert.equal(text('[data-sync-state-text]'), '正在同步…', `${c.name}: the account's state shows`);
    assert.equal($('[data-sync-indicator]')?.dataset.syncState, 'syncing', c.name);
    assert.ok(!JSON.stringify(pageState.syncDialog).includes(ACCOUNT.password), `${c.name}: the password is forgotten`);
  }

  // The lists found belong to the account as typed: changing it drops them, and the typing goes on.
  resetSync();
  await openForm();
  await click('[data-sync-action="discover"]');
  const user = $('[data-sync-field="user"]');
  user.focus();
  type('user', 'albert');
  assert.deepEqual(texts('[data-sync-dialog] [role="radio"]'), []);
  assert.equal($('[data-sync-action="setup"]'), null);
  const field = document.activeElement;
  assert.deepEqual([field?.getAttribute('data-sync-field'), field?.value], ['user', 'albert']);
  assert.equal($('[data-sync-field="password"]').value, ACCOUNT.password);
});

test('a failure shows the reason in the dialog, and changes nothing else', async () => {
  const cases = [
    { name: 'the host cannot reach the account', fail: 'sync_discover', error: '用户名或密码不对', at: 'discover' },
    { name: 'no server address', server: '', error: '请填写服务器地址', at: 'discover' },
    { name: 'the list cannot be set up', fail: 'sync_setup', error: '服务器拒绝新建任务列表', at: 'setup' },
    { name: 'the new list has no name', newList: '  ', error: '请填写新任务列表的名称', at: 'setup' },
  ];
  for (const c of cases) {
    resetSync();
    await openForm(c.server === undefined ? {} : { server: c.server });
    if (c.at === 'setup') {
      await click('[data-sync-action="discover"]');
      if (c.newList !== undefined) type('newList', c.newList);
    }
    let release = () => {};
    if (c.fail) {
      host.failNext(c.fail, c.error);
      const held = new Promise((resolve) => { release = resolve; });
      host.gate = (cmd) => (cmd === c.fail ? held : undefined);
    }
    $(`[data-sync-action="${c.at}"]`).click();
    await settle();
    if (c.fail) {
      // While the host works: the buttons wait, the fields hold still, and a note says why.
      assert.equal(text('[data-sync-busy]'), '正在连接…', c.name);
      const buttons = [...document.querySelectorAll('[data-sync-dialog] button:not([data-sync-action="close"])')];
      assert.ok(buttons.length > 0 && buttons.every((b) => b.disabled), `${c.name}: buttons disabled`);
      assert.ok($('[data-sync-field="server"]').readOnly, c.name);
      release();
      await settle();
      host.gate = null;
    }
    assert.equal(text('[data-sync-error]'), c.error, c.name);
    assert.equal($('[data-sync-error]').getAttribute('role'), 'alert', c.name);
    assert.equal($('[data-sync-busy]'), null, c.name);
    assert.deepEqual(callsOf('sync_setup').length, c.fail === 'sync_setup' ? 1 : 0, c.name);
    assert.equal(pageState.sync.configured, false, c.name);
    assert.equal($('[data-sync-indicator]'), null, c.name);
    assert.equal($('[data-sync-field="password"]').value, ACCOUNT.password, `${c.name}: kept, to try again`);
    assert.equal($('[data-sync-field="user"]').value, ACCOUNT.user, c.name);
    assert.equal(texts('[data-sync-dialog] [role="radio"]').length, c.at === 'setup' ? 3 : 0, c.name);
  }
});

test('keys: Tab stays in the dialog, from its fields too; Escape closes it and the password goes', async () => {
  await openForm();
  await settle();
  assert.equal(document.activeElement, $('[data-sync-field="server"]'), 'the first field has the focus');
  $('[data-sync-action="discover"]').focus();
  await key('Tab');
  assert.equal(document.activeElement, $('[data-sync-dialog] .keys-close'), 'from the last control to the first');
  await key('Tab', { shiftKey: true });
  assert.equal(document.activeElement, $('[data-sync-action="discover"]'));
  $('[data-sync-field="password"]').focus();
  await key('Tab');
  assert.equal(document.activeElement, $('[data-sync-action="discover"]'), 'from a field to the next control');
  assert.equal(pageState.tab, 'today', 'the planner keys wait');
  await key('2', { ctrlKey: true });
  assert.equal(pageState.tab, 'today');

  $('[data-sync-field="password"]').focus();
  await key('Escape');
  assert.equal($('[data-sync-dialog]'), null);
  assert.equal(pageState.syncDialog, null);
  await click('[data-menu-action="sync"]');
  assert.equal($('[data-sync-field="password"]').value, '', 'a new dialog starts empty');
});

test('closing the dialog while lists are searched for ends the search, and its failure shows nowhere', async () => {
  resetSync();
  await openForm();
  let release = () => {};
  const held = new Promise((resolve) => { release = resolve; });
  host.gate = (cmd) => (cmd === 'sync_discover' ? held : undefined);
  host.failNext('sync_discover', '已取消查找任务列表：同步对话框已关闭');
  $('[data-sync-action="discover"]').click();
  await settle();
  assert.equal(text('[data-sync-busy]'), '正在连接…');
  assert.deepEqual(callsOf('sync_cancel'), [], 'nothing to cancel before the dialog closes');
  await key('Escape');
  assert.equal(pageState.syncDialog, null);
  assert.deepEqual(callsOf('sync_cancel'), [{}], 'the host is told once');
  release();
  await settle();
  host.gate = null;
  assert.equal($('[data-sync-dialog]'), null, 'the dialog stays closed');
  assert.equal(text('#toast'), '', 'no word of the cancelled search');
  await click('[data-menu-action="sync"]');
  assert.equal($('[data-sync-error]'), null, 'a new dialog shows no error');
  assert.equal($('[data-sync-busy]'), null, 'and does not wait');
  await key('Escape');
});

test('the account view says the state, the failure, what waits and where the password is; so does the indicator', async () => {
  const cases = [
    { status: configured({ state: 'synced', lastSyncAt: tenFortyTwo() }), state: '已同步 10:42' },
    { status: configured({ state: 'syncing', pending: 3 }), state: '正在同步…', pending: '还有 3 项改动等待上传' },
    { status: configured({ state: 'offline', pending: 1 }), state: '离线，网络恢复后继续同步', pending: '还有 1 项改动等待上传' },
    { status: configured({ state: 'error', error: '服务器拒绝了请求（403）' }), state: '同步出错', error: '服务器拒绝了请求（403）' },
    { status: configured({ passwordKept: 'session' }), state: '已同步', keyring: '没有可用的密钥环，密码只保存到退出 Lumaro 为止' },
  ];
  host.sync.status = configured();
  await click('[data-menu-action="sync"]');
  for (const c of cases) {
    const what = c.status.state;
    host.emit('sync-state', c.status);
    assert.deepEqual(texts('[data-sync-server], [data-sync-user], [data-sync-list]'), [ACCOUNT.server, ACCOUNT.user, '工作'], what);
    assert.equal(text('[data-sync-state-text]'), c.state, what);
    assert.equal(text('[data-sync-last-error]'), c.error ?? null, what);
    assert.equal(text('[data-sync-pending]'), c.pending ?? null, what);
    assert.equal(text('[data-sync-keyring]'), c.keyring ?? null, what);
    const indicator = $('[data-sync-indicator]');
    assert.deepEqual([indicator.dataset.syncState, indicator.getAttribute('aria-label'), indicator.title],
      [c.status.state, c.state, c.state], what);
  }
  assert.deepEqual(texts('[data-sync-dialog] .sync-actions button'), ['立即同步', '停止同步', '关闭']);
});

test('the indicator: only with an account, changed in place, and a click opens the dialog', async () => {
  assert.equal($('[data-sync-indicator]'), null);
  host.emit('sync-state', configured({ state: 'syncing' }));
  const indicator = $('[data-sync-indicator]');
  assert.equal(indicator?.nextElementSibling, $('[data-menu-btn]'), 'just before the menu button');
  host.emit('sync-state', configured({ state: 'offline' }));
  assert.equal($('[data-sync-indicator]'), indicator, 'the same element');
  assert.equal(indicator.dataset.syncState, 'offline');
  assert.equal(indicator.title, '离线，网络恢复后继续同步');

  host.sync.status = configured({ state: 'offline' });
  await click('[data-sync-indicator]');
  assert.equal(text('[data-sync-state-text]'), '离线，网络恢复后继续同步');
  assert.equal(document.activeElement, $('[data-sync-action="now"]'));
  await click('[data-sync-action="close"]');
  host.emit('sync-state', syncOff());
  assert.equal($('[data-sync-indicator]'), null);
});

test('sync now shows the outcome; stopping asks first, then removes the account', async () => {
  host.sync.status = configured({ state: 'error', error: '连接超时' });
  pageState.sync = host.sync.status;
  renderAll();
  await click('[data-sync-indicator]');
  await click('[data-sync-action="now"]');
  assert.equal(callsOf('sync_now').length, 1);
  assert.match(text('[data-sync-state-text]'), /^已同步 \d\d:\d\d$/);
  assert.equal(text('[data-sync-last-error]'), null);

  const question = '停止后账户和密码会被移除，任务都留在本机。';
  await click('[data-sync-action="stop"]');
  assert.equal(text('[data-sync-confirm]'), question);
  assert.deepEqual(texts('[data-sync-dialog] .sync-actions button'), ['确定停止', '取消']);
  await click('[data-sync-action="stop-cancel"]');
  assert.equal($('[data-sync-confirm]'), null);
  await click('[data-sync-action="stop"]');
  await key('Escape');
  assert.equal($('[data-sync-confirm]'), null, 'Escape takes back the question first');
  assert.ok($('[data-sync-dialog]'));
  assert.equal(callsOf('sync_stop').length, 0);

  await click('[data-sync-action="stop"]');
  await click('[data-sync-action="stop-confirm"]');
  assert.equal(callsOf('sync_stop').length, 1);
  assert.equal($('[data-sync-dialog]'), null);
  assert.equal($('[data-sync-indicator]'), null);
  assert.equal(pageState.sync.configured, false);
  assert.equal(text('#toast .toast-text'), '已停止同步，任务都留在本机');
});

test('sync-requested opens the dialog over whatever was open', async () => {
  pageState.keysOpen = true;
  pageState.menuOpen = true;
  renderAll();
  host.emit('sync-requested', null);
  await settle();
  assert.ok($('[data-sync-dialog]'));
  assert.equal($('.keys-overlay:not([data-sync-dialog])'), null, 'the key overlay closed');
  assert.equal(pageState.menuOpen, false);
  assert.equal(document.activeElement, $('[data-sync-field="server"]'));
});

test('an open task that a sync brings on a past day comes to today at once', async () => {
  const today = cal.today();
  host.loadScript('DELETE FROM tasks');
  host.query("INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES ('old', '别处前天加的', ?, 0, 1, 1, ?)", [today - 2, today - 2]);
  host.query("INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES ('was', '别处前天做完的', ?, 1, 2, 2, ?)", [today - 2, today - 2]);
  host.emit('sync-applied', { changed: 2 });
  await settle();
  assert.deepEqual(host.query('SELECT id, date, originalDate FROM tasks ORDER BY id'), [
    { id: 'old', date: today, originalDate: today - 2 },
    { id: 'was', date: today - 2, originalDate: today - 2 },
  ]);
  assert.deepEqual(texts('[data-page=today] .task-row .title'), ['别处前天加的'], 'shown today, with its tag');
  assert.ok($('[data-page=today] .carryover-tag'), 'tagged as late');
});

test('sync-applied reloads the lists shown, once an edit or a press on a row has ended', async () => {
  const today = cal.today();
  let serial = 0;
  const remoteTask = (title) => {
    serial += 1;
    const id = `00000000-0000-4000-8000-${String(serial).padStart(12, '0')}`;
    host.query('INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES (?, ?, ?, 0, ?, ?, ?)', [id, title, today, serial, 100 + serial, today]);
  };
  const shown = () => texts('[data-page=today] .task-row .title');
  const row = (title) => [...document.querySelectorAll('[data-page=today] .task-row')].find((r) => r.textContent === title);

  host.loadScript('DELETE FROM tasks');
  await store.addTask('本机的', today);
  remoteTask('服务器来的');
  host.emit('sync-applied', { changed: 1 });
  await settle();
  assert.deepEqual(shown(), ['本机的', '服务器来的']);

  // A redraw now would throw away the text being typed, or pull the row from under the pointer.
  const cases = [
    {
      name: 'a title being edited',
      start: () => {
        startEditing(row('本机的').dataset.id);
        $('.edit-input').value = '改了一半';
      },
      during: () => assert.equal($('.edit-input')?.value, '改了一半', 'the text typed stays'),
      end: () => $('.edit-input').dispatchEvent(new browser.KeyboardEvent('keydown', { key: 'Enter', bubbles: true })),
      after: ['改了一半', '服务器来的', '编辑时来的'],
    },
    {
      name: 'a press on a row',
      start: () => row('服务器来的').dispatchEvent(new browser.MouseEvent('mousedown', { button: 0, bubbles: true, clientY: 10 })),
      during: () => {},
      end: () => document.dispatchEvent(new browser.MouseEvent('mouseup', { bubbles: true, clientY: 10 })),
      after: ['改了一半', '服务器来的', '编辑时来的', '按住时来的'],
    },
  ];
  for (const c of cases) {
    c.start();
    await settle();
    const arriving = c.after.at(-1);
    remoteTask(arriving);
    host.emit('sync-applied', { changed: 1 });
    await settle();
    assert.ok(!shown().includes(arriving), `${c.name}: not yet`);
    c.during();
    c.end();
    await settle();
    assert.deepEqual(shown(), c.after, c.name);
  }
});
