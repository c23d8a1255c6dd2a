// Many starts at once against a running instance: each hands over and exits 0, the running
// window is shown each time, and there is only ever one instance. LUMARO_RACE=<starts>x<rounds>
// sets the load (make stress runs 50x20).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readlinkSync } from 'node:fs';
import { LUMARO_BIN, findWindows, launch, mapState, processEnvironment, startDesktop, waitFor, x } from './harness.mjs';

const [STARTS, ROUNDS] = (process.env.LUMARO_RACE ?? '12x3').split('x').map(Number);

/** Running instances of the program on this display. */
function instances(display) {
  return readdirSync('/proc').filter((name) => /^\d+$/.test(name)).filter((pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`) === LUMARO_BIN && processEnvironment(Number(pid)).DISPLAY === display;
    } catch {
      return false;
    }
  });
}

test(`${STARTS} starts at once, ${ROUNDS} times: one instance, every start exits 0, the window shows`, async (t) => {
  const desktop = await startDesktop();
  const first = launch(desktop);
  try {
    const id = await waitFor('the window', () => findWindows(desktop, 'Lumaro', { visible: true }).then((w) => w[0]));
    let slowest = 0;
    for (let round = 0; round < ROUNDS; round++) {
      await x(desktop, 'xdotool', 'windowactivate', '--sync', id, 'key', '--clearmodifiers', 'alt+F4');
      await waitFor('the window to hide', async () => (await mapState(desktop, id)) === 'IsUnMapped');

      const t0 = performance.now();
      const starts = Array.from({ length: STARTS }, () => launch(desktop));
      const ends = await Promise.all(starts.map((s) => s.exited.then((end) => ({ ...end, ms: performance.now() - t0 }))));
      slowest = Math.max(slowest, ...ends.map((e) => e.ms));
      ends.forEach((end, i) => assert.deepEqual([end.code, end.signal], [0, null], `round ${round}, start ${i}: ${starts[i].stderr}`));

      await waitFor('the window to be shown', async () => (await mapState(desktop, id)) === 'IsViewable');
      assert.deepEqual(instances(desktop.display), [String(first.child.pid)], `round ${round}: one instance`);
      assert.equal(first.child.exitCode, null, 'the running instance lives on');
    }
    t.diagnostic(`slowest start to exit: ${Math.round(slowest)} ms`);
  } finally {
    await first.stop();
    await desktop.stop();
  }
});
