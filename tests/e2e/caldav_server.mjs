// What the sync tests need around the program: a CalDAV server (Radicale) that can go away and
// come back, a Secret Service on a test desktop (or a desktop where none can exist), and planner
// instances ("peers") each on its own desktop, driven through their page and their command line.
//
// A stale sync token, as Radicale 3 sees it: the token names a state file under the
// collection's ".Radicale.cache/sync-token/". Once that folder is gone, a sync-collection
// REPORT with an older token answers 403 with <valid-sync-token/>, but only when the collection
// has changed since that token (an unchanged collection answers 207 with the same token without
// reading the file). `forgetSyncTokens` removes the folder; it works with the server running or
// stopped, since Radicale keeps nothing of it in memory.
import { spawn, execFile } from 'node:child_process';
import { randomBytes, randomUUID } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, statSync,
  symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { LUMARO_BIN, processEnvironment, startDesktop, waitFor } from './harness.mjs';
import { pageDriver } from './page.mjs';
import { freePort, startSession } from './webdriver.mjs';

const run = promisify(execFile);

export const CALDAV_USER = 'alice';
export const CALDAV_PASSWORD = 's3cret-pw';

/** Debian's own Python: it has Radicale and the GObject bindings (another may come first on the PATH). */
const PYTHON = '/usr/bin/python3';

export { freePort };

/** Runs a child to its end; never throws for a non-zero exit. Input, when given, goes to stdin. */
function runChild(file, args, { env = process.env, input, timeoutMs = 60000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(file, args, { env, stdio: [input === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'] });
    const out = [];
    let stderr = '';
    let timedOut = false;
    child.stdout.on('data', (chunk) => out.push(chunk));
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk) => (stderr += chunk));
    child.on('error', reject);
    const timer = setTimeout(() => {
      timedOut = true;
      child.kill('SIGKILL');
    }, timeoutMs);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, timedOut, stdout: Buffer.concat(out).toString('utf8'), stderr });
    });
    if (input !== undefined) {
      child.stdin.on('error', () => {}); // a child that exits without reading its input
      child.stdin.end(input);
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Radicale

/**
 * Starts Radicale 3 on 127.0.0.1 with a free port, its own storage and a plain htpasswd file,
 * and waits until it answers. `users` maps user names to passwords.
 */
export async function startCalDav({ users = { [CALDAV_USER]: CALDAV_PASSWORD } } = {}) {
  const root = mkdtempSync(path.join(tmpdir(), 'lumaro-caldav-'));
  const storage = path.join(root, 'storage');
  const htpasswd = path.join(root, 'users');
  writeFileSync(htpasswd, Object.entries(users).map(([user, password]) => `${user}:${password}\n`).join(''),
    { mode: 0o600 });
  // curl reads each user's credentials from a file, so that no password is on a command line.
  for (const [user, password] of Object.entries(users)) {
    writeFileSync(path.join(root, `netrc-${user}`), `machine 127.0.0.1 login ${user} password ${password}\n`,
      { mode: 0o600 });
  }
  const port = await freePort();
  const url = `http://127.0.0.1:${port}/`;
  // Radicale's environment: no configuration or Python search path of the caller's.
  const env = { PATH: process.env.PATH, HOME: root, LANG: 'C.UTF-8' };

  let child = null;
  let exited = null;
  let log = '';
  /** Answers seen in the log, in order: {method, path, status}. */
  const responses = [];
  /** Watchers of requests received: each gets {method, path, agent}. */
  const watchers = new Set();

  const onLine = (line) => {
    let m = /\[INFO\] (\w+) request for '([^']*)'(?: with depth '[^']*')? received from \S+(?: using '(.*)')?$/.exec(line);
    if (m) {
      for (const watch of [...watchers]) watch({ method: m[1], path: m[2], agent: m[3] ?? '' });
      return;
    }
    m = /\[INFO\] (\w+) response status for '([^']*)'.* seconds: (\d+)/.exec(line);
    if (m) responses.push({ method: m[1], path: m[2], status: Number(m[3]) });
  };

  const server = {
    url,
    port,
    root,
    storage,
    get running() {
      return child !== null;
    },
    /** What Radicale has printed, for a failure message. */
    get log() {
      return log;
    },
    /** The calendar home of `user`. */
    home: (user = CALDAV_USER) => `${url}${user}/`,

    async start() {
      if (child) return;
      const args = ['-m', 'radicale', '--config=', `--server-hosts=127.0.0.1:${port}`,
        `--storage-filesystem-folder=${storage}`, '--auth-type=htpasswd', `--auth-htpasswd-filename=${htpasswd}`,
        '--auth-htpasswd-encryption=plain', '--auth-delay=0', '--logging-level=info'];
      const proc = spawn(PYTHON, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
      child = proc;
      let partial = '';
      proc.stderr.setEncoding('utf8');
      proc.stderr.on('data', (chunk) => {
        log = (log + chunk).slice(-200000);
        partial += chunk;
        const lines = partial.split('\n');
        partial = lines.pop();
        lines.forEach(onLine);
      });
      exited = new Promise((resolve) => proc.on('exit', resolve));
      exited.then(() => {
        if (child === proc) child = null;
      });
      try {
        await waitFor('Radicale to answer', async () => {
          if (child !== proc) throw new Error(`Radicale ended: ${log.trim().slice(-2000)}`);
          return (await server.request('OPTIONS', url, { user: null })).status > 0;
        }, 20000);
      } catch (err) {
        await server.stop();
        throw err;
      }
    },

    /** Kills the server at once, as a server that goes away does; its storage stays. */
    async stop() {
      if (!child) return;
      const done = exited;
      child.kill('SIGKILL');
      await done;
      child = null;
    },

    /**
     * Kills the server once it has received the `count`-th `method` request from anything but
     * curl (that is, from the program), counting from now. `stopped` settles with true once it
     * is gone, or with false after `cancel()`.
     */
    stopOnRequest({ method = 'PUT', count = 1 } = {}) {
      let seen = 0;
      let settle;
      const stopped = new Promise((resolve) => (settle = resolve));
      const watch = (request) => {
        if (request.method !== method || request.agent.startsWith('curl/')) return;
        if (++seen < count) return;
        watchers.delete(watch);
        server.stop().then(() => settle(true));
      };
      watchers.add(watch);
      return {
        stopped,
        cancel() {
          if (watchers.delete(watch)) settle(false);
        },
      };
    },

    /** A mark in the answers seen so far, for `responsesSince`. */
    mark: () => responses.length,
    responsesSince: (mark) => responses.slice(mark),

    /** Stops the server and removes its files. */
    async dispose() {
      await server.stop();
      rmSync(root, { recursive: true, force: true });
    },

    /**
     * One HTTP request with curl. `user` null sends no credentials. Answers {status, headers,
     * body}; status 0 when nothing answered.
     */
    async request(method, target, { body, headers = {}, user = CALDAV_USER } = {}) {
      const args = ['-sS', '-g', '-X', method, '-D', '-', '--max-time', '20', '-H', 'Expect:'];
      if (user !== null) args.push('--netrc-file', path.join(root, `netrc-${user}`));
      for (const [name, value] of Object.entries(headers)) args.push('-H', `${name}: ${value}`);
      if (body !== undefined) args.push('--data-binary', '@-');
      args.push(new URL(target, url).href);
      const res = await runChild('curl', args, { input: body });
      if (res.code !== 0) return { status: 0, headers: {}, body: '', error: res.stderr.trim() };
      return parseHttp(res.stdout);
    },

    /** Makes a calendar collection in `user`'s home; answers its URL. */
    async makeList(name, { user = CALDAV_USER, components = ['VTODO'], slug = randomUUID() } = {}) {
      const list = `${server.home(user)}${slug}/`;
      const res = await server.request('MKCALENDAR', list, {
        user,
        headers: { 'Content-Type': 'application/xml; charset=utf-8' },
        body: '<?xml version="1.0" encoding="utf-8"?><C:mkcalendar xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav">' +
          `<D:set><D:prop><D:displayname>${escapeXml(name)}</D:displayname><C:supported-calendar-component-set>` +
          `${components.map((c) => `<C:comp name="${c}"/>`).join('')}</C:supported-calendar-component-set>` +
          '</D:prop></D:set></C:mkcalendar>',
      });
      if (res.status !== 201) throw new Error(`MKCALENDAR ${list}: ${res.status} ${res.body}`);
      return list;
    },

    /** The calendar collections of `user`'s home: [{url, name, components}]. */
    async lists(user = CALDAV_USER) {
      const res = await server.request('PROPFIND', server.home(user), {
        user,
        headers: { Depth: '1', 'Content-Type': 'application/xml; charset=utf-8' },
        body: '<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav">' +
          '<D:prop><D:resourcetype/><D:displayname/><C:supported-calendar-component-set/></D:prop></D:propfind>',
      });
      if (res.status !== 207) throw new Error(`PROPFIND ${server.home(user)}: ${res.status} ${res.body}`);
      return davResponses(res.body)
        .filter((r) => /<calendar\s*\/>/.test(r.xml))
        .map((r) => ({
          url: new URL(r.href, url).href,
          name: unescapeXml(/<displayname>([\s\S]*?)<\/displayname>/.exec(r.xml)?.[1] ?? ''),
          components: [...r.xml.matchAll(/<comp name="(\w+)"/g)].map((m) => m[1]),
        }));
    },

    /** The members of a collection with their entity tags: [{href (absolute), etag}]. */
    async members(list) {
      const res = await server.request('PROPFIND', list, {
        headers: { Depth: '1', 'Content-Type': 'application/xml; charset=utf-8' },
        body: '<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:"><D:prop><D:getetag/></D:prop></D:propfind>',
      });
      if (res.status !== 207) throw new Error(`PROPFIND ${list}: ${res.status} ${res.body}`);
      const self = new URL(list).pathname;
      return davResponses(res.body)
        .filter((r) => decodeURIComponent(r.href) !== decodeURIComponent(self))
        .map((r) => ({
          href: new URL(r.href, url).href,
          etag: unescapeXml(/<getetag>([\s\S]*?)<\/getetag>/.exec(r.xml)?.[1] ?? ''),
        }));
    },

    /** GET one member: {status, etag, ics}. */
    async get(href) {
      const res = await server.request('GET', href);
      return { status: res.status, etag: res.headers.etag ?? '', ics: res.body };
    },

    /**
     * PUT an iCalendar text. Without `ifMatch` the member must not exist yet. Answers {status,
     * etag}.
     */
    async put(href, ics, { ifMatch } = {}) {
      const res = await server.request('PUT', href, {
        body: ics,
        headers: {
          'Content-Type': 'text/calendar; charset=utf-8',
          ...(ifMatch ? { 'If-Match': ifMatch } : { 'If-None-Match': '*' }),
        },
      });
      return { status: res.status, etag: res.headers.etag ?? '' };
    },

    /** DELETE a member, with If-Match when given. Answers the status. */
    async remove(href, { ifMatch } = {}) {
      return (await server.request('DELETE', href, { headers: ifMatch ? { 'If-Match': ifMatch } : {} })).status;
    },

    /** Every member of the list, read: [{href, etag, ics, todo}], `todo` as `readTodo` gives it. */
    async todos(list) {
      const out = [];
      for (const member of await server.members(list)) {
        const got = await server.get(member.href);
        if (got.status !== 200) throw new Error(`GET ${member.href}: ${got.status}`);
        out.push({ href: member.href, etag: got.etag, ics: got.ics, todo: readTodo(got.ics) });
      }
      return out;
    },

    /** One sync-collection REPORT: {status, token, hrefs}. An empty token asks for everything. */
    async syncCollection(list, token = '') {
      const res = await server.request('REPORT', list, {
        headers: { Depth: '1', 'Content-Type': 'application/xml; charset=utf-8' },
        body: '<?xml version="1.0" encoding="utf-8"?><D:sync-collection xmlns:D="DAV:">' +
          `<D:sync-token>${escapeXml(token)}</D:sync-token><D:sync-level>1</D:sync-level>` +
          '<D:prop><D:getetag/></D:prop></D:sync-collection>',
      });
      const plain = stripPrefixes(res.body);
      return {
        status: res.status,
        body: res.body,
        token: unescapeXml(/<sync-token>([\s\S]*?)<\/sync-token>/.exec(plain)?.[1] ?? ''),
        hrefs: davResponses(res.body).map((r) => new URL(r.href, url).href),
      };
    },

    /** Makes every sync token of the list unknown to the server (see the note at the top). */
    forgetSyncTokens(list) {
      const dir = collectionDir(storage, list);
      if (!existsSync(dir)) throw new Error(`no storage folder for ${list} at ${dir}`);
      rmSync(path.join(dir, '.Radicale.cache', 'sync-token'), { recursive: true, force: true });
    },
  };
  await server.start();
  return server;
}

/** Where Radicale's file system storage keeps a collection. */
function collectionDir(storage, list) {
  const segments = new URL(list).pathname.split('/').filter(Boolean).map(decodeURIComponent);
  return path.join(storage, 'collection-root', ...segments);
}

function parseHttp(raw) {
  // curl -D - prints the header block of every answer it followed; the last one counts.
  let rest = raw;
  let head = '';
  while (/^HTTP\/[\d.]+ \d{3}/.test(rest)) {
    const end = rest.indexOf('\r\n\r\n');
    if (end < 0) {
      head = rest;
      rest = '';
      break;
    }
    head = rest.slice(0, end);
    rest = rest.slice(end + 4);
  }
  const [statusLine, ...lines] = head.split('\r\n');
  const headers = {};
  for (const line of lines) {
    const colon = line.indexOf(':');
    if (colon > 0) headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
  }
  return { status: Number(/^HTTP\/[\d.]+ (\d{3})/.exec(statusLine)?.[1] ?? 0), headers, body: rest };
}

function escapeXml(text) {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

function unescapeXml(text) {
  return text.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'")
    .replace(/&#(\d+);/g, (_, n) => String.fromCodePoint(Number(n))).replace(/&amp;/g, '&');
}

/** The XML with namespace prefixes dropped and the default namespace declarations ignored. */
function stripPrefixes(xml) {
  return xml.replace(/<(\/?)[\w-]+:/g, '<$1');
}

/** The <response> elements of a multistatus: [{href, xml}]. */
function davResponses(xml) {
  return [...stripPrefixes(xml).matchAll(/<response(?:\s[^>]*)?>([\s\S]*?)<\/response>/g)].map((m) => ({
    href: unescapeXml(/<href>([\s\S]*?)<\/href>/.exec(m[1])?.[1] ?? '').trim(),
    xml: m[1],
  }));
}

// ---------------------------------------------------------------------------------------------
// iCalendar, just enough to read and write the to-dos of a list

/** "YYYYMMDD" of a day number (days since 1970-01-01). */
export function icalDate(day) {
  return new Date(day * 86400000).toISOString().slice(0, 10).replace(/-/g, '');
}

function dayOf(value) {
  const m = /^(\d{4})(\d{2})(\d{2})/.exec(value);
  return m ? Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])) / 86400000 : null;
}

export function unescapeText(value) {
  return value.replace(/\\([\\;,nN])/g, (_, c) => (c === 'n' || c === 'N' ? '\n' : c));
}

export function escapeText(value) {
  return value.replace(/[\\;,]/g, (c) => `\\${c}`).replace(/\n/g, '\\n');
}

/**
 * The first VTODO of an iCalendar text: its properties by name ({params, value}, values as
 * written), its VALARMs the same way, and the fields the planner maps, read.
 */
export function readTodo(ics) {
  const lines = ics.replace(/\r?\n[ \t]/g, '').split(/\r?\n/).filter(Boolean);
  const stack = [];
  let todo = null;
  let alarm = null;
  const alarms = [];
  for (const line of lines) {
    const m = /^([A-Za-z0-9-]+)((?:;[^:]*)?):(.*)$/.exec(line);
    if (!m) continue;
    const name = m[1].toUpperCase();
    if (name === 'BEGIN') {
      stack.push(m[3].toUpperCase());
      if (m[3].toUpperCase() === 'VTODO' && todo === null) todo = new Map();
      else if (m[3].toUpperCase() === 'VALARM' && stack.at(-2) === 'VTODO' && todo) alarm = new Map();
      continue;
    }
    if (name === 'END') {
      const ended = stack.pop();
      if (ended === 'VALARM' && alarm) {
        alarms.push(alarm);
        alarm = null;
      }
      if (ended === 'VTODO' && todo) break;
      continue;
    }
    const into = stack.at(-1) === 'VALARM' ? alarm : stack.at(-1) === 'VTODO' ? todo : null;
    if (!into) continue;
    if (!into.has(name)) into.set(name, []);
    into.get(name).push({ params: m[2], value: m[3] });
  }
  if (!todo) return null;
  const first = (name) => todo.get(name)?.[0]?.value;
  return {
    props: todo,
    alarms,
    uid: first('UID') ?? null,
    title: first('SUMMARY') === undefined ? null : unescapeText(first('SUMMARY')),
    date: first('DUE') === undefined ? null : dayOf(first('DUE')),
    completed: (first('STATUS') ?? '').toUpperCase() === 'COMPLETED',
    order: first('X-LUMARO-ORDER') === undefined ? null : Number(first('X-LUMARO-ORDER')),
  };
}

/** A calendar with one to-do, as another client would write it. `extra` are whole lines. */
export function todoIcs({ uid, title, date = null, completed = false, extra = [] }) {
  return [
    'BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Lumaro tests//curl//EN', 'BEGIN:VTODO', `UID:${uid}`,
    'DTSTAMP:20260101T000000Z', `SUMMARY:${escapeText(title)}`,
    ...(date === null ? [] : [`DUE;VALUE=DATE:${icalDate(date)}`]),
    `STATUS:${completed ? 'COMPLETED' : 'NEEDS-ACTION'}`, ...extra, 'END:VTODO', 'END:VCALENDAR', '',
  ].join('\r\n');
}

/**
 * The same calendar text with the to-do's `name` property set to `line` (a whole line), or
 * removed when `line` is null: what another client does when it edits one field.
 */
export function withProperty(ics, name, line) {
  const unfolded = ics.replace(/\r?\n[ \t]/g, '').split(/\r?\n/);
  const out = [];
  const depth = [];
  let done = false;
  for (const l of unfolded) {
    if (/^BEGIN:/i.test(l)) depth.push(l.slice(6).toUpperCase());
    const inTodo = depth.at(-1) === 'VTODO';
    if (inTodo && new RegExp(`^${name}[;:]`, 'i').test(l)) {
      if (line !== null && !done) out.push(line);
      done = true;
      continue;
    }
    if (/^END:VTODO/i.test(l) && !done && line !== null) {
      out.push(line);
      done = true;
    }
    if (/^END:/i.test(l)) depth.pop();
    out.push(l);
  }
  return out.join('\r\n');
}

// ---------------------------------------------------------------------------------------------
// Secret Service

const SCHEMA = 'app.lumaro.desktop.Sync';

/** A bus call on the desktop's bus with gdbus: {ok, text, ms}. */
async function busCall(desktop, dest, object, method, ...args) {
  const t0 = performance.now();
  const res = await runChild('gdbus', ['call', '--session', '--dest', dest, '--object-path', object,
    '--method', method, '--timeout', '10', ...args], { env: desktop.env, timeoutMs: 20000 });
  return { ok: res.code === 0, text: (res.code === 0 ? res.stdout : res.stderr).trim(), ms: performance.now() - t0 };
}

/**
 * Starts gnome-keyring's Secret Service on the desktop's bus, with the desktop's HOME, and
 * unlocks a new login keyring with a random password given on its standard input (an empty one
 * would keep the keyring in plain text). Waits until the default collection is there.
 */
export async function startKeyring(desktop) {
  const child = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env: desktop.env,
    stdio: ['pipe', 'ignore', 'pipe'],
  });
  let printed = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => (printed += chunk));
  const exited = new Promise((resolve) => child.on('exit', resolve));
  child.stdin.end(randomBytes(16).toString('hex'));
  try {
    // Asking the name itself before the daemon holds it would start another one from its
    // service file, so first only ask whether it has an owner.
    await waitFor('the keyring on the bus', async () => {
      if (child.exitCode !== null) throw new Error(`gnome-keyring-daemon ended: ${printed}`);
      const owner = await busCall(desktop, 'org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets');
      if (!/true/.test(owner.text)) return false;
      const alias = await busCall(desktop, 'org.freedesktop.secrets', '/org/freedesktop/secrets',
        'org.freedesktop.Secret.Service.ReadAlias', 'default');
      return alias.ok && /collection/.test(alias.text);
    }, 20000);
  } catch (err) {
    child.kill('SIGKILL');
    throw err;
  }
  return {
    pid: child.pid,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

/**
 * Every item of the planner's schema in the desktop's Secret Service: [{attributes, secret}].
 * Read with libsecret from Debian's Python; the secrets only come back to the caller.
 */
export async function keyringItems(desktop) {
  const script = `
import json, gi
gi.require_version('Secret', '1')
from gi.repository import Secret
schema = Secret.Schema.new(${JSON.stringify(SCHEMA)}, Secret.SchemaFlags.NONE, {
    'server': Secret.SchemaAttributeType.STRING, 'user': Secret.SchemaAttributeType.STRING})
flags = Secret.SearchFlags.ALL | Secret.SearchFlags.UNLOCK | Secret.SearchFlags.LOAD_SECRETS
items = Secret.password_search_sync(schema, {}, flags, None)
out = []
for item in items:
    value = item.retrieve_secret_sync(None)
    attrs = {k: v for k, v in item.get_attributes().items() if k != 'xdg:schema'}
    out.append({'attributes': attrs, 'secret': value.get_text() if value else None})
print(json.dumps(out))`;
  const res = await runChild(PYTHON, ['-c', script], { env: desktop.env, timeoutMs: 30000 });
  if (res.code !== 0) throw new Error(`reading the keyring failed: ${res.stderr.trim()}`);
  return JSON.parse(res.stdout);
}

/**
 * A test desktop whose programs see a session bus on which no Secret Service exists and none
 * can be started: a bus of its own whose service folder holds every session service of the
 * system except org.freedesktop.secrets and the ones gnome-keyring-daemon would answer. (The
 * desktop's first bus stays for the window manager.)
 */
export async function startDesktopWithoutSecrets() {
  const desktop = await startDesktop();
  try {
    const dir = path.join(desktop.root, 'bus');
    const services = path.join(dir, 'services');
    mkdirSync(services, { recursive: true });
    const systemDirs = [...(process.env.XDG_DATA_DIRS || '/usr/local/share:/usr/share').split(':'), '/usr/share'];
    for (const base of new Set(systemDirs)) {
      const from = path.join(base, 'dbus-1', 'services');
      if (!existsSync(from)) continue;
      for (const name of readdirSync(from)) {
        const file = path.join(from, name);
        if (!name.endsWith('.service') || existsSync(path.join(services, name))) continue;
        const text = readFileSync(file, 'utf8');
        if (/^Name=org\.freedesktop\.secrets\s*$/m.test(text) || /gnome-keyring-daemon/.test(text)) continue;
        symlinkSync(file, path.join(services, name));
      }
    }
    const config = path.join(dir, 'session.conf');
    writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=${tmpdir()}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>${services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`);
    const bus = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], {
      env: desktop.env,
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    const address = await new Promise((resolve, reject) => {
      let buf = '';
      bus.stdout.setEncoding('utf8');
      bus.stdout.on('data', (chunk) => {
        buf += chunk;
        if (buf.includes('\n')) resolve(buf.split('\n')[0].trim());
      });
      bus.on('exit', (code) => reject(new Error(`dbus-daemon ended (${code}) before giving its address`)));
    });
    desktop.env.DBUS_SESSION_BUS_ADDRESS = address;
    const stopDesktop = desktop.stop;
    desktop.stop = async () => {
      bus.kill('SIGTERM');
      await stopDesktop();
    };
    return desktop;
  } catch (err) {
    await desktop.stop();
    throw err;
  }
}

/**
 * Asks the desktop's bus to start the Secret Service: {started, text, ms}. On a desktop from
 * `startDesktopWithoutSecrets` it fails at once with ServiceUnknown. (On an ordinary test
 * desktop it would really start gnome-keyring-daemon, without an unlocked keyring.)
 */
export async function startSecretService(desktop) {
  const res = await busCall(desktop, 'org.freedesktop.DBus', '/org/freedesktop/DBus',
    'org.freedesktop.DBus.StartServiceByName', 'org.freedesktop.secrets', '0');
  return { started: res.ok, text: res.text, ms: res.ms };
}

// ---------------------------------------------------------------------------------------------
// Files

/**
 * The regular files under `dir` that hold `text` (in any byte form of UTF-8), searched by grep
 * with the text given on its standard input.
 */
export async function filesHolding(dir, text) {
  const res = await runChild('grep', ['-r', '-l', '-a', '-F', '-f', '-', dir], { input: `${text}\n` });
  if (res.code > 1) throw new Error(`grep failed: ${res.stderr}`);
  return res.stdout.split('\n').filter(Boolean);
}

// ---------------------------------------------------------------------------------------------
// Planner instances

const DB = 'sqlite:orvanel.db';

/** Runs the program's command line on the desktop; `input` goes to its standard input. */
export function runLumaro(desktop, args, { input, timeoutMs = 90000 } = {}) {
  return runChild(LUMARO_BIN, args, { env: desktop.env, input, timeoutMs });
}

/** Running processes of the program on the desktop's display. */
export function programPids(desktop) {
  return readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number).filter((pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`) === LUMARO_BIN && processEnvironment(pid).DISPLAY === desktop.display;
    } catch {
      return false;
    }
  });
}

/**
 * A planner on a desktop of its own: with an unlocked keyring (`keyring`), or on a bus where
 * no Secret Service exists. `start()` runs the program under WebDriver (at once unless
 * `running` is false); `quit()` ends it.
 */
export async function startPeer(name, { keyring = true, running = true } = {}) {
  const desktop = keyring ? await startDesktop() : await startDesktopWithoutSecrets();
  const configDir = path.join(desktop.config, 'app.lumaro.desktop');
  const dbFile = path.join(configDir, 'orvanel.db');
  const sql = async (query) => {
    // A read may meet the program's writer at a bad moment: it waits rather than fails.
    const { stdout } = await run('sqlite3', ['-json', '-cmd', '.timeout 5000', dbFile, query]);
    return JSON.parse(stdout.trim() || '[]');
  };
  const peer = {
    name,
    desktop,
    configDir,
    dbFile,
    syncFile: path.join(configDir, 'sync.json'),
    keyring: null,
    session: null,
    page: null,
    get running() {
      return peer.session !== null;
    },

    async start() {
      peer.session = await startSession(desktop);
      peer.page = pageDriver(peer.session);
      await peer.page.ready();
    },

    /** Ends the program (the WebDriver session closes it) and waits until it is gone. */
    async quit() {
      const session = peer.session;
      peer.session = null;
      peer.page = null;
      await session?.quit().catch(() => {});
      try {
        await waitFor(`${name}'s program to end`, () => programPids(desktop).length === 0, 15000);
      } catch (err) {
        for (const pid of programPids(desktop)) process.kill(pid, 'SIGKILL');
        throw err;
      }
    },

    /** The command line on this desktop: {code, signal, stdout, stderr}. */
    lumaro: (args, options) => runLumaro(desktop, args, options),

    /** `lumaro --sync-now`, which must succeed. */
    async syncNow() {
      const res = await runLumaro(desktop, ['--sync-now']);
      if (res.code !== 0) {
        const end = res.timedOut ? 'timed out' : `ended ${res.code ?? res.signal}`;
        throw new Error(`${name}: --sync-now ${end}: ${res.stderr.trim() || res.stdout.trim()}`);
      }
      return res;
    },

    /** `lumaro --sync-setup`, with the password on standard input. */
    setup: (address, { user = CALDAV_USER, password = CALDAV_PASSWORD, list } = {}) =>
      runLumaro(desktop, ['--sync-setup', address, '--user', user, ...(list === undefined ? [] : ['--list', list])],
        { input: `${password}\n` }),

    /** A bridge call that must succeed; answers its value. */
    async call(cmd, args = {}) {
      const answer = await peer.session.invoke(cmd, args);
      if (!answer.ok) throw new Error(`${name}: ${cmd}: ${answer.error}`);
      return answer.value;
    },

    /** The sync account file, parsed; null when there is none. */
    syncConfig() {
      return existsSync(peer.syncFile) ? JSON.parse(readFileSync(peer.syncFile, 'utf8')) : null;
    },
    syncFileMode: () => statSync(peer.syncFile).mode & 0o777,

    /** Every task as stored, by id: [{id, title, date, completed, orderIndex}]. */
    tasks: () => sql('SELECT id, title, date, completed, orderIndex FROM tasks ORDER BY id'),
    sql,

    // Local changes, with the statements the page's task store sends, through the bridge.
    async add(title, day) {
      const id = randomUUID();
      await peer.call('db_execute', {
        db: DB,
        query: 'INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) ' +
          'SELECT ?, ?, ?, 0, ?, COALESCE(MAX(orderIndex), 0) + 1, ? FROM tasks WHERE date IS ?',
        values: [id, title, day, Date.now(), day, day],
      });
      return id;
    },
    /** Several tasks added in one batch; answers their ids. */
    async addMany(titles, day) {
      const ids = titles.map(() => randomUUID());
      await peer.call('db_batch', {
        db: DB,
        statements: titles.map((title, i) => ({
          query: 'INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) ' +
            'SELECT ?, ?, ?, 0, ?, COALESCE(MAX(orderIndex), 0) + 1, ? FROM tasks WHERE date IS ?',
          values: [ids[i], title, day, Date.now(), day, day],
        })),
      });
      return ids;
    },
    rename: (id, title) =>
      peer.call('db_execute', { db: DB, query: 'UPDATE tasks SET title = ? WHERE id = ?', values: [title, id] }),
    complete: (id, done = true) =>
      peer.call('db_execute', { db: DB, query: 'UPDATE tasks SET completed = ? WHERE id = ?', values: [done ? 1 : 0, id] }),
    remove: (id) => peer.call('db_execute', { db: DB, query: 'DELETE FROM tasks WHERE id = ?', values: [id] }),
    moveToDay: (id, day) => peer.call('db_execute', {
      db: DB,
      query: 'UPDATE tasks SET date = ?, orderIndex = (SELECT COALESCE(MAX(orderIndex), 0) + 1 FROM tasks WHERE date = ?), ' +
        'originalDate = ? WHERE id = ?',
      values: [day, day, day, id],
    }),
    /** Order indexes 1, 2, 3 ... in the order of `ids`, as a reorder in the page writes them. */
    renumber: (ids) => peer.call('db_batch', {
      db: DB,
      statements: ids.map((id, i) => ({ query: 'UPDATE tasks SET orderIndex = ? WHERE id = ?', values: [i + 1, id] })),
    }),

    async stop() {
      if (peer.session) await peer.quit().catch(() => {});
      await peer.keyring?.stop();
      await desktop.stop();
    },
  };
  try {
    if (keyring) peer.keyring = await startKeyring(desktop);
    if (running) await peer.start();
  } catch (err) {
    await peer.stop();
    throw err;
  }
  return peer;
}

/**
 * Writes tasks straight into the peer's database, with the page's schema, for a peer whose
 * program has not run yet. Rows: {id, title, date, completed}.
 */
export function seedPlan(peer, rows) {
  mkdirSync(peer.configDir, { recursive: true, mode: 0o700 });
  const literal = (v) => (v === null || v === undefined ? 'NULL' : typeof v === 'string' ? `'${v.replace(/'/g, "''")}'` : v);
  const values = rows.map((r) =>
    `(${[r.id, r.title, r.date, r.completed ? 1 : 0, r.createdAt ?? 1, r.orderIndex ?? 1, r.date].map(literal).join(', ')})`);
  return run('sqlite3', [peer.dbFile,
    'CREATE TABLE IF NOT EXISTS tasks (id TEXT PRIMARY KEY, title TEXT NOT NULL, date INTEGER, ' +
    'completed INTEGER NOT NULL DEFAULT 0, createdAt INTEGER NOT NULL, orderIndex REAL NOT NULL, originalDate INTEGER); ' +
    'CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL); ' +
    (values.length ? `INSERT INTO tasks (id, title, date, completed, createdAt, orderIndex, originalDate) VALUES ${values.join(', ')};` : '')]);
}
