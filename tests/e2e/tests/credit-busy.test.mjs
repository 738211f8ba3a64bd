// The credit check before a summary, when the page believes the credit is used up and the service
// answers its status slowly: Summarize is busy from the first press, and a status that shows the
// credit back closes the out-of-credit question without starting anything; coming back to the
// window asks the status, but not at every return. The app runs without timed refreshes for this
// file, so only the page's own questions reach the stand-in's status, and is started again with
// its own waits at the end.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { env, screenshots, until, useWindowStartedWith } from '../support/app.mjs';
import { besideWindow } from '../support/desktop.mjs';
import {
  openStandin,
  resetStandin,
  scriptStandin,
  shortCloudTimings,
  standinRequests,
  statusPolls,
  untilHeld,
} from '../support/cloud.mjs';

const historyDir = join(env.data, 'com.morvalintex.zelmar-zevuruvov', 'history');
const historyFiles = () => (existsSync(historyDir) ? readdirSync(historyDir) : []);
let filesBefore = [];

const session = useWindowStartedWith(shortCloudTimings({ refreshIntervalMs: 3_600_000 }), {
  prepare: () => void (filesBefore = historyFiles()),
  cleanup: async () => {
    await resetStandin();
    for (const name of historyFiles()) if (!filesBefore.includes(name)) rmSync(join(historyDir, name));
  },
});

const spent = { balance: 0, low_balance: true, out_of_credit: true };
const transcriptBox = () => session.page.getByRole('textbox', { name: 'Transcript' });
const summaryBox = () => session.page.getByRole('textbox', { name: 'Summary' });
const summarizeButton = (name) => session.page.getByRole('button', { name, exact: true });
const outOfCredit = () => session.page.getByRole('dialog', { name: 'Je tegoed is op' });
const toast = (text) => session.page.getByRole('alert').filter({ hasText: text });
const chats = async () => (await standinRequests('chat')).length;

// The page learns that the credit is used up (a fresh start asks the status); then the service
// is paid, and its status answers only when the test opens the gate.
async function spentThenPaidSlowly(transcript) {
  await scriptStandin({ account: spent });
  await session.page.reload({ waitUntil: 'load' });
  await session.page.getByRole('button', { name: 'Balance: €0.00' }).waitFor();
  await scriptStandin({ account: { balance: 10 }, hold: ['me'] });
  await transcriptBox().fill(transcript);
}

// First in the file, on the page as loaded: after the clicks of the tests below, a switch to the
// other window was seen to leave the page with the focus.
test('coming back to the window asks the status, at most once in 10 s', async () => {
  await resetStandin();
  // The page's own first question is answered before the returns are counted: on busy cores it
  // may reach the stand-in only after the other window has opened.
  await session.page.getByRole('button', { name: /^Balance: / }).waitFor();
  const other = await besideWindow(session.page);
  try {
    const before = (await standinRequests('me')).length;
    const started = Date.now();
    for (let i = 0; i < 10; i += 1) await other.awayAndBack();
    const elapsed = Date.now() - started;
    await statusPolls(1, before);
    const asked = (await standinRequests('me')).length - before;
    assert.ok(asked <= 1 + Math.floor(elapsed / 10_000), `${asked} status requests for 10 returns in ${elapsed} ms`);
  } finally {
    other.close();
  }
});

test('two presses of Summarize while the credit is checked make one summary and one history entry', async () => {
  const { page } = session;
  await scriptStandin({ chat_answer: { content: 'Summarised once.' } });
  await spentThenPaidSlowly('Paid in the browser; the service answers slowly.');
  const chatsBefore = await chats();
  const entriesBefore = historyFiles();

  await summarizeButton('Summarize').click();
  const checking = summarizeButton('Checking credit…');
  await checking.waitFor();
  // The second press lands where the first did, as a second click of an impatient user.
  const box = await checking.boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await untilHeld('me');
  assert.equal(await checking.isDisabled(), true, 'busy while the credit is checked');

  await openStandin('me');
  await until(async () => (await summaryBox().inputValue()) === 'Summarised once.', 'the summary');
  await toast('Summary ready').waitFor();
  await summarizeButton('Summarize').waitFor();
  assert.equal(await chats(), chatsBefore + 1, 'one chat request');
  const added = historyFiles().filter((name) => !entriesBefore.includes(name));
  assert.equal(added.length, 1, `one history entry: ${added.join(', ')}`);
  assert.equal(await outOfCredit().count(), 0);
  await page.getByRole('button', { name: 'Balance: €10.00' }).waitFor();
});

test('credit that arrives after the out-of-credit question closes it, says so, and starts nothing', async () => {
  const { page } = session;
  await spentThenPaidSlowly('Summarised only when asked again.');
  const chatsBefore = await chats();
  const summaryBefore = await summaryBox().inputValue();

  await summarizeButton('Summarize').click();
  await untilHeld('me');
  await summarizeButton('Checking credit…').waitFor();
  await screenshots(page, 'summary-checking-credit');
  // The service does not answer within 5 s: the page goes by the status it has.
  await outOfCredit().getByText('Vul aan om verder te werken.').waitFor({ timeout: 20_000 });
  await summarizeButton('Summarize').waitFor();

  await openStandin('me');
  await toast('Credit updated').waitFor();
  await outOfCredit().waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Balance: €10.00' }).waitFor();
  await screenshots(page, 'credit-updated');
  assert.equal(await chats(), chatsBefore, 'nothing sent');
  assert.equal(await summaryBox().inputValue(), summaryBefore);
  assert.equal(await summarizeButton('Summarize').isEnabled(), true);
  await transcriptBox().fill('');
});
