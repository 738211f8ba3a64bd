// The main screen's frame, and the colour scheme it takes from the desktop.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { after, env, restartApp, screenshots, useWindow } from '../support/app.mjs';
import { mainScreen } from '../support/screen.mjs';

const session = useWindow();
const config = mkdtempSync(join(env.tmpdir, 'desktop-config-'));
after(() => rmSync(config, { recursive: true, force: true }));

// What the page's own colours say about the scheme it is drawn in.
const pageColours = (page) =>
  page.evaluate(() => ({
    background: getComputedStyle(document.documentElement).backgroundColor,
    text: getComputedStyle(document.documentElement).color,
  }));

const LIGHT = { background: 'rgb(246, 246, 246)', text: 'rgb(15, 15, 15)' };
const DARK = { background: 'rgb(47, 47, 47)', text: 'rgb(246, 246, 246)' };

test('the main screen shows its header and footer', async () => {
  const { page } = session;
  await mainScreen(page);
  const header = page.locator('header');
  assert.deepEqual(await header.getByRole('button').evaluateAll((buttons) => buttons.map((b) => b.title)), [
    'History',
    'Settings',
  ]);
  await page.locator('footer').getByText('Audio is processed via Zelmar Cloud and is not stored on any server.').waitFor();
  await screenshots(page, 'main-screen');
});

const desktops = [
  ['a GTK settings file naming a dark theme', 'Adwaita-dark', DARK],
  ['a GTK settings file naming a light theme', 'Adwaita', LIGHT],
];

for (const [what, theme, expected] of desktops) {
  test(`the page follows the desktop: ${what}`, async () => {
    mkdirSync(join(config, 'gtk-3.0'), { recursive: true });
    writeFileSync(join(config, 'gtk-3.0', 'settings.ini'), `[Settings]\ngtk-theme-name=${theme}\n`);
    await restartApp(session, { extraEnv: { XDG_CONFIG_HOME: config } });
    await mainScreen(session.page);
    assert.deepEqual(await pageColours(session.page), expected);
  });
}

test('without any preference the page is light', async () => {
  await restartApp(session);
  await mainScreen(session.page);
  assert.deepEqual(await pageColours(session.page), LIGHT);
});
