// The built package installed for real with dpkg, the program started from /usr/bin, and the
// package removed again. It changes the machine, so it runs only as root (as CI does, on a
// machine thrown away afterwards) and only where no lumaro package is installed already.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { findWindows, launch, startDesktop, waitFor } from './harness.mjs';

const PACKAGE = process.env.LUMARO_PACKAGE;
const installed = () => spawnSync('dpkg-query', ['-W', '-f=${Status}', 'lumaro'], { encoding: 'utf8' })
  .stdout.includes('install ok installed');
const skip = process.getuid() !== 0 ? 'installing a package needs root'
  : !PACKAGE || !existsSync(PACKAGE) ? 'no package was built (the package_builds test makes it)'
    : installed() ? 'a lumaro package is installed already; it is left alone' : false;

describe('the package', { skip }, () => {
  let desktop;
  before(async () => {
    desktop = await startDesktop();
  });
  after(async () => {
    await desktop?.stop();
    if (installed()) execFileSync('dpkg', ['--purge', 'lumaro'], { stdio: 'ignore' });
  });

  test('installs with dpkg, runs from /usr/bin and removes cleanly', async () => {
    execFileSync('dpkg', ['-i', PACKAGE], { stdio: 'pipe' });
    assert.ok(installed());
    const files = execFileSync('dpkg', ['-L', 'lumaro'], { encoding: 'utf8' }).split('\n');
    for (const file of ['/usr/bin/lumaro', '/usr/share/applications/app.lumaro.desktop.desktop',
      '/usr/share/metainfo/app.lumaro.desktop.metainfo.xml', '/usr/share/dbus-1/services/app.lumaro.desktop.service',
      '/usr/share/icons/hicolor/scalable/apps/app.lumaro.desktop.svg', '/usr/share/man/man1/lumaro.1.gz',
      '/usr/share/doc/lumaro/copyright', '/usr/share/doc/lumaro/changelog.gz']) {
      assert.ok(files.includes(file), file);
    }
    assert.match(execFileSync('/usr/bin/lumaro', ['--version'], { encoding: 'utf8' }), /^lumaro \d+\.\d+\.\d+\n$/);

    const app = launch(desktop, { binary: '/usr/bin/lumaro' });
    try {
      await waitFor('the panel', async () => (await findWindows(desktop, 'Lumaro', { visible: true })).length > 0);
      assert.equal(app.child.exitCode, null, app.stderr);
    } finally {
      await app.stop();
    }

    execFileSync('dpkg', ['--purge', 'lumaro'], { stdio: 'pipe' });
    assert.equal(installed(), false);
    assert.equal(existsSync('/usr/bin/lumaro'), false);
    assert.equal(existsSync('/usr/share/applications/app.lumaro.desktop.desktop'), false);
  });
});
