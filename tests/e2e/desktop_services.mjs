// Starts the stand-ins of desktop_services.py on a test desktop: a tray's StatusNotifierWatcher,
// a desktop portal, or another client's key grab.
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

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
