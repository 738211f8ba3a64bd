// The history dialog over saved sessions: newest first, expanding one, loading it back into the
// editors with its style, and deleting entries.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { after, env, screenshots, useWindow } from '../support/app.mjs';
import { toastsFrom } from '../support/screen.mjs';

const historyDir = join(env.data, 'com.morvalintex.zelmar-zevuruvov', 'history');

// Written before the page loads, so the dialog lists them from the start.
const entries = [
  {
    id: '20251103091500_0a7d0c57-1c5e-4b7b-8f5e-0c1f8f0d3a11',
    createdAt: '2025-11-03T08:15:00.000Z',
    kind: 'mic',
    styleId: 'consult',
    styleName: 'Consult summary',
    transcript: 'Oldest consultation.',
    summary: 'Oldest summary.',
  },
  {
    id: '20251104140500_5b2e7a90-3f4d-4e1a-9c2b-7d8e9f0a1b22',
    createdAt: '2025-11-04T13:05:00.000Z',
    kind: 'meeting',
    styleId: 'minutes',
    styleName: 'Meeting minutes',
    transcript: 'Speaker 1: We ship on Friday.\nSpeaker 2: Agreed.',
    summary: `Decisions: ship on Friday. ${'Everyone agreed to the plan and the dates that were set. '.repeat(3)}`,
  },
  {
    id: '20251105170000_9c4f1e22-8a7b-4c6d-b5e4-3f2a1b0c9d33',
    createdAt: '2025-11-05T16:00:00.000Z',
    kind: '',
    styleId: 'a-style-since-deleted',
    styleName: 'Old style',
    transcript: 'Newest, typed.',
    summary: 'Newest summary.',
  },
];
mkdirSync(historyDir, { recursive: true });
for (const entry of entries) writeFileSync(join(historyDir, `${entry.id}.json`), JSON.stringify(entry));

let activeStyleBefore = null;
const session = useWindow();

// After hooks run last-registered first, so this one runs while the window is still connected.
after(async () => {
  for (const entry of entries) rmSync(join(historyDir, `${entry.id}.json`), { force: true });
  // Loading an entry chose its style; the settings go back to the style chosen before.
  if (activeStyleBefore !== null) {
    await session.page.getByRole('button', { name: activeStyleBefore, exact: true }).click();
  }
});

const historyDialog = () => session.page.getByRole('dialog', { name: 'History' });
const entryHeaders = () => historyDialog().locator('button[aria-expanded]');

test('lists the sessions newest first and expands one at a time', async () => {
  const { page } = session;
  activeStyleBefore = await page.getByRole('button', { pressed: true }).first().innerText();
  await page.getByRole('button', { name: 'History', exact: true }).click();
  await historyDialog().waitFor();
  const headers = await entryHeaders().allInnerTexts();
  const ours = headers.filter((text) => /Oldest|Decisions|Newest/.test(text));
  assert.deepEqual(
    ours.map((text) => text.split('\n').pop()),
    ['Newest summary.', `${entries[1].summary.slice(0, 80)}…`, 'Oldest summary.'],
  );
  assert.match(ours[1], /Meeting minutes\s*Meeting/);
  assert.match(ours[1], /Nov 4 · \d\d:05\s[AP]M/, JSON.stringify([...ours[1]].map((c) => c.charCodeAt(0).toString(16))));

  const newest = entryHeaders().filter({ hasText: 'Newest summary.' });
  const meeting = entryHeaders().filter({ hasText: 'Decisions' });
  await meeting.click();
  await historyDialog().getByText('Speaker 1: We ship on Friday.').waitFor();
  await screenshots(page, 'history-dialog');
  await newest.click();
  assert.equal(await meeting.getAttribute('aria-expanded'), 'false');
  assert.equal(await newest.getAttribute('aria-expanded'), 'true');

  // Escape closes it; opening again shows the same entry expanded.
  await page.keyboard.press('Escape');
  await historyDialog().waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'History', exact: true }).click();
  assert.equal(await entryHeaders().filter({ hasText: 'Newest summary.' }).getAttribute('aria-expanded'), 'true');
});

test('loads an entry back with its style and closes', async () => {
  const { page } = session;
  await entryHeaders().filter({ hasText: 'Decisions' }).click();
  const toasts = await toastsFrom(page);
  await historyDialog().getByRole('button', { name: 'Load into editor' }).click();
  await historyDialog().waitFor({ state: 'detached' });
  await toasts.until('Session loaded — you can summarize it again with any style');
  assert.equal(await page.getByRole('textbox', { name: 'Transcript' }).inputValue(), entries[1].transcript);
  assert.equal(await page.getByRole('textbox', { name: 'Summary' }).inputValue(), entries[1].summary);
  assert.equal(await page.getByRole('button', { name: 'Meeting minutes', exact: true }).getAttribute('aria-pressed'), 'true');

  // An entry whose style is gone keeps the active style.
  await page.getByRole('button', { name: 'History', exact: true }).click();
  await entryHeaders().filter({ hasText: 'Newest summary.' }).click();
  await historyDialog().getByRole('button', { name: 'Load into editor' }).click();
  await historyDialog().waitFor({ state: 'detached' });
  assert.equal(await page.getByRole('textbox', { name: 'Transcript' }).inputValue(), 'Newest, typed.');
  assert.equal(await page.getByRole('button', { name: 'Meeting minutes', exact: true }).getAttribute('aria-pressed'), 'true');
});

test('deletes entries from the store and the list', async () => {
  const { page } = session;
  await page.getByRole('button', { name: 'History', exact: true }).click();
  const oldest = historyDialog().locator('li').filter({ hasText: 'Oldest summary.' });
  const toasts = await toastsFrom(page);
  await oldest.getByRole('button', { name: 'Delete' }).click();
  await oldest.waitFor({ state: 'detached' });
  await toasts.until('Entry deleted');
  assert.equal(existsSync(join(historyDir, `${entries[0].id}.json`)), false);

  const meeting = historyDialog().locator('li').filter({ hasText: 'Decisions' });
  await meeting.getByRole('button', { expanded: false }).click();
  await meeting.getByRole('button', { name: 'Delete' }).last().click();
  await meeting.waitFor({ state: 'detached' });
  assert.equal(existsSync(join(historyDir, `${entries[1].id}.json`)), false);
  await historyDialog().getByRole('button', { name: 'Close' }).click();
  await historyDialog().waitFor({ state: 'detached' });
});
