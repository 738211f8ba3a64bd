// A history of 10,000 sessions: "Loading…" while the listing is on its way, then the whole list at
// once, its oldest entry reached with End and by scrolling, and the focus kept on an entry that
// scrolls out of view and back. The app runs on a data folder of its own for this file.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { open } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { after, before, restartApp, screenshots, until, useWindow } from '../support/app.mjs';
import { entryAt, historyDirIn, writeEntries } from '../support/history.mjs';

const COUNT = 10_000;
const data = mkdtempSync(join(tmpdir(), 'zelmar-e2e-long-history-'));
const historyDir = historyDirIn(data);

// The oldest entry, the last in the list.
const oldest = entryAt(0, { summary: 'The oldest session of all.', transcript: 'Where it all began.' });

// One entry file is a named pipe: the store's listing waits at it, as at a slow disk, until the
// test writes the entry into it. Meanwhile the dialog can only be waiting for the listing.
const pipe = join(historyDir, `${entryAt(COUNT - 1).id}.json`);
let released = null;
const releaseListing = () =>
  (released ??= open(pipe, 'w').then(async (file) => {
    await file.writeFile(JSON.stringify(entryAt(COUNT - 1)));
    await file.close();
  }));

const session = useWindow();

before(async () => {
  writeEntries(historyDir, [oldest, ...Array.from({ length: COUNT - 2 }, (_, i) => entryAt(i + 1))]);
  execFileSync('mkfifo', [pipe]);
  await restartApp(session, { extraEnv: { XDG_DATA_HOME: data } });
});

after(async () => {
  // The listing must not be left waiting at the pipe: the app would not end.
  await releaseListing();
  await restartApp(session);
  rmSync(data, { recursive: true, force: true });
});

const historyDialog = () => session.page.getByRole('dialog', { name: 'History' });
const list = () => historyDialog().getByRole('list');
const entryBox = (text) => historyDialog().getByRole('listitem').filter({ hasText: text });
const headerOf = (text) => entryBox(text).locator('button[aria-expanded]');

// Whether the box lies wholly inside the part of the dialog that shows the list.
async function isShown(box) {
  const view = await list().evaluate((element) => {
    const { top, bottom } = element.parentElement.getBoundingClientRect();
    return { top, bottom };
  });
  const own = await box.boundingBox();
  return own !== null && own.y >= view.top - 1 && own.y + own.height <= view.bottom + 1;
}

const hasFocus = (locator) => locator.evaluate((element) => element === document.activeElement);

test('says "Loading…" until the listing has come, then lists every entry', async () => {
  const { page } = session;
  await page.getByRole('textbox', { name: 'Transcript' }).waitFor();
  await page.getByRole('button', { name: 'History', exact: true }).click();
  await historyDialog().getByRole('status').filter({ hasText: 'Loading…' }).waitFor();
  assert.equal(await historyDialog().getByText('No sessions yet').count(), 0);
  await screenshots(page, 'history-loading');

  await releaseListing();
  await headerOf(`Session ${COUNT - 1}:`).waitFor({ timeout: 60_000 });
  assert.equal(await historyDialog().getByText('Loading…').count(), 0);
  assert.equal(await entryBox(`Session ${COUNT - 1}:`).getAttribute('aria-posinset'), '1');
  assert.equal(await entryBox(`Session ${COUNT - 1}:`).getAttribute('aria-setsize'), String(COUNT));
});

test('End reaches the oldest entry and shows it; Home goes back to the newest', async () => {
  const { page } = session;
  // From the close button, Tab enters the list at the newest entry.
  await historyDialog().getByRole('button', { name: 'Close' }).focus();
  await page.keyboard.press('Tab');
  assert.ok(await hasFocus(headerOf(`Session ${COUNT - 1}:`)));

  await page.keyboard.press('End');
  const last = entryBox(oldest.summary);
  await until(() => isShown(last), 'the oldest entry in view', 10_000);
  assert.equal(await last.getAttribute('aria-posinset'), String(COUNT));
  assert.ok(await hasFocus(headerOf(oldest.summary)));
  // Enter opens the entry that End went to.
  await page.keyboard.press('Enter');
  await historyDialog().getByText(oldest.transcript).waitFor();
  await until(() => isShown(last), 'the opened oldest entry in view', 10_000);
  await screenshots(page, 'history-long-end');

  await page.keyboard.press('Home');
  await until(() => isShown(entryBox(`Session ${COUNT - 1}:`)), 'the newest entry in view', 10_000);
  assert.ok(await hasFocus(headerOf(`Session ${COUNT - 1}:`)));
  await page.keyboard.press('ArrowDown');
  assert.ok(await hasFocus(headerOf(`Session ${COUNT - 2}:`)));
  await screenshots(page, 'history-long');
});

test('scrolling to the bottom shows the oldest entry, and the focused entry keeps the focus', async () => {
  const { page } = session;
  const focusedHeader = headerOf(`Session ${COUNT - 2}:`);
  assert.ok(await hasFocus(focusedHeader));
  const view = await list().evaluate((element) => {
    const { left, top, width, height } = element.parentElement.getBoundingClientRect();
    return { x: left + width / 2, y: top + height / 2 };
  });
  await page.mouse.move(view.x, view.y);
  await until(
    async () => {
      await page.mouse.wheel(0, 100_000);
      return isShown(entryBox(oldest.summary));
    },
    'the oldest entry shown by scrolling',
    30_000,
  );
  assert.ok(await hasFocus(focusedHeader), 'the focus stayed on the entry scrolled out of view');

  await until(
    async () => {
      await page.mouse.wheel(0, -100_000);
      return isShown(focusedHeader);
    },
    'the focused entry back in view',
    30_000,
  );
  // The keyboard still speaks to it.
  await page.keyboard.press('Enter');
  assert.equal(await focusedHeader.getAttribute('aria-expanded'), 'true');
  await page.keyboard.press('Escape');
  await historyDialog().waitFor({ state: 'detached' });
});
