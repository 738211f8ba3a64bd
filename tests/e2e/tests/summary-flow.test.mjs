// Summarising a typed transcript against the cloud stand-in: the summary, its history entry, the
// model's reasoning kept out, and what the user sees when the summary or its saving fails.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { after, before, env, screenshots, until, useWindow } from '../support/app.mjs';
import { holdStandin, openStandin, resetStandin, scriptStandin, standinRequests, untilHeld } from '../support/cloud.mjs';
import { toastsFrom } from '../support/screen.mjs';

const historyDir = join(env.data, 'com.morvalintex.zelmar-zevuruvov', 'history');
const historyFiles = () => (existsSync(historyDir) ? readdirSync(historyDir) : []);
let filesBefore = [];

// An earlier consultation, written before the page loads, to look up while a summary is made. Its
// style is gone, so loading it leaves the active style as it is.
const cough = {
  id: '20240105090000_00000000-0000-4000-8000-00000000c0c0',
  createdAt: '2024-01-05T08:00:00.000Z',
  kind: 'mic',
  styleId: 'a-style-since-deleted',
  styleName: 'Old style',
  transcript: 'Cough since Monday.',
  summary: 'Cough, no fever.',
};
mkdirSync(historyDir, { recursive: true });
writeFileSync(join(historyDir, `${cough.id}.json`), JSON.stringify(cough));

before(() => void (filesBefore = historyFiles()));
after(async () => {
  for (const name of historyFiles()) if (!filesBefore.includes(name)) rmSync(join(historyDir, name));
  rmSync(join(historyDir, `${cough.id}.json`), { force: true });
  await resetStandin();
});

const session = useWindow();

const transcriptBox = () => session.page.getByRole('textbox', { name: 'Transcript' });
const summaryBox = () => session.page.getByRole('textbox', { name: 'Summary' });

// Summarises `transcript`; gives the toasts that arrive from the press on.
async function summarise(transcript) {
  await transcriptBox().fill(transcript);
  const toasts = await toastsFrom(session.page);
  // The button waits for the cloud credential; Playwright waits for it to be enabled.
  await session.page.getByRole('button', { name: 'Summarize', exact: true }).click();
  return toasts;
}

test('a typed transcript becomes the summary and a history entry', async () => {
  const { page } = session;
  await scriptStandin({ chat_answer: { content: 'Mild headache since Monday; rest advised.' } });
  const transcript = 'Patient reports a mild headache since Monday.\n\nNo fever.  ';
  const activeStyle = await page.getByRole('button', { pressed: true }).first().innerText();

  await (await summarise(transcript)).until('Summary ready');
  assert.equal(await summaryBox().inputValue(), 'Mild headache since Monday; rest advised.');
  await page.getByText('Not quite right? Pick another style above and press Summarize again — your transcript stays as it is.').waitFor();

  const [chat] = (await standinRequests('chat')).slice(-1);
  const request = JSON.parse(chat.body);
  assert.equal(request.model, 'claude-opus-4-6');
  assert.equal(request.max_tokens, 16384);
  assert.ok(request.messages[1].content.includes(transcript), 'the transcript goes out untrimmed');

  const added = historyFiles().filter((name) => !filesBefore.includes(name));
  assert.equal(added.length, 1);
  const entry = JSON.parse(readFileSync(join(historyDir, added[0]), 'utf8'));
  assert.match(entry.id, /^\d{14}_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.equal(added[0], `${entry.id}.json`);
  assert.match(entry.createdAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.ok(Math.abs(Date.parse(entry.createdAt) - Date.now()) < 60_000);
  assert.deepEqual(
    { kind: entry.kind, styleName: entry.styleName, transcript: entry.transcript, summary: entry.summary },
    { kind: 'mic', styleName: activeStyle, transcript, summary: 'Mild headache since Monday; rest advised.' },
  );
  await screenshots(page, 'summary-main-screen');
});

test("the model's reasoning never reaches the summary", async () => {
  await scriptStandin({ chat_answer: { reasoning: 'The user wants it brief.', content: 'Brief summary.' } });
  await summarise('Second visit: headache gone.');
  await until(async () => (await summaryBox().inputValue()) === 'Brief summary.', 'the summary without reasoning');
  assert.ok(!(await session.page.content()).includes('The user wants it brief.'));
});

test('a failed summary shows the error toast and box and keeps the summary as it was', async () => {
  const { page } = session;
  await scriptStandin({ chat: { status: 500, body: { error: { message: 'upstream exploded' } } } });
  await summarise('Third visit.');
  const failed = 'Failed to summarise the transcription.';
  await until(async () => (await page.getByText(failed, { exact: true }).count()) === 2, 'the error toast and box');
  assert.equal(await page.locator('main').getByText(failed, { exact: true }).count(), 1, 'the box below the summary');
  assert.equal(await summaryBox().inputValue(), 'Brief summary.');
  assert.ok(!(await page.content()).includes('upstream exploded'), 'the service text is not shown');

  // The box goes as soon as the next summary is asked for.
  await scriptStandin({ chat_answer: { content: 'Recovered.' } });
  await summarise('Third visit, again.');
  await until(async () => (await summaryBox().inputValue()) === 'Recovered.', 'the next summary');
  // The error toast may still show; the box below the summary is what must go.
  await until(async () => (await page.locator('main').getByText(failed, { exact: true }).count()) === 0, 'the error box to go');
});

// The entries saved since the file began whose summary is `summary`.
function savedWith(summary) {
  return historyFiles()
    .filter((name) => !filesBefore.includes(name))
    .map((name) => JSON.parse(readFileSync(join(historyDir, name), 'utf8')))
    .filter((entry) => entry.summary === summary);
}

for (const { what, meanwhile, screen, said } of [
  {
    what: 'another session was loaded',
    meanwhile: async (page) => {
      await page.getByRole('button', { name: 'History', exact: true }).click();
      const dialog = page.getByRole('dialog', { name: 'History' });
      await dialog.locator('button[aria-expanded]').filter({ hasText: cough.summary }).click();
      await dialog.getByRole('button', { name: 'Load into editor' }).click();
      await dialog.waitFor({ state: 'detached' });
    },
    screen: { transcript: cough.transcript, summary: cough.summary },
    said: 'Session loaded — you can summarize it again with any style',
  },
  {
    what: 'the screen was cleared',
    meanwhile: async (page) => page.getByTitle('Clear the transcript and summary').click(),
    screen: { transcript: '', summary: '' },
    said: 'Cleared',
  },
]) {
  test(`a summary that arrives after ${what} goes to History with its transcript, not on the screen`, async () => {
    const { page } = session;
    const transcript = `Fell off a bike; broken arm (${what}).`;
    const summary = `Broken arm, cast for six weeks (${what}).`;
    await scriptStandin({ chat_answer: { content: summary } });
    await holdStandin('chat');
    let toasts;
    try {
      toasts = await summarise(transcript);
      await untilHeld('chat');
      await meanwhile(page);
    } finally {
      await openStandin('chat');
    }
    const texts = await toasts.until('The summary of your earlier transcript was saved in History');
    if (what === 'another session was loaded') await screenshots(page, 'summary-of-earlier-session-saved');
    assert.ok(texts.some((t) => t.includes(said)), `the user's own action said so: ${JSON.stringify(texts)}`);
    assert.ok(!texts.some((t) => t.includes('Summary ready')), `no "Summary ready": ${JSON.stringify(texts)}`);
    assert.deepEqual({ transcript: await transcriptBox().inputValue(), summary: await summaryBox().inputValue() }, screen);

    const [saved, ...more] = savedWith(summary);
    assert.equal(more.length, 0, 'saved once');
    assert.equal(saved?.transcript, transcript, 'saved with the transcript it was made from');
    // The list shows it without a restart.
    await page.getByRole('button', { name: 'History', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'History' });
    await dialog.locator('button[aria-expanded]').filter({ hasText: summary }).click();
    await dialog.getByText(transcript, { exact: true }).waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });
}

test('a history save that fails warns before "Summary ready"', async () => {
  // A file where the history folder belongs cannot be made into one, whoever runs the tests.
  const kept = `${historyDir}.kept`;
  renameSync(historyDir, kept);
  writeFileSync(historyDir, 'not a folder');
  try {
    await scriptStandin({ chat_answer: { content: 'Not saved anywhere.' } });
    const texts = await (await summarise('Fourth visit.')).until('Summary ready');
    const warning = texts.findIndex((t) => t.includes('Summary generated, but history save failed'));
    const ready = texts.findIndex((t) => t.includes('Summary ready'));
    assert.ok(warning >= 0 && warning < ready, `toasts in order: ${JSON.stringify(texts)}`);
    assert.equal(await summaryBox().inputValue(), 'Not saved anywhere.');
  } finally {
    rmSync(historyDir);
    renameSync(kept, historyDir);
  }
});
