// Runs the real program on a private desktop: its own Xvfb display, openbox, session bus,
// HOME and XDG_CONFIG_HOME, all torn down afterwards. Never touches the user's session.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { isDeepStrictEqual, promisify } from 'node:util';
// webdriver.mjs imports this module too; neither uses the other's exports while loading.

const run = promisify(execFile);

export const LUMARO_BIN = process.env.LUMARO_BIN ?? path.resolve('build/lumaro');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Polls `probe` until it returns a truthy value; fails with `what` after `timeoutMs`. */
export async function waitFor(what, probe, timeoutMs = 15000, intervalMs = 100) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(intervalMs);
  }
}

/** Polls `probe` until its value deep-equals `expected`; the failure shows the last value. */
export async function waitForEqual(what, probe, expected, timeoutMs = 15000) {
  let last;
  try {
    await waitFor(what, async () => {
      last = await probe();
      return isDeepStrictEqual(last, expected);
    }, timeoutMs);
  } catch {
    throw new Error(`timed out waiting for ${what}: ${JSON.stringify(last)} is not ${JSON.stringify(expected)}`);
  }
}

/** Reads the first line a child prints on the given stream. */
function firstLine(stream) {
  return new Promise((resolve, reject) => {
    let buf = '';
    stream.setEncoding('utf8');
    stream.on('data', (chunk) => {
      buf += chunk;
      const nl = buf.indexOf('\n');
      if (nl >= 0) resolve(buf.slice(0, nl).trim());
    });
    stream.on('end', () => reject(new Error(`stream ended before a line: ${buf}`)));
  });
}

/**
 * Starts Xvfb (1920x1080x24, display picked by the server itself), a private session bus and
 * openbox. Returns the environment for programs on that desktop and a `stop` function. The bus
 * runs in the desktop's environment too, so that a program it starts for a name (from a D-Bus
 * service file) lands on this desktop; `dataDirs` go first in its XDG_DATA_DIRS, where it looks
 * for service files.
 */
export async function startDesktop({ compositor = false, dataDirs = [] } = {}) {
  const root = mkdtempSync(path.join(tmpdir(), 'lumaro-e2e-'));
  const home = path.join(root, 'home');
  const config = path.join(root, 'config');
  mkdirSync(home);
  mkdirSync(config);
  const children = [];
  const track = (child) => (children.push(child), child);

  let display;
  let env;
  // Whatever was started goes again when the desktop cannot be brought up.
  try {
    const xvfb = track(
      spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
        stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
      }),
    );
    display = ':' + (await firstLine(xvfb.stdio[3]));

    env = { ...process.env };
    for (const name of ['GDK_BACKEND', 'WAYLAND_DISPLAY', 'LUMARO_AUTOMATION', 'XDG_RUNTIME_DIR',
      'DBUS_SESSION_BUS_ADDRESS']) {
      delete env[name];
    }
    Object.assign(env, { DISPLAY: display, HOME: home, XDG_CONFIG_HOME: config, NO_AT_BRIDGE: '1' });
    const busEnv = { ...env };
    if (dataDirs.length > 0) {
      busEnv.XDG_DATA_DIRS = [...dataDirs, env.XDG_DATA_DIRS || '/usr/local/share:/usr/share'].join(':');
    }
    const bus = track(
      spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
        env: busEnv,
        stdio: ['ignore', 'pipe', 'ignore'],
      }),
    );
    env.DBUS_SESSION_BUS_ADDRESS = await firstLine(bus.stdout);

    await startWindowManager(env, track);
    if (compositor) track(spawn('xcompmgr', ['-n'], { env, stdio: 'ignore' }));
  } catch (err) {
    for (const child of children.reverse()) child.kill('SIGKILL');
    rmSync(root, { recursive: true, force: true });
    throw err;
  }

  return {
    env,
    display,
    home,
    config,
    root,
    async stop() {
      // Anything still running on this desktop, such as a program WebDriver started, goes too.
      for (const pid of pidsWithEnvironment('DISPLAY', display)) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // already gone
        }
      }
      for (const child of children.reverse()) child.kill('SIGTERM');
      await sleep(200);
      rmSync(root, { recursive: true, force: true });
    },
  };
}

/**
 * Starts openbox and waits until it has taken the screen. Once in a while it does not come up
 * on a machine under load; it is then started afresh, and what it printed goes into the error.
 */
async function startWindowManager(env, track) {
  let printed = '';
  for (let attempt = 1; ; attempt++) {
    const wm = track(spawn('openbox', ['--sm-disable'], { env, stdio: ['ignore', 'ignore', 'pipe'] }));
    wm.stderr.setEncoding('utf8');
    wm.stderr.on('data', (chunk) => (printed += chunk));
    let ended = null;
    wm.on('exit', (code, signal) => (ended = { code, signal }));
    try {
      await waitFor('the window manager', async () => {
        if (ended) throw new Error(`openbox ended (${JSON.stringify(ended)})`);
        const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env });
        return /window id/.test(stdout);
      }, 20000);
      return;
    } catch (err) {
      wm.kill('SIGKILL');
      if (attempt >= 2) throw new Error(`${err.message}; openbox printed: ${printed.trim() || 'nothing'}`);
    }
  }
}

/** Starts the program on the desktop. The result's `exited` settles with the exit code. */
export function launch(desktop, { args = [], env = {}, binary = LUMARO_BIN } = {}) {
  const child = spawn(binary, args, {
    env: { ...desktop.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  let stdout = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => (stderr += chunk));
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => (stdout += chunk));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    child,
    exited,
    get stderr() {
      return stderr;
    },
    get stdout() {
      return stdout;
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

/** Runs an X tool on the desktop and returns its standard output. */
export async function x(desktop, tool, ...args) {
  const { stdout } = await run(tool, args, { env: desktop.env });
  return stdout;
}

/** Ids of the top-level windows titled exactly `title`; only mapped ones with `visible`. */
export async function findWindows(desktop, title, { visible = false } = {}) {
  const args = ['search', ...(visible ? ['--onlyvisible'] : []), '--name', `^${title}$`];
  try {
    return (await x(desktop, 'xdotool', ...args)).split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

/** Presses the primary button at `from`, moves through `path` and lets go, as a user's drag. */
export async function dragPointer(desktop, from, path) {
  await x(desktop, 'xdotool', 'mousemove', String(from[0]), String(from[1]), 'mousedown', '1');
  await sleep(300);
  for (const [px, py] of path) {
    await x(desktop, 'xdotool', 'mousemove', String(px), String(py));
    await sleep(100);
  }
  await x(desktop, 'xdotool', 'mouseup', '1');
}

export async function mapState(desktop, id) {
  return /Map State: (\w+)/.exec(await x(desktop, 'xwininfo', '-id', id))[1];
}

export async function geometry(desktop, id) {
  const info = await x(desktop, 'xwininfo', '-id', id);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
  return {
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
  };
}

/** The window-manager properties that matter for a floating panel. */
export async function wmProperties(desktop, id) {
  const out = await x(desktop, 'xprop', '-id', id, '_NET_WM_STATE', '_NET_WM_WINDOW_TYPE',
    '_NET_WM_DESKTOP');
  const atoms = (name) => (new RegExp(`${name}\\(ATOM\\) = (.*)`).exec(out)?.[1] ?? '').split(/,\s*/);
  const desktopNo = /_NET_WM_DESKTOP\(CARDINAL\) = (\d+)/.exec(out)?.[1];
  return {
    state: atoms('_NET_WM_STATE'),
    type: atoms('_NET_WM_WINDOW_TYPE'),
    desktop: desktopNo === undefined ? undefined : Number(desktopNo),
  };
}

/** Process ids whose parent is `pid`. */
export function childPids(pid) {
  return readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .filter((name) => {
      try {
        const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
        return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid;
      } catch {
        return false;
      }
    })
    .map(Number);
}

function pidsWithEnvironment(name, value) {
  return readdirSync('/proc')
    .filter((entry) => /^\d+$/.test(entry) && Number(entry) !== process.pid)
    .filter((entry) => {
      try {
        return processEnvironment(Number(entry))[name] === value;
      } catch {
        return false;
      }
    })
    .map(Number);
}

export function processEnvironment(pid) {
  return Object.fromEntries(
    readFileSync(`/proc/${pid}/environ`, 'utf8')
      .split('\0')
      .filter(Boolean)
      .map((entry) => [entry.slice(0, entry.indexOf('=')), entry.slice(entry.indexOf('=') + 1)]),
  );
}

export function processCommand(pid) {
  return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
}

/** True once the process has ended (a zombie counts as ended). */
export function processEnded(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1][0] === 'Z';
  } catch {
    return true;
  }
}
