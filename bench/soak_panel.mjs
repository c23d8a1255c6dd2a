// The soaked panel, driven as a person drives it: key presses and clicks through the X server
// (xdotool, XTest), Chinese text through the clipboard (xclip, then Ctrl+V), since xdotool can
// type only what the keyboard map holds. Nothing here reads the page: what an action did is read
// from the plan's file or the screen. The only automation is `calibrate`, in a program of its
// own on a desktop of its own, before the soak, as the benchmarks calibrate their clicks.
import { execFile, spawn } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import { findWindows, geometry, sleep, startDesktop, waitFor, x } from '../tests/e2e/harness.mjs';
import { startSession } from '../tests/e2e/webdriver.mjs';

const run = promisify(execFile);

/**
 * Where × (hide) lies in the panel, relative to its window, read once from a program under
 * WebDriver on a desktop of its own: the one control the soak clicks.
 */
export async function calibrate(binary) {
  const desktop = await startDesktop();
  const session = await startSession(desktop, { binary });
  try {
    await waitFor('the page', () => session.execute('return !!document.getElementById("fab")'));
    const centre = (selector) => session.execute(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]`, [selector]);
    return { hide: await centre('[data-hide]') };
  } finally {
    await session.quit();
    await desktop.stop();
  }
}

/**
 * The panel of the program on `desktop`, whose window is titled Lumaro; `xprobe` is the X probe's
 * path.
 */
export function panel(desktop, xprobe) {
  let windowId = null;
  const probe = async (...args) => {
    const { stdout } = await run(xprobe, args, { env: desktop.env });
    return Object.fromEntries(stdout.trim().split('\n').map((line) => line.split(' ')).map(([k, v]) => [k, Number(v)]));
  };
  const p = {
    get windowId() {
      return windowId;
    },
    /** Waits for the panel's window to be shown, and notes its id. */
    async findWindow(timeoutMs = 15000) {
      windowId = await waitFor('the panel shown', async () => (await findWindows(desktop, 'Lumaro', { visible: true }))[0],
        timeoutMs);
      return windowId;
    },
    visible: async () => (await findWindows(desktop, 'Lumaro', { visible: true })).length > 0,
    /** Whether the panel's window has the keyboard focus. */
    async focused() {
      try {
        return (await x(desktop, 'xdotool', 'getactivewindow')).trim() === String(windowId);
      } catch {
        return false;
      }
    },
    activate: () => x(desktop, 'xdotool', 'windowactivate', '--sync', String(windowId)),
    /** Presses keys (xdotool's names: ctrl+z, Return, space) in the focused window. */
    async key(...keys) {
      await x(desktop, 'xdotool', 'key', '--delay', '60', ...keys);
    },
    /** Types plain ASCII, as a keyboard does. */
    async type(text) {
      await x(desktop, 'xdotool', 'type', '--delay', '40', text);
    },
    /** Puts `text` on the clipboard and pastes it with Ctrl+V into the focused field. */
    async paste(text) {
      await new Promise((resolve, reject) => {
        // xclip stays behind to serve the clipboard until another owner takes it.
        const clip = spawn('xclip', ['-selection', 'clipboard', '-i'], { env: desktop.env, stdio: ['pipe', 'ignore', 'pipe'] });
        let printed = '';
        clip.stderr.on('data', (chunk) => (printed += chunk));
        clip.on('error', reject);
        clip.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`xclip ended ${code}: ${printed}`))));
        clip.stdin.end(text);
      });
      await p.key('ctrl+v');
    },
    /** Clicks a control where `calibrate` found it, then moves the pointer off the panel, so that no hover paints. */
    async click(spot) {
      const at = await geometry(desktop, String(windowId));
      await x(desktop, 'xdotool', 'mousemove', String(at.x + spot[0]), String(at.y + spot[1]), 'click', '1');
      await x(desktop, 'xdotool', 'mousemove', '5', '5');
    },
    /** A screenshot of the panel's window into `file` (PNG), to see what a problem looked like. */
    screenshot: (file) => x(desktop, 'import', '-window', String(windowId), file),
    /** The same as PNG bytes, to keep until it is known whether they are wanted. */
    screenshotData: () => new Promise((resolve) => execFile('import', ['-window', String(windowId), 'png:-'],
      { env: desktop.env, encoding: 'buffer', maxBuffer: 64 << 20 }, (err, stdout) => resolve(err ? null : stdout))),
    /** Waits until the window has not changed for `quietMs` (10 s at most). */
    settle: (quietMs = 250) => probe('settle', String(windowId), String(quietMs)).then((r) => r.settled),
    /** A hash of the window's pixels. */
    hash: () => probe('hash', String(windowId)).then((r) => r.hash),
    /**
     * Key-to-paint, `count` times: from an "a" sent through XTest to the window's next damage
     * (XDamage), in ms; -1 for a key that painted nothing within a second. The focus must be in
     * a text field.
     */
    async keyToPaint(count) {
      const { stdout } = await run(xprobe, ['keys', String(windowId), String(count), 'a'], { env: desktop.env });
      return stdout.trim().split('\n').map((line) => Number(line.split(' ')[1]));
    },
  };
  return p;
}

/** The X probe built beside the program. */
export const xprobePath = (build) => path.join(build, 'xprobe');
