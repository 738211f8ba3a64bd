// The cloud credit as a user meets it, against the scripted stand-in account: the balance menu,
// buying credit, the low-balance banner, running out of credit and the billing portal. The app
// runs with shorter account waits for this file (from the unpaid top-up on, a shorter wait for
// the payment still) and is started again without them at the end.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { env, restartApp, screenshots, until, useWindowStartedWith } from '../support/app.mjs';
import {
  SHORT_CLOUD_TIMINGS,
  heldRequests,
  openStandin,
  openedUrls,
  resetStandin,
  scriptStandin,
  shortCloudTimings,
  standinRequests,
  statusPolls,
  untilHeld,
} from '../support/cloud.mjs';

const session = useWindowStartedWith(SHORT_CLOUD_TIMINGS, {
  prepare: () => scriptStandin({ account: { balance: 5 } }),
  cleanup: resetStandin,
});

const balanceButton = (text) => session.page.getByRole('button', { name: `Balance: €${text}` });
const dialog = (name) => session.page.getByRole('dialog', { name });
const banner = () => session.page.getByRole('alert').filter({ hasText: 'Bijna door je tegoed heen. Tegoed aanvullen?' });

test('a top-up credited after two status polls ends in "Tegoed bijgewerkt" and the new balance', async () => {
  const { page } = session;
  await scriptStandin({ account: { balance: 5, topup: { balance: 30, credit_after_polls: 2 } } });
  await balanceButton('5.00').click();
  await page.getByText('Current balance').waitFor();
  assert.equal(await page.getByRole('menu').getByText('€5.00', { exact: true }).count(), 1);
  await screenshots(page, 'cloud-balance-menu');

  await page.getByRole('menuitem', { name: 'Buy credit' }).click();
  const topUp = dialog('Tegoed kopen');
  await topUp.waitFor();
  const packs = await topUp.getByRole('button').filter({ hasText: 'eenmalig' }).allInnerTexts();
  assert.deepEqual(
    packs.map((text) => text.split('\n')[0]),
    ['10,00', '25,00', '50,00', '75,00', '100,00', '150,00', '200,00'].map((n) => `€\u00a0${n}`),
  );
  await screenshots(page, 'cloud-topup-idle');

  await topUp.getByRole('button', { name: /25,00/ }).click();
  await topUp.getByText('Tegoed bijgewerkt').waitFor();
  await topUp.getByText('Je betaling is verwerkt. Je kunt verder werken.').waitFor();
  await screenshots(page, 'cloud-topup-success');
  assert.ok(openedUrls().some((url) => url.endsWith('/standin/checkout?pack=25')), openedUrls().join('\n'));
  assert.deepEqual((await standinRequests('topup')).map((r) => r.query), ['pack=25']);
  await balanceButton('30.00').waitFor();

  await topUp.getByRole('button', { name: 'Klaar' }).click();
  await topUp.waitFor({ state: 'detached' });
});

test('a payment the stand-in never confirms: "Stop waiting" closes the wait, and a later payment shows at the next refresh', async () => {
  const { page } = session;
  await scriptStandin({ account: { balance: 30 } });
  await balanceButton('30.00').click();
  await page.getByRole('menuitem', { name: 'Buy credit' }).click();
  const topUp = dialog('Tegoed kopen');
  await topUp.getByRole('button', { name: /10,00/ }).click();
  await topUp.getByText('Wacht op betaling…').waitFor();
  await until(() => openedUrls().some((url) => url.endsWith('/standin/checkout?pack=10')), 'the checkout page');
  await topUp.getByRole('button', { name: 'Stop waiting' }).click();
  await topUp.waitFor({ state: 'detached' });
  // The rest of the window is free again at once.
  await page.getByRole('textbox', { name: 'Transcript' }).fill('Typed while the payment is still open.');
  await page.getByRole('textbox', { name: 'Transcript' }).fill('');

  await scriptStandin({ account: { balance: 40 } });
  await balanceButton('40.00').waitFor();
  assert.equal(await topUp.count(), 0, 'no dialog comes back for the stopped wait');
});

test('a payment that does not arrive in time says so, and the dialog can be closed again', async () => {
  // The payment's wait starts once the checkout is answered. The checkout is held at the
  // stand-in while the waiting panel is checked, so that wait can be short without ending early.
  await restartApp(session, { extraEnv: shortCloudTimings({ topUpPollTimeoutMs: 500 }) });
  const { page } = session;
  await scriptStandin({ account: { balance: 30 }, hold: ['topup'] });
  await balanceButton('30.00').click();
  await page.getByRole('menuitem', { name: 'Buy credit' }).click();
  const topUp = dialog('Tegoed kopen');
  await topUp.getByRole('button', { name: /10,00/ }).click();
  await untilHeld('topup');
  await topUp.getByText('Wacht op betaling…').waitFor();
  assert.deepEqual(await topUp.getByRole('button').allInnerTexts(), ['Stop waiting'], 'one way out while waiting');
  await page.mouse.click(5, 5);
  assert.equal(await topUp.isVisible(), true, 'a click beside the panel does nothing while waiting');
  await screenshots(page, 'cloud-topup-waiting');
  assert.equal(await topUp.getByText('Wacht op betaling…').isVisible(), true, 'still waiting');

  await openStandin('topup');
  await topUp.getByText('Payment not received yet. The credit appears as soon as it clears.').waitFor({ timeout: 20_000 });
  await screenshots(page, 'cloud-topup-error');
  await page.mouse.click(5, 5);
  await topUp.waitFor({ state: 'detached' });
});

test('out of credit blocks Summarize with the Dutch dialog and sends nothing', async () => {
  const { page } = session;
  await scriptStandin({ account: { balance: 0, low_balance: true, out_of_credit: true } });
  await statusPolls(2);
  await balanceButton('0.00').waitFor();
  assert.equal(await banner().count(), 0, 'no banner when the credit is used up');
  const chats = (await standinRequests('chat')).length;

  await page.getByRole('textbox', { name: 'Transcript' }).fill('A transcript that will not be summarised.');
  await page.getByRole('button', { name: 'Summarize', exact: true }).click();
  const blocked = dialog('Je tegoed is op');
  await blocked.getByText('Vul aan om verder te werken.').waitFor();
  await screenshots(page, 'cloud-out-of-credit');
  await page.keyboard.press('Escape');
  assert.equal(await blocked.isVisible(), true, 'Escape does not close it');
  assert.equal((await standinRequests('chat')).length, chats);

  await blocked.getByRole('button', { name: 'Annuleren' }).click();
  await blocked.waitFor({ state: 'detached' });

  // While a payment is awaited here (its checkout held at the stand-in), Escape stops the wait
  // and closes the dialog; the checkout answering afterwards opens no page.
  await scriptStandin({ account: { balance: 0, low_balance: true, out_of_credit: true }, hold: ['topup'] });
  await page.getByRole('button', { name: 'Summarize', exact: true }).click();
  await blocked.getByRole('button', { name: /25,00/ }).click();
  await untilHeld('topup');
  await blocked.getByText('Wacht op betaling…').waitFor();
  await screenshots(page, 'cloud-out-of-credit-waiting');
  const opened = openedUrls().length;
  await page.keyboard.press('Escape');
  await blocked.waitFor({ state: 'detached' });
  await openStandin('topup');
  await until(async () => (await heldRequests('topup')) === 0, 'the held checkout to answer');
  await statusPolls(2);
  assert.equal(openedUrls().length, opened, 'no checkout page for a stopped wait');
  assert.equal((await standinRequests('chat')).length, chats);
  await page.getByRole('textbox', { name: 'Transcript' }).fill('');
});

test('the low-balance banner shows, stays closed while low, and returns after a normal status', async () => {
  const { page } = session;
  await scriptStandin({ account: { balance: 1.5, low_balance: true } });
  await banner().waitFor();
  await screenshots(page, 'cloud-low-balance-banner');

  await banner().getByRole('button', { name: 'Sluiten' }).click();
  await banner().waitFor({ state: 'detached' });
  await statusPolls(2);
  assert.equal(await banner().count(), 0, 'still closed while the balance stays low');

  await scriptStandin({ account: { balance: 40 } });
  await balanceButton('40.00').waitFor();
  await scriptStandin({ account: { balance: 1.5, low_balance: true } });
  await banner().waitFor();

  // "Tegoed kopen" closes the banner and opens the top-up dialog.
  await banner().getByRole('button', { name: 'Tegoed kopen' }).click();
  await dialog('Tegoed kopen').waitFor();
  assert.equal(await banner().count(), 0);
  await dialog('Tegoed kopen').getByRole('button', { name: 'Sluiten' }).first().click();
  await dialog('Tegoed kopen').waitFor({ state: 'detached' });
});

test('"Manage billing" opens the portal through the URL opener, and says nothing without a customer', async () => {
  const { page } = session;
  await scriptStandin({ account: { balance: 12, portal: 'no_customer_yet' } });
  await balanceButton('12.00').click();
  const openedBefore = openedUrls().length;
  const errors = [];
  page.on('console', (message) => message.type() === 'error' && errors.push(message.text()));
  await page.getByRole('menuitem', { name: 'Manage billing' }).click();
  await page.getByRole('menu').waitFor({ state: 'detached' });
  assert.equal(openedUrls().length, openedBefore);
  assert.deepEqual(errors, []);

  await scriptStandin({ account: { balance: 12 } });
  await balanceButton('12.00').click();
  await page.getByRole('menuitem', { name: 'Manage billing' }).click();
  await until(() => openedUrls().some((url) => url.endsWith('/standin/portal')), 'the portal URL to be opened');
  await page.getByRole('menu').waitFor({ state: 'detached' });
});

test('a payment that lands after "Stop waiting" is found by Summarize: no second checkout, and the summary is made', async () => {
  // No timed refresh and no stopped wait's poll falls within this test, so only Summarize's own
  // question can find the payment.
  await scriptStandin({ account: { balance: 0, low_balance: true, out_of_credit: true } });
  await restartApp(session, { extraEnv: shortCloudTimings({ refreshIntervalMs: 3_600_000, topUpPollTimeoutMs: 600_000 }) });
  const { page } = session;
  await scriptStandin({ chat_answer: { content: 'Paid once, summarised once.' } });
  await balanceButton('0.00').waitFor();
  const historyDir = join(env.data, 'com.morvalintex.zelmar-zevuruvov', 'history');
  const historyFiles = () => (existsSync(historyDir) ? readdirSync(historyDir) : []);
  const entriesBefore = historyFiles();
  const checkouts = (await standinRequests('topup')).length;
  const opened = openedUrls().length;
  const chats = (await standinRequests('chat')).length;

  await page.getByRole('textbox', { name: 'Transcript' }).fill('Paid in the browser after the app stopped waiting.');
  await page.getByRole('button', { name: 'Summarize', exact: true }).click();
  const blocked = dialog('Je tegoed is op');
  await blocked.getByRole('button', { name: /10,00/ }).click();
  await blocked.getByText('Wacht op betaling…').waitFor();
  await until(() => openedUrls().length > opened, 'the checkout page');
  await blocked.getByRole('button', { name: 'Stop waiting' }).click();
  await blocked.waitFor({ state: 'detached' });

  // The payment clears at the service once the app has stopped waiting.
  await scriptStandin({ account: { balance: 10 } });
  const asked = (await standinRequests('me')).length;
  await page.getByRole('button', { name: 'Summarize', exact: true }).click();
  const summary = page.getByRole('textbox', { name: 'Summary' });
  await until(async () => (await summary.inputValue()) === 'Paid once, summarised once.', 'the summary');
  assert.equal(await blocked.count(), 0, 'no payment asked for');
  assert.ok((await standinRequests('me')).length > asked, 'the status was asked before deciding');
  assert.equal((await standinRequests('topup')).length, checkouts + 1, 'one checkout only');
  assert.equal(openedUrls().length, opened + 1, 'one checkout page only');
  assert.equal((await standinRequests('chat')).length, chats + 1);
  await balanceButton('10.00').waitFor();

  for (const name of historyFiles()) if (!entriesBefore.includes(name)) rmSync(join(historyDir, name));
  await page.getByRole('textbox', { name: 'Transcript' }).fill('');
});
