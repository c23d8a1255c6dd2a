// Starts the stand-ins of desktop_services.py on a test desktop: a tray's StatusNotifierWatcher,
// a desktop portal, another client's key grab, or a notification service.
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { x } from './harness.mjs';

const SCRIPT = fileURLToPath(new URL('./desktop_services.py', import.meta.url));

/**
 * Starts `desktop_services.py ...args` and waits for its first line ("ready", "grabbed" or
 * "taken"). Debian's own Python runs it: it is the one that has the GObject bindings.
 */
export function startService(desktop, ...args) {
  const child = spawn('/usr/bin/python3', [SCRIPT, ...args], {
    env: desktop.env,
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const line = new Promise((resolve, reject) => {
    let buf = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      buf += chunk;
      if (buf.includes('\n')) resolve(buf.split('\n')[0].trim());
    });
    child.on('exit', (code) => reject(new Error(`desktop_services.py ${args.join(' ')} ended (${code}): ${buf}`)));
  });
  return {
    line,
    /** Ends the stand-in (it watches its standard input) and waits for it. */
    async stop() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    },
  };
}

/** The text of a string that gdbus printed in GVariant's text form ('…' or "…"). */
function gvariantString(printed) {
  const text = printed.trim();
  const start = text.search(/['"]/);
  const end = text.lastIndexOf(text[start]);
  return text.slice(start + 1, end).replace(/\\(.)/g, '$1');
}

/**
 * Starts the stand-in notification service (desktop_services.py notifications) and waits until
 * it owns its name. sent() answers the notifications it received, as it recorded them; invoke()
 * presses a notification's action as a desktop does (ActionInvoked, then NotificationClosed).
 */
export async function startNotifications(desktop) {
  const service = startService(desktop, 'notifications');
  await service.line;
  const call = (method, ...args) => x(desktop, 'gdbus', 'call', '--session', '--dest',
    'org.freedesktop.Notifications', '--object-path', '/org/freedesktop/Notifications', '--method',
    `org.lumaro.TestNotifications.${method}`, ...args);
  return {
    stop: () => service.stop(),
    sent: async () => JSON.parse(gvariantString(await call('Sent'))),
    invoke: (id, key) => call('Invoke', String(id), key),
  };
}
