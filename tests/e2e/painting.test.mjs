// How the panel is painted where the only GL is a software rasterizer, as under Xvfb: without
// GL compositing, with the panel opaque and the window as translucent as the panel would be.
// Painted that way the engine blends every repaint over the last; an opaque panel must keep the
// pixels the same however often a region repaints.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';
import { findWindows, launch, sleep, startDesktop, waitFor, x } from './harness.mjs';
import { startSession } from './webdriver.mjs';

describe('the rendering choice', () => {
  for (const [forced, acceleration] of [[undefined, 'never'], ['default', 'default'], ['never', 'never']]) {
    test(`LUMARO_ACCELERATION=${forced ?? '(unset)'} paints with acceleration "${acceleration}"`, async () => {
      const desktop = await startDesktop();
      const env = { LUMARO_AUTOMATION: '1', ...(forced ? { LUMARO_ACCELERATION: forced } : {}) };
      const session = await startSession(desktop, { env });
      try {
        await waitFor('the page', () => session.execute('return !!document.getElementById("fab")'));
        const answer = await session.executeAsync(`const done = arguments[0];
          window.webkit.messageHandlers.lumaro.postMessage({cmd: 'get_rendering_cmd', args: {}})
            .then((text) => done(JSON.parse(text)));`);
        assert.equal(answer.acceleration, acceleration, JSON.stringify(answer));
        assert.equal(answer.opaquePanel, acceleration === 'never');
        // Xvfb has no GPU: the probe finds Mesa's rasterizer unless it was not asked.
        if (!forced) assert.match(answer.renderer, /llvmpipe|softpipe|swrast/i, JSON.stringify(answer));
        assert.equal(await session.execute("return document.documentElement.classList.contains('opaque-panel')"),
          acceleration === 'never');
      } finally {
        await session.quit();
        await desktop.stop();
      }
    });
  }
});

describe('the panel over a pattern, under a compositor', () => {
  let desktop, pattern;
  const shots = [];

  before(async () => {
    desktop = await startDesktop({ compositor: true });
    const file = path.join(desktop.root, 'pattern.png');
    execFileSync('convert', ['-size', '64x64', 'xc:white', '-fill', 'black', '-draw', 'rectangle 0,0 31,31',
      '-draw', 'rectangle 32,32 63,63', '-write', 'mpr:tile', '+delete', '-size', '1920x1080', 'tile:mpr:tile', file]);
    pattern = spawn('display', ['-geometry', '+0+0', file], { env: desktop.env, stdio: 'ignore' });
    await waitFor('the pattern', () => findWindows(desktop, 'ImageMagick: pattern.png', { visible: true })
      .then((ids) => ids.length > 0));
  });

  after(async () => {
    pattern?.kill();
    await desktop?.stop();
  });

  /** Mean and standard deviation (0–255) of a part of the panel, as the screen shows it. */
  const measure = (crop) => {
    const [mean, sd] = execFileSync('sh', ['-c', `import -window root -crop ${crop} +repage png:- | ` +
      "convert - -colorspace gray -format '%[fx:mean*255] %[fx:standard_deviation*255]' info:"],
    { env: desktop.env }).toString().split(' ').map(Number);
    shots.push({ crop, mean, sd });
    return { mean, sd };
  };

  for (const forced of [undefined, 'default']) {
    test(`LUMARO_ACCELERATION=${forced ?? '(unset)'}: see-through, and unchanged after 30 repaints`, async () => {
      const app = launch(desktop, { env: forced ? { LUMARO_ACCELERATION: forced } : {} });
      try {
        const [id] = await waitFor('the panel', () => findWindows(desktop, 'Lumaro', { visible: true })
          .then((ids) => ids.length && ids), 20000);
        await waitFor('the page', async () => (await x(desktop, 'xdotool', 'getwindowgeometry', id)).includes('1424,40'));
        await sleep(1500);
        // An empty stretch of the panel: the pattern shows through, dimmed.
        const empty = measure('400x200+1464+500');
        assert.ok(empty.sd > 8 && empty.sd < 40, `the pattern behind the panel, dimmed: ${JSON.stringify(empty)}`);
        await x(desktop, 'xdotool', 'mousemove', '1866', '722', 'click', '1'); // the round + button
        await sleep(1000);
        const row = '400x40+1464+160';
        const first = measure(row);
        for (let i = 0; i < 30; i++) {
          await x(desktop, 'xdotool', 'type', 'a');
          await sleep(30);
          await x(desktop, 'xdotool', 'key', 'BackSpace');
          await sleep(30);
        }
        await sleep(1000);
        const last = measure(row);
        assert.ok(Math.abs(last.mean - first.mean) <= 1,
          `the input row after 30 repaints: ${JSON.stringify(first)} then ${JSON.stringify(last)}`);
      } finally {
        await app.stop();
      }
    });
  }
});
