// The app as the Debian package installs it, unpacked into a throwaway root and started by the
// desktop entry's Exec line (scripts/test-package.sh): the window it opens belongs to its entry
// and its icon, and it converts audio with the distribution's ffmpeg, as none is installed
// beside it.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { existsSync, readdirSync, readFileSync, readlinkSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';
import { inflateSync } from 'node:zlib';

import { after, env, restartApp, runningPid, screenshots, useWindow } from '../support/app.mjs';
import { dialogWindow } from '../support/desktop.mjs';
import { mainScreen } from '../support/screen.mjs';

const run = promisify(execFile);

const ID = 'com.morvalintex.zelmar-zevuruvov';
const packageRoot = process.env.ZELMAR_PACKAGE_ROOT;
if (!packageRoot) throw new Error('ZELMAR_PACKAGE_ROOT is not set; run scripts/test-package.sh');
const installed = (path) => join(packageRoot, path);

// The desktop entry's keys of its [Desktop Entry] group.
function desktopEntry() {
  const text = readFileSync(installed(`usr/share/applications/${ID}.desktop`), 'utf8');
  const group = text.split(/^\[/m).find((g) => g.startsWith('Desktop Entry]'));
  return Object.fromEntries(
    group
      .split('\n')
      .slice(1)
      .filter((line) => line.includes('=') && !line.startsWith('#'))
      .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]),
  );
}

// An 8-bit RGBA PNG as {width, height, rgba}.
function readPng(path) {
  const bytes = readFileSync(path);
  let at = 8;
  let header;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') header = body;
    if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const width = header.readUInt32BE(0);
  const height = header.readUInt32BE(4);
  assert.deepEqual([header[8], header[9]], [8, 6], `${path} is no 8-bit RGBA image`);
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * 4;
  const rgba = Buffer.alloc(height * stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const a = x >= 4 ? rgba[y * stride + x - 4] : 0;
      const b = y > 0 ? rgba[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y > 0 ? rgba[(y - 1) * stride + x - 4] : 0;
      const p = a + b - c;
      const paeth =
        Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      const predictor = [0, a, b, (a + b) >> 1, paeth][filter];
      rgba[y * stride + x] = (line[x] + predictor) & 0xff;
    }
  }
  return { width, height, rgba };
}

// The icons that the window shows the window manager (_NET_WM_ICON), as {width, height, rgba}.
async function windowIcons(id) {
  const { stdout } = await run('xprop', ['-id', id, '-notype', '32c', '_NET_WM_ICON']);
  const values = stdout
    .slice(stdout.indexOf('=') + 1)
    .split(',')
    .map((v) => Number(v.trim()));
  const icons = [];
  for (let at = 0; at < values.length; ) {
    const [width, height] = values.slice(at, at + 2);
    const rgba = Buffer.alloc(width * height * 4);
    values.slice(at + 2, at + 2 + width * height).forEach((argb, i) => {
      rgba.writeUInt8((argb >>> 16) & 0xff, i * 4);
      rgba.writeUInt8((argb >>> 8) & 0xff, i * 4 + 1);
      rgba.writeUInt8(argb & 0xff, i * 4 + 2);
      rgba.writeUInt8(argb >>> 24, i * 4 + 3);
    });
    icons.push({ width, height, rgba });
    at += 2 + width * height;
  }
  return icons;
}

// Colours as they are seen on screen (premultiplied by their alpha), so that a pixel of the
// icon's soft edge compares equal after the toolkit's own round trip through premultiplied form.
function premultiplied(rgba) {
  const out = [];
  for (let i = 0; i < rgba.length; i += 4) {
    const alpha = rgba[i + 3];
    out.push(...[0, 1, 2].map((c) => Math.round((rgba[i + c] * alpha) / 255)), alpha);
  }
  return out;
}

const session = useWindow();
const made = [];
after(() => made.forEach((path) => rmSync(path, { force: true })));

test('the desktop entry starts the installed executable, which reaches the main screen', async () => {
  await mainScreen(session.page);
  assert.equal(await session.page.title(), 'Zelmar Zevuruvov');
  const exec = desktopEntry().Exec.split(' ')[0];
  assert.equal(readlinkSync(`/proc/${runningPid()}/exe`), installed(exec));
  await screenshots(session.page, 'installed-main-screen');
});

test("the window belongs to its desktop entry: its class is the entry's StartupWMClass", async () => {
  const window = await dialogWindow('Zelmar Zevuruvov');
  const { stdout } = await run('xprop', ['-id', window, 'WM_CLASS']);
  const [, instance, windowClass] = stdout.match(/= "([^"]*)", "([^"]*)"/);
  assert.equal(windowClass, desktopEntry().StartupWMClass);
  assert.equal(windowClass, ID);
  assert.equal(instance, 'zelmar-zevuruvov');
  assert.equal(desktopEntry().Icon, ID);
});

test("the window's icon is the installed 32-pixel theme icon", async () => {
  const window = await dialogWindow('Zelmar Zevuruvov');
  const shown = (await windowIcons(window)).find((icon) => icon.width === 32);
  assert.ok(shown, 'the window shows no 32 × 32 icon');
  const file = readPng(installed(`usr/share/icons/hicolor/32x32/apps/${ID}.png`));
  assert.deepEqual([file.width, file.height], [32, 32]);
  const expected = premultiplied(file.rgba);
  const actual = premultiplied(shown.rgba);
  const off = actual.map((v, i) => Math.abs(v - expected[i])).filter((d) => d > 1);
  assert.equal(off.length, 0, `${off.length} colour values differ by more than 1`);
});

test('every installed theme icon is drawn at the size its folder names', () => {
  for (const size of [16, 24, 32, 48, 64, 128, 256]) {
    const { width, height, rgba } = readPng(installed(`usr/share/icons/hicolor/${size}x${size}/apps/${ID}.png`));
    assert.deepEqual([width, height], [size, size]);
    // Opaque blue in the middle of the left edge, a transparent corner.
    const edge = ((size >> 1) * size + 1) * 4;
    assert.deepEqual([...rgba.subarray(edge, edge + 4)], [37, 99, 235, 255], `${size}: left edge`);
    assert.equal(rgba[3], 0, `${size}: corner`);
  }
});

test("the installed app measures a recording with the distribution's ffmpeg", async () => {
  assert.equal(existsSync(installed('usr/bin/ffmpeg')), false, 'the package ships an ffmpeg of its own');
  const path = join(env.tmpdir, `zelmar_zevuruvov_${randomUUID()}.webm`);
  made.push(path);
  // The only recording left: every start keeps each recent one, and the banner would say how many
  // more wait.
  await restartApp(session, {
    crash: true,
    beforeStart: () => {
      for (const name of readdirSync(env.tmpdir).filter((n) => n.startsWith('zelmar_zevuruvov_')))
        rmSync(join(env.tmpdir, name), { force: true });
      execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'anullsrc=r=48000:cl=mono', '-t', '95', '-c:a', 'libopus', '-b:a', '16k', path]);
    },
  });
  await mainScreen(session.page);
  const banner = session.page.getByRole('region', { name: 'Recording found from an interrupted session' });
  // The length comes from ffmpeg's reading of the file.
  await banner
    .getByText('The app closed unexpectedly just now. Your 1½-minute recording was kept safe.', { exact: true })
    .waitFor();
});
