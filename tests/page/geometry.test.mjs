// Window placement and geometry memory against a fake window and fake monitors.
import { beforeEach, describe, mock, test } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeHost } from './fake_host.mjs';

const host = installFakeHost();
const store = await import('../../page/src/store.js');
const geometry = await import('../../page/src/geometry.js');

const monitor = (x, y, width, height, scaleFactor = 1) => ({
  name: 'screen', position: { x, y }, size: { width, height }, scaleFactor,
  workArea: { position: { x, y }, size: { width, height } },
});

/** A window that moves and resizes at once, on a configurable set of monitors. */
let screen;
function fakeScreen({ primary, current = primary, scale = 1, position = { x: 0, y: 0 } } = {}) {
  screen = { primary, current, scale, position: { ...position }, size: { width: 480 * scale, height: 720 * scale } };
  const toPhysical = (value) => (value.Physical ? value.Physical : Object.fromEntries(
    Object.entries(value.Logical).map(([k, v]) => [k, Math.round(v * screen.scale)])));
  Object.assign(host.handlers, {
    monitor_get_primary: () => screen.primary ?? null,
    monitor_get_current: () => screen.current ?? null,
    window_get_scale_factor: () => screen.scale,
    window_get_position: () => ({ ...screen.position }),
    window_get_size: () => ({ ...screen.size }),
    window_set_size: ({ value }) => { screen.size = toPhysical(value); return null; },
    window_set_position: ({ value }) => { screen.position = toPhysical(value); return null; },
    event_listen: () => 1,
  });
}

const windowCalls = () => host.calls.filter((c) => c.cmd.startsWith('window_set'))
  .map((c) => `${c.cmd} ${JSON.stringify(c.args.value)}`);

beforeEach(async () => {
  await store.openDatabase();
  host.loadScript('DELETE FROM settings');
  host.calls.length = 0;
});

describe('first start and default placement', () => {
  const cases = [
    { name: '1920x1080 at factor 1', primary: monitor(0, 0, 1920, 1080), at: { x: 1424, y: 40 } },
    { name: '3840x2160 at factor 2', primary: monitor(0, 0, 3840, 2160, 2), scale: 2, at: { x: 2848, y: 80 } },
    { name: 'a primary monitor at x = 1920', primary: monitor(1920, 0, 2560, 1440), at: { x: 1920 + 2560 - 480 - 16, y: 40 } },
    { name: 'factor 1.5 rounds half up', primary: monitor(0, 0, 2880, 1620, 1.5), at: { x: 2880 - 720 - 24, y: 60 } },
    { name: 'no primary: the current monitor', current: monitor(-1280, 0, 1280, 1024), at: { x: -496, y: 40 } },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      fakeScreen({ primary: c.primary, current: c.current ?? c.primary, scale: c.scale });
      await store.saveWindowGeometry({ x: 1, y: 2, width: 480, height: 500 });
      await geometry.placeWindow();
      assert.deepEqual(windowCalls(), [
        'window_set_size {"Logical":{"width":480,"height":720}}',
        `window_set_position {"Physical":${JSON.stringify(c.at)}}`,
      ]);
      assert.equal(await store.getSetting('window_layout_version'), '4');
      assert.equal(await store.getSetting('window_geom'), null, 'a stored geometry is dropped with the version');
    });
  }

  test('no monitor at all: only the size', async () => {
    fakeScreen({});
    await geometry.placeWindow();
    assert.deepEqual(windowCalls(), ['window_set_size {"Logical":{"width":480,"height":720}}']);
  });

  test('a stored version "3" discards the geometry once', async () => {
    fakeScreen({ primary: monitor(0, 0, 1920, 1080) });
    await store.setSetting('window_layout_version', '3');
    await store.saveWindowGeometry({ x: 10, y: 20, width: 480, height: 600 });
    await geometry.placeWindow();
    assert.equal(windowCalls().at(-1), 'window_set_position {"Physical":{"x":1424,"y":40}}');
    assert.equal(await store.getSetting('window_layout_version'), '4');
  });
});

describe('restoring a stored geometry', () => {
  beforeEach(async () => {
    await store.setSetting('window_layout_version', '4');
  });

  test('size, then position, in logical pixels', async () => {
    fakeScreen({ primary: monitor(0, 0, 3840, 2160, 2), scale: 2 });
    await store.saveWindowGeometry({ x: 500, y: 150, width: 480, height: 800 });
    await geometry.placeWindow();
    assert.deepEqual(windowCalls(), [
      'window_set_size {"Logical":{"width":480,"height":800}}',
      'window_set_position {"Logical":{"x":500,"y":150}}',
    ]);
  });

  test('without x or y only the size', async () => {
    fakeScreen({ primary: monitor(0, 0, 1920, 1080) });
    await store.setSetting('window_geom', '{"width":480,"height":640}');
    await geometry.placeWindow();
    assert.deepEqual(windowCalls(), ['window_set_size {"Logical":{"width":480,"height":640}}']);
  });

  test('a geometry that does not parse, or has no size, places by default', async () => {
    for (const stored of ['{', '{"x":1,"y":2}', '5']) {
      fakeScreen({ primary: monitor(0, 0, 1920, 1080) });
      host.calls.length = 0;
      await store.setSetting('window_geom', stored);
      await geometry.placeWindow();
      assert.equal(windowCalls().at(-1), 'window_set_position {"Physical":{"x":1424,"y":40}}', stored);
    }
  });

  test('a position on no monitor any more falls back to the default placement', async () => {
    // The window was last on a second monitor to the right, which is gone.
    fakeScreen({ primary: monitor(0, 0, 1920, 1080) });
    await store.saveWindowGeometry({ x: 2500, y: 100, width: 480, height: 720 });
    await geometry.placeWindow();
    assert.deepEqual(windowCalls(), [
      'window_set_size {"Logical":{"width":480,"height":720}}',
      'window_set_position {"Logical":{"x":2500,"y":100}}',
      'window_set_size {"Logical":{"width":480,"height":720}}',
      'window_set_position {"Physical":{"x":1424,"y":40}}',
    ]);
  });

  test('a position that still overlaps its monitor, even partly, is kept', async () => {
    fakeScreen({ primary: monitor(0, 0, 1920, 1080) });
    await store.saveWindowGeometry({ x: 1900, y: -700, width: 480, height: 720 });
    await geometry.placeWindow();
    assert.equal(windowCalls().length, 2);
  });
});

describe('remembering moves and resizes', () => {
  test('rounds physical values to logical ones, half toward +∞, in x, y, width, height order', async () => {
    fakeScreen({ primary: monitor(0, 0, 3840, 2160, 2), scale: 2, position: { x: 1001, y: -5 } });
    screen.size = { width: 960, height: 1441 };
    await geometry.saveGeometryNow();
    assert.equal(await store.getSetting('window_geom'), '{"x":501,"y":-2,"width":480,"height":721}');
    assert.deepEqual(host.calls.filter((c) => c.cmd.startsWith('window_get')).map((c) => c.cmd),
      ['window_get_position', 'window_get_size', 'window_get_scale_factor']);
  });

  test('many events lead to one save, 500 ms after the last', async () => {
    fakeScreen({ primary: monitor(0, 0, 1920, 1080), position: { x: 1000, y: 300 } });
    mock.timers.enable({ apis: ['setTimeout'] });
    try {
      for (let i = 0; i < 20; i++) {
        geometry.scheduleGeometrySave();
        mock.timers.tick(100);
      }
      assert.equal(host.calls.filter((c) => c.cmd === 'window_get_position').length, 0);
      mock.timers.tick(499);
      assert.equal(host.calls.filter((c) => c.cmd === 'window_get_position').length, 0);
      mock.timers.tick(1);
    } finally {
      mock.timers.reset();
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
    assert.equal(host.calls.filter((c) => c.cmd === 'window_get_position').length, 1);
    assert.deepEqual(await store.loadWindowGeometry(), { x: 1000, y: 300, width: 480, height: 720 });
  });
});
