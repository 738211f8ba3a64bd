// Deleting from and adding to a history of 10,000 sessions while the dialog is open: a double
// click on one entry's Delete deletes that entry only, and a summary saved while the list is
// scrolled leaves the entries under a still pointer where they were. The app runs on a data
// folder of its own for this file.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { after, before, restartApp, until, useWindow } from '../support/app.mjs';
import { openStandin, holdStandin, resetStandin, untilHeld } from '../support/cloud.mjs';
import { entryAt, entryFile, historyDirIn, writeEntries } from '../support/history.mjs';
import { toastsFrom } from '../support/screen.mjs';

const COUNT = 10_000;
const data = mkdtempSync(join(tmpdir(), 'zelmar-e2e-history-delete-'));
const historyDir = historyDirIn(data);
const planted = Array.from({ length: COUNT }, (_, i) => entryAt(i));
// Newest first, as the dialog lists them.
const listed = [...planted].reverse();

const session = useWindow();

before(async () => {
  writeEntries(historyDir, planted);
  await restartApp(session, { extraEnv: { XDG_DATA_HOME: data } });
});

after(async () => {
  // Once more when the first try meets a kept-alive connection that the stand-in has closed.
  await resetStandin().catch(() => resetStandin());
  await restartApp(session);
  rmSync(data, { recursive: true, force: true });
});

const historyDialog = () => session.page.getByRole('dialog', { name: 'History' });
// An entry's box, found by the start of its summary ("Session 17:").
const opening = (entry) => entry.summary.slice(0, entry.summary.indexOf(':') + 1);
const entryBox = (entry) => historyDialog().getByRole('listitem').filter({ hasText: opening(entry) });
const historyFiles = () => readdirSync(historyDir).filter((name) => name.endsWith('.json'));

async function openHistory() {
  await session.page.getByRole('button', { name: 'History', exact: true }).click();
  await entryBox(listed[0]).waitFor({ timeout: 60_000 });
}

async function centreOf(locator) {
  const box = await locator.boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// The entry box under the point, as the screen shows it: its header's first line and its top.
function boxUnder(point) {
  return session.page.evaluate(({ x, y }) => {
    const box = document.elementFromPoint(x, y)?.closest('li');
    if (!box) return null;
    return { text: box.querySelector('button[aria-expanded]').innerText, top: Math.round(box.getBoundingClientRect().top) };
  }, point);
}

test('a double click on one entry\'s Delete deletes that entry only', async () => {
  const { page } = session;
  await openHistory();
  const [, , target, next] = listed;
  const trash = entryBox(target).getByRole('button', { name: 'Delete' });
  const point = await centreOf(trash);
  // A double click whose second click comes once the entry has gone, as 400 ms apart against a
  // long history: by then the next entry has moved up under the pointer.
  await page.mouse.move(point.x, point.y);
  const toasts = await toastsFrom(page);
  await page.mouse.down({ clickCount: 1 });
  await page.mouse.up({ clickCount: 1 });
  await entryBox(target).waitFor({ state: 'detached' });
  assert.match((await boxUnder(point))?.text ?? '', new RegExp(opening(next)));
  await page.mouse.down({ clickCount: 2 });
  await page.mouse.up({ clickCount: 2 });
  await toasts.until('Entry deleted');
  assert.equal(existsSync(entryFile(historyDir, target)), false);

  // A later single click deletes the entry now under the pointer: whatever the double click sent
  // was answered before it.
  assert.match((await boxUnder(point))?.text ?? '', new RegExp(opening(next)));
  await page.mouse.click(point.x, point.y);
  await entryBox(next).waitFor({ state: 'detached' });
  await until(() => !existsSync(entryFile(historyDir, next)), 'the next entry deleted by its own click');
  assert.equal(historyFiles().length, COUNT - 2);
  assert.ok(existsSync(entryFile(historyDir, listed[4])), 'the entry after them is kept');
  assert.ok(await entryBox(listed[4]).isVisible());
});

test('a summary saved while the list is scrolled leaves the entries under the pointer where they were', async () => {
  const { page } = session;
  await page.keyboard.press('Escape');
  await historyDialog().waitFor({ state: 'detached' });
  // The summary's request waits at the cloud stand-in while the user reads the history.
  await holdStandin('chat');
  await page.getByRole('textbox', { name: 'Transcript' }).fill('A visit, summarised while the history is read.');
  await page.getByRole('button', { name: 'Summarize', exact: true }).click();
  await untilHeld('chat');

  await openHistory();
  const list = historyDialog().getByRole('list');
  const view = await list.evaluate((element) => {
    const { left, top, width, height } = element.parentElement.getBoundingClientRect();
    return { x: left + width / 2, y: top + height / 2 };
  });
  await page.mouse.move(view.x, view.y);
  const scrolled = () => list.evaluate((element) => element.parentElement.scrollTop);
  await until(async () => {
    await page.mouse.wheel(0, 2_000);
    return (await scrolled()) > 20_000;
  }, 'the list scrolled down', 30_000);
  // Still: the same offset twice in a row.
  let last = -1;
  await until(async () => {
    const now = await scrolled();
    const still = now === last;
    last = now;
    return still;
  }, 'the scrolling to end');
  const before = await boxUnder(view);
  assert.ok(before !== null, 'an entry under the pointer');

  const setSize = () => historyDialog().getByRole('listitem').first().getAttribute('aria-setsize');
  const countBefore = Number(await setSize());
  const toasts = await toastsFrom(page);
  await openStandin('chat');
  await toasts.until('Summary ready');
  await until(async () => Number(await setSize()) === countBefore + 1, 'the saved summary listed');
  // The new entry's box is measured a frame after it is drawn, and the view follows it.
  const after = await until(async () => {
    const now = await boxUnder(view);
    return JSON.stringify(now) === JSON.stringify(before) ? now : null;
  }, `the entry under the pointer back where it was: ${JSON.stringify(before)}`, 5_000).catch(async (error) => {
    throw new Error(`${error.message}; now ${JSON.stringify(await boxUnder(view))}`);
  });
  assert.deepEqual(after, before);
  // And it stays there.
  assert.deepEqual(await boxUnder(view), before);
  assert.ok(
    historyFiles().some((name) => !listed.some((entry) => `${entry.id}.json` === name)),
    'the summary was saved in the history folder',
  );
});
