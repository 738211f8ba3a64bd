// The recorder and the recovery banner by keyboard, in the real window: when a press replaces
// the control it was made on, the focus goes to the control that took its place, not to the
// page's body. And the recovery banner at the window's minimum width: its text takes the width,
// its buttons go below it.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { rmSync } from 'node:fs';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { after, restartApp, screenshots, until, useWindow } from '../support/app.mjs';
import { holdStandin, openStandin, untilHeld } from '../support/cloud.mjs';
import { makeLeftoverRecording, tempRecordings, untilClockShows } from '../support/recordings.mjs';
import { mainScreen, toastsFrom } from '../support/screen.mjs';

const session = useWindow();
const page = () => session.page;
const button = (name) => page().getByRole('button', { name, exact: true });
const banner = () => page().getByRole('region', { name: 'Recording found from an interrupted session' });
const made = [];
after(() => made.forEach((path) => rmSync(path, { force: true })));

// The accessible name of what has the keyboard focus; "(body)" when nothing has.
const focused = () =>
  page().evaluate(() => {
    const active = document.activeElement;
    if (active === null || active === document.body) return '(body)';
    return active.getAttribute('aria-label') ?? active.textContent?.trim() ?? active.tagName;
  });

async function untilFocusOn(name) {
  await until(async () => (await focused()) === name, `the focus on "${name}" (it is on "${await focused()}")`, 15_000);
}

// Tab until `name` has the focus, as a person reaching a button by keyboard does.
async function tabTo(name) {
  for (let presses = 0; presses < 40; presses++) {
    if ((await focused()) === name) return;
    await page().keyboard.press('Tab');
  }
  throw new Error(`Tab never reached "${name}"`);
}

test('Record turns into Stop and Stop into the ready bar with the focus following the press', async () => {
  await tabTo('Record');
  await page().keyboard.press('Enter');
  await button('Stop').waitFor({ timeout: 30_000 });
  await untilFocusOn('Stop');
  await untilClockShows(page(), 1);
  await page().keyboard.press('Enter');
  await page().getByText(/^Recording ready/).waitFor({ timeout: 30_000 });
  await untilFocusOn('Transcribe');

  // Transcribe from the keyboard: busy, the button keeps the focus until the transcript is in;
  // the page notes every frame in which its body had the focus.
  await page().evaluate(() => {
    globalThis.__bodyHadFocus = 0;
    const look = () => {
      if (document.activeElement === document.body) globalThis.__bodyHadFocus += 1;
      requestAnimationFrame(look);
    };
    look();
  });
  await holdStandin('transcriptions');
  let toasts;
  try {
    toasts = await toastsFrom(page());
    await page().keyboard.press('Enter');
    await untilHeld('transcriptions');
    await untilFocusOn('Transcribing…');
    await screenshots(page(), 'recorder-transcribing-focused');
  } finally {
    await openStandin('transcriptions');
  }
  await toasts.until('Transcription complete');
  await untilFocusOn('Transcribe');
  assert.equal(await page().evaluate(() => globalThis.__bodyHadFocus), 0, 'the page body never had the focus');

  await tabTo('Discard recording (or save first)');
  await page().keyboard.press('Enter');
  const question = page().getByRole('alertdialog', { name: 'Discard recording?' });
  await question.getByRole('button', { name: 'Discard', exact: true }).click();
  await button('Record').waitFor();
});

// Kills the app and starts it again with one recording of `seconds` left over.
async function startWithLeftover(seconds) {
  await restartApp(session, {
    crash: true,
    beforeStart: () => {
      for (const file of tempRecordings(/^zelmar_zevuruvov_/, [])) rmSync(file, { force: true });
      made.push(makeLeftoverRecording({ seconds }));
    },
  });
  await mainScreen(page());
  await banner().waitFor({ timeout: 30_000 });
}

const run = promisify(execFile);

async function windowId() {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Zelmar Zevuruvov$']);
  return stdout.trim().split('\n')[0];
}

test('the banner at the minimum width: text across, buttons below; after Discard the focus is on Record', async () => {
  await startWithLeftover(0.4);
  await banner().getByText('The app closed unexpectedly just now. Your recording of less than a second was kept safe.', { exact: true }).waitFor();

  const id = await windowId();
  const size = (width, height) => run('xdotool', ['windowsize', '--sync', id, String(width), String(height)]);
  await size(480, 720);
  try {
    await until(async () => (await page().evaluate(() => innerWidth)) === 480, 'a 480 px wide page');
    const text = await banner().getByText(/^The app closed/).boundingBox();
    const region = await banner().boundingBox();
    const discard = await banner().getByRole('button', { name: 'Discard' }).boundingBox();
    assert.ok(text.width > region.width * 0.6, `the text takes the width: ${text.width} of ${region.width} px`);
    assert.ok(discard.y >= text.y + text.height, 'the buttons stand below the text');
    await screenshots(page(), 'recovery-banner-480');
  } finally {
    await size(980, 860);
  }
  await until(async () => (await page().evaluate(() => innerWidth)) === 980, 'the page at 980 px again');

  await tabTo('Discard');
  await page().keyboard.press('Enter');
  await banner().waitFor({ state: 'detached', timeout: 30_000 });
  await untilFocusOn('Record');
});
