// The window "main" as the user sees it: title, size, place and the page in it.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { env, facilityIn, useWindow } from '../support/app.mjs';

const session = useWindow({ withIpc: true });

// The value of a facility operation that must succeed.
const facility = async (operation, args) => {
  const answer = await facilityIn(session.page, operation, args);
  assert.equal(answer.ok, true, `${operation}: ${JSON.stringify(answer.value)}`);
  return answer.value;
};

test('the window is titled with the product name, 980 × 860 logical pixels, centred', async () => {
  assert.equal(await session.page.title(), 'Zelmar Zevuruvov');
  assert.equal(await facility('window:title'), 'Zelmar Zevuruvov');
  assert.equal(await facility('window:is_visible'), true);

  const scale = await facility('window:scale_factor');
  assert.deepEqual(await facility('window:inner_size'), {
    width: Math.round(980 * scale),
    height: Math.round(860 * scale),
  });
  const viewport = await session.page.evaluate(() => ({
    width: innerWidth,
    height: innerHeight,
    screenWidth: screen.availWidth,
    screenHeight: screen.availHeight,
  }));
  assert.deepEqual([viewport.width, viewport.height], [980, 860]);

  const position = await facility('window:inner_position');
  const centred = {
    x: Math.floor((viewport.screenWidth - 980) / 2) * scale,
    y: Math.floor((viewport.screenHeight - 860) / 2) * scale,
  };
  assert.ok(Math.abs(position.x - centred.x) <= scale, `x ${position.x}, expected ${centred.x}`);
  assert.ok(Math.abs(position.y - centred.y) <= scale, `y ${position.y}, expected ${centred.y}`);
});

test('the page renders the main screen on its own secure origin', async () => {
  await session.page.getByRole('button', { name: 'Settings' }).waitFor();
  const shown = await session.page.evaluate(() => ({
    text: document.getElementById('root')?.innerText ?? '',
    origin: location.origin,
    secure: isSecureContext,
  }));
  assert.match(shown.text, /^Zelmar Zevuruvov\n/);
  assert.equal(shown.origin, 'zelmar://localhost');
  assert.equal(shown.secure, true);
  await session.page.screenshot({ path: join(env.artifacts, 'window.png') });
});

test('the version that the page is given is 0.1.5', async () => {
  assert.equal(await session.page.evaluate(() => globalThis.__zelmarIpc.getVersion()), '0.1.5');
});

test('the page cannot navigate away, not even to a page that would load', async () => {
  const { page } = session;
  // The stand-in serves a page on another origin: a navigation that went through would show it.
  const away = `${env.standin}/__standin/requests`;
  const engine = await page.context().newCDPSession(page);
  await engine.send('Page.enable');
  // A refused navigation starts loading and stops without a new document; one that went through
  // shows the other page first.
  let requested = false;
  engine.on('Page.frameRequestedNavigation', (event) => void (requested ||= event.url === away));
  const outcome = new Promise((resolve) => {
    engine.on('Page.frameNavigated', (event) => {
      if (!event.frame.parentId) resolve(`went to ${event.frame.url}`);
    });
    engine.on('Page.frameStoppedLoading', () => {
      if (requested) resolve('refused');
    });
  });
  await page.evaluate((url) => {
    location.href = url;
  }, away);
  assert.equal(await outcome, 'refused');
  await engine.detach();
  assert.equal(await page.evaluate(() => location.href), 'zelmar://localhost/');
  assert.equal(await page.evaluate(() => globalThis.__zelmarIpc !== undefined), true);
});

test('the web view keeps its storage in the application\'s own data folder', () => {
  assert.equal(
    existsSync(join(env.data, 'com.morvalintex.zelmar-zevuruvov', 'QtWebEngine', 'main')),
    true,
  );
  assert.equal(existsSync(join(env.data, 'zelmar-zevuruvov')), false);
});
