// How the program starts when its surroundings are missing or odd.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { LUMARO_BIN, findWindows, launch, sleep, startDesktop, waitFor } from './harness.mjs';

describe('start-up', () => {
  let desktop;
  before(async () => (desktop = await startDesktop()));
  after(async () => desktop?.stop());

  test('without a display: one message on standard error, then abort', async () => {
    const env = { ...desktop.env };
    delete env.DISPLAY;
    // No core file for an expected abort.
    const child = spawn('sh', ['-c', 'ulimit -c 0; exec "$0"', LUMARO_BIN], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (c) => (stderr += c));
    const [, signal] = await new Promise((resolve) => child.on('exit', (...r) => resolve(r)));
    assert.equal(signal, 'SIGABRT');
    const lines = stderr.trim().split('\n');
    assert.equal(lines.length, 1, stderr);
    assert.match(lines[0], /GTK back end could not be initialised/);
  });

  test('the first start, with no configuration folder yet, makes the plan and says nothing', async () => {
    const plan = path.join(desktop.config, 'app.lumaro.desktop', 'orvanel.db');
    assert.equal(existsSync(plan), false);
    const run = launch(desktop);
    try {
      await waitFor('the plan', () => existsSync(plan));
      await waitFor('the window', async () => (await findWindows(desktop, 'Lumaro', { visible: true })).length === 1);
      await sleep(2000); // the checks that follow the page's first writes
      assert.equal(run.stderr, '');
    } finally {
      await run.stop();
    }
  });

  test('without any session bus: runs on its own, and a later start does too', async () => {
    const noBus = { env: { DBUS_SESSION_BUS_ADDRESS: '' } };
    const first = launch(desktop, noBus);
    const second = launch(desktop, noBus);
    try {
      await waitFor('two independent windows', async () =>
        (await findWindows(desktop, 'Lumaro', { visible: true })).length === 2);
      assert.equal(first.child.exitCode, null, first.stderr);
      assert.equal(second.child.exitCode, null, second.stderr);
    } finally {
      await first.stop();
      await second.stop();
    }
  });
});
