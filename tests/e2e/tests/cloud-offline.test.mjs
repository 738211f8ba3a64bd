// The cloud service that is not there: the app started against an account address where nothing
// answers says so, and why, within 15 s; once a service answers there, "Try again" brings the
// balance. The app is started again with the run's own stand-in at the end.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { test } from 'node:test';

import { after, before, env, restartApp, screenshots, until, useWindow } from '../support/app.mjs';
import { startApp, stopApp } from '../support/launch.mjs';
import { mainScreen } from '../support/screen.mjs';

function freePort() {
  return new Promise((resolve) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const session = useWindow();
const page = () => session.page;
let port;
let startedAt;
let standin = null;

before(async () => {
  port = await freePort();
  await restartApp(session, {
    extraEnv: { ZELMAR_SIDECAR_BASE: `http://127.0.0.1:${port}` },
    beforeStart: () => {
      startedAt = Date.now();
    },
  });
});

after(async () => {
  standin?.kill();
  // The next file meets the app as run.sh started it: with the run's own stand-in.
  await session.browser?.close().catch(() => undefined);
  await stopApp();
  startApp();
});

// A stand-in of the service on the port the app was pointed at, started only now.
async function startStandinOnPort() {
  standin = spawn(join(env.root, 'build', 'bin', 'cloud_standin'), ['--port', String(port)], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const lines = [];
  createInterface({ input: standin.stdout }).on('line', (line) => lines.push(line));
  await until(() => lines.length > 0, 'the stand-in to listen', 20_000);
}

const unreachable = () => page().getByRole('button', { name: 'Zelmar Cloud is not reachable', exact: true });

test('with no service answering, the balance says so and why within 15 s of the start', async () => {
  await mainScreen(page());
  await unreachable().waitFor({ timeout: Math.max(1, startedAt + 15_000 - Date.now()) });
  assert.ok(Date.now() - startedAt < 15_000, `shown ${Date.now() - startedAt} ms after the start`);
  assert.equal(await unreachable().textContent(), 'Not reachable');
  const tooltip = await unreachable().getAttribute('title');
  assert.match(tooltip, /^Zelmar Cloud is not reachable: /);
  assert.ok(tooltip.includes(`127.0.0.1:${port}`), tooltip);

  // Summarize needs the service: it says why it cannot run, whatever the transcript.
  await page().getByRole('textbox', { name: 'Transcript' }).fill('Words to summarise.');
  const summarize = page().getByRole('button', { name: 'Summarize', exact: true });
  assert.equal(await summarize.isDisabled(), true);
  assert.equal(await summarize.getAttribute('title'), tooltip);

  await unreachable().click();
  const menu = page().getByRole('menu', { name: 'Zelmar Cloud' });
  await menu.getByText(tooltip.slice('Zelmar Cloud is not reachable: '.length), { exact: true }).waitFor();
  await menu.getByRole('menuitem', { name: 'Try again' }).waitFor();
  await screenshots(page(), 'cloud-offline-menu');
});

test('"Try again" once the service answers shows the balance and the stand-in banner', async () => {
  await startStandinOnPort();
  const menu = page().getByRole('menu', { name: 'Zelmar Cloud' });
  if (!(await menu.isVisible())) await unreachable().click();
  await menu.getByRole('menuitem', { name: 'Try again' }).click();
  await page().getByRole('button', { name: 'Balance: €8.75', exact: true }).waitFor({ timeout: 15_000 });
  assert.equal(await unreachable().count(), 0);
  await page().getByRole('region', { name: 'Local test service' }).waitFor();
  const summarize = page().getByRole('button', { name: 'Summarize', exact: true });
  await until(async () => !(await summarize.isDisabled()), 'Summarize to be enabled', 10_000);
  assert.equal(await summarize.getAttribute('title'), null);
  await screenshots(page(), 'cloud-standin-banner');
});
