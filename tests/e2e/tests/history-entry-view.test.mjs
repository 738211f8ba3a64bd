// How the history dialog shows what the user wrote at length: a style name without spaces stays
// inside its row beside Delete, an opened entry's long texts scroll from the keyboard and pass the
// accessibility check, and deleting the entries one by one from the bottom hands the focus to
// what takes their place. The app runs on a data folder of its own for this file.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { after, before, restartApp, screenshots, useWindow } from '../support/app.mjs';
import { entryAt, historyDirIn, writeEntries } from '../support/history.mjs';

const data = mkdtempSync(join(tmpdir(), 'zelmar-e2e-history-entry-'));

// A style name is the user's own: this one has no space to break at.
const longStyleName = `Huisartsconsultverslag${'MetVervolgafspraken'.repeat(8)}`;
const lines = (what, count) =>
  Array.from({ length: count }, (_, i) => `${what} line ${i + 1}: the patient and the doctor went over the plan.`).join('\n');
const long = entryAt(3, {
  styleName: longStyleName,
  transcript: lines('Transcript', 120),
  summary: `Long session: ${lines('Summary', 60)}`,
});
const entries = [entryAt(1), entryAt(2), long];

const session = useWindow();

before(async () => {
  writeEntries(historyDirIn(data), entries);
  await restartApp(session, { extraEnv: { XDG_DATA_HOME: data } });
});

after(async () => {
  await restartApp(session);
  rmSync(data, { recursive: true, force: true });
});

const historyDialog = () => session.page.getByRole('dialog', { name: 'History' });
const entryBox = (entry) => historyDialog().getByRole('listitem').filter({ hasText: entry.summary.slice(0, 10) });
const headerOf = (entry) => entryBox(entry).locator('button[aria-expanded]');
const hasFocus = (locator) => locator.evaluate((element) => element === document.activeElement);

test('a style name without spaces stays inside its row, beside its Delete', async () => {
  const { page } = session;
  await page.getByRole('button', { name: 'History', exact: true }).click();
  const row = entryBox(long);
  await row.waitFor();
  // The whole name is the header's name and its tooltip.
  await historyDialog().getByRole('button', { name: new RegExp(`^${longStyleName} `) }).waitFor();
  assert.equal(await row.getByTitle(longStyleName).count(), 1);

  const rowBox = await row.boundingBox();
  const trash = row.getByRole('button', { name: 'Delete' });
  const trashBox = await trash.boundingBox();
  assert.ok(trashBox.x + trashBox.width <= rowBox.x + rowBox.width, 'Delete inside its row');
  // Nothing lies over Delete: it is what the pointer finds at its centre.
  const onTop = await trash.evaluate((button) => {
    const { left, top, width, height } = button.getBoundingClientRect();
    return button.contains(document.elementFromPoint(left + width / 2, top + height / 2));
  });
  assert.ok(onTop, 'Delete is not covered');
  const overflow = await historyDialog()
    .getByRole('list')
    .evaluate((list) => list.parentElement.scrollWidth - list.parentElement.clientWidth);
  assert.equal(overflow, 0, 'no sideways scrolling');
  await screenshots(page, 'history-long-style-name');
});

test('an opened long entry scrolls from the keyboard, both its texts', async () => {
  const { page } = session;
  await headerOf(long).click();
  const transcript = historyDialog().getByRole('region', { name: 'Transcript' });
  const summary = historyDialog().getByRole('region', { name: 'Summary' });
  await transcript.waitFor();
  // From the header, Tab goes through Delete to the transcript's box.
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.ok(await hasFocus(transcript), 'the transcript box takes the focus');
  for (const box of [transcript, summary]) {
    await box.focus();
    const scrolledBy = () => box.evaluate((element) => element.scrollTop);
    assert.equal(await scrolledBy(), 0);
    await page.keyboard.press('PageDown');
    await page.keyboard.press('ArrowDown');
    assert.ok((await scrolledBy()) > 0, 'the keys scroll the box');
  }
  await transcript.focus();
  // The pictures run the accessibility check on the opened long entry.
  await screenshots(page, 'history-long-entry');
});

test('deleting the entries from the bottom hands the focus to what takes their place', async () => {
  const { page } = session;
  // Newest first: the long entry (opened), then session 2, then session 1 at the bottom.
  const [top, middle, bottom] = [long, entries[1], entries[0]];
  await entryBox(bottom).getByRole('button', { name: 'Delete' }).click();
  await entryBox(bottom).waitFor({ state: 'detached' });
  assert.ok(await hasFocus(headerOf(middle)), 'the focus is on the entry now last');

  await entryBox(middle).getByRole('button', { name: 'Delete' }).click();
  await entryBox(middle).waitFor({ state: 'detached' });
  assert.ok(await hasFocus(headerOf(top)), 'the focus is on the one entry left');
  // Its Delete, from the keyboard.
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await historyDialog().getByText('No sessions yet').waitFor();
  assert.ok(await hasFocus(historyDialog().getByRole('button', { name: 'Close' })), 'the focus is on the close button');
  // The focus is still the dialog's: Escape closes it.
  await page.keyboard.press('Escape');
  await historyDialog().waitFor({ state: 'detached' });
});
