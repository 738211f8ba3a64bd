// A whole session with the keyboard alone, and the focus in every dialog: it moves inside when
// the dialog opens, Tab and Shift+Tab keep it there, and it goes back to what opened the dialog.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { after, before, env, screenshots, until, useWindow } from '../support/app.mjs';
import { resetStandin, scriptStandin } from '../support/cloud.mjs';
import { readConfig, toastsFrom, untilConfig } from '../support/screen.mjs';

const historyDir = join(env.data, 'com.morvalintex.zelmar-zevuruvov', 'history');
const historyFiles = () => (existsSync(historyDir) ? readdirSync(historyDir) : []);
let filesBefore = [];
let languageBefore = null;

const session = useWindow();

before(async () => {
  filesBefore = historyFiles();
  // A first start writes the settings file shortly after the page has loaded.
  await untilConfig((c) => {
    languageBefore = c.language;
    return true;
  }, 'config.json');
});
after(async () => {
  for (const name of historyFiles()) if (!filesBefore.includes(name)) rmSync(join(historyDir, name));
  await resetStandin();
  // The language goes back to what it was, chosen as a user chooses it.
  if (languageBefore !== null && readConfig().language !== languageBefore) {
    const { page } = session;
    await page.getByRole('button', { name: 'Settings' }).click();
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    const label = { nl: 'Nederlands (Dutch)', en: 'English', '': 'Auto-detect' }[languageBefore];
    // The choice shows once it is saved, so it is clicked rather than checked at once.
    await dialog.getByRole('radio', { name: label }).click();
    await untilConfig((c) => c.language === languageBefore, 'the language as it was');
    await page.keyboard.press('Escape');
  }
});

// What has the keyboard focus, as a screen reader names it, and the dialog it lies in.
function focused(page) {
  return page.evaluate(() => {
    const element = document.activeElement;
    if (element === null || element === document.body) return { name: '', dialog: null, tag: 'BODY' };
    const dialog = element.closest('[role="dialog"], [role="alertdialog"]');
    const dialogName = dialog ? document.getElementById(dialog.getAttribute('aria-labelledby') ?? '')?.textContent : null;
    const labelled = element.getAttribute('aria-labelledby');
    const name =
      element.getAttribute('aria-label') ??
      (labelled ? document.getElementById(labelled)?.textContent : null) ??
      (element.labels?.[0]?.textContent || element.textContent || '');
    return { name: name.trim(), dialog: dialogName ?? null, tag: element.tagName };
  });
}

// Presses Tab (or Shift+Tab) until the focus is on what `wanted` accepts.
async function tabTo(page, wanted, what, { shift = false, max = 40 } = {}) {
  for (let i = 0; i < max; i += 1) {
    await page.keyboard.press(shift ? 'Shift+Tab' : 'Tab');
    const now = await focused(page);
    if (wanted(now)) return now;
  }
  throw new Error(`Tab never reached ${what}`);
}

const named = (name) => (now) => now.name === name;

// The focus is inside the dialog `name` now, and stays there through a full round of Tab and
// one of Shift+Tab; pictures of the dialog with its focus are kept.
async function focusStaysIn(page, name, picture) {
  const start = await focused(page);
  assert.equal(start.dialog, name, `focus inside "${name}" on opening, found on ${JSON.stringify(start)}`);
  await screenshots(page, `focus-${picture}`);
  const seen = new Set();
  for (const key of ['Tab', 'Shift+Tab']) {
    for (let i = 0; i < 14; i += 1) {
      await page.keyboard.press(key);
      const now = await focused(page);
      assert.equal(now.dialog, name, `${key} #${i + 1} left "${name}" for ${JSON.stringify(now)}`);
      seen.add(now.name);
    }
  }
  return seen;
}

test('a whole session with the keyboard alone', async () => {
  const { page } = session;
  await scriptStandin({ chat_answer: { content: 'Keyboard summary: all went well.' } });
  const wanted = languageBefore === 'en' ? ['Nederlands (Dutch)', 'nl'] : ['English', 'en'];

  // Settings, from the header, with Enter.
  await tabTo(page, named('Settings'), 'the Settings button');
  await page.keyboard.press('Enter');
  await page.getByRole('dialog', { name: 'Settings' }).waitFor();
  const inSettings = await focused(page);
  assert.equal(inSettings.dialog, 'Settings');
  assert.equal(inSettings.tag, 'INPUT', 'the chosen language has the focus');

  // The arrow keys move through the language group; the choice is saved as it moves.
  const target = wanted[0];
  for (let i = 0; i < 3 && (await focused(page)).name !== target; i += 1) await page.keyboard.press('ArrowDown');
  assert.equal((await focused(page)).name, target);
  await untilConfig((c) => c.language === wanted[1], `language "${wanted[1]}" in config.json`);
  await until(() => page.getByRole('radio', { name: target }).isChecked(), `${target} shown as chosen`);

  await page.keyboard.press('Escape');
  await page.getByRole('dialog', { name: 'Settings' }).waitFor({ state: 'detached' });
  assert.deepEqual(await focused(page), { name: 'Settings', dialog: null, tag: 'BUTTON' });

  // A transcript typed into its box.
  await tabTo(page, (now) => now.tag === 'TEXTAREA' && now.name === 'Transcript', 'the transcript box');
  const transcript = `Typed without a mouse ${Date.now()}.`;
  await page.keyboard.type(transcript);
  assert.equal(await page.getByRole('textbox', { name: 'Transcript' }).inputValue(), transcript);

  // Summarize: the button waits for the cloud credential.
  await until(() => page.getByRole('button', { name: 'Summarize', exact: true }).isEnabled(), 'Summarize enabled');
  await tabTo(page, named('Summarize'), 'the Summarize button');
  const summarised = await toastsFrom(page);
  await page.keyboard.press('Enter');
  await summarised.until('Summary ready');
  assert.equal(await page.getByRole('textbox', { name: 'Summary' }).inputValue(), 'Keyboard summary: all went well.');

  // The transcript is cleared so that loading the entry visibly brings it back.
  await page.getByRole('textbox', { name: 'Transcript' }).focus();
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  assert.equal(await page.getByRole('textbox', { name: 'Transcript' }).inputValue(), '');

  // History, back up the page with Shift+Tab.
  await tabTo(page, named('History'), 'the History button', { shift: true });
  await page.keyboard.press('Enter');
  const history = page.getByRole('dialog', { name: 'History' });
  await history.waitFor();
  const first = await focused(page);
  assert.equal(first.dialog, 'History');
  assert.ok(first.name.includes('Keyboard summary: all went well.'), `the newest entry has the focus: ${first.name}`);
  await page.keyboard.press('Enter');
  await history.getByText(transcript).waitFor();
  await tabTo(page, named('Load into editor'), 'Load into editor');
  const loaded = await toastsFrom(page);
  await page.keyboard.press('Enter');
  await history.waitFor({ state: 'detached' });
  await loaded.until('Session loaded — you can summarize it again with any style');
  assert.equal(await page.getByRole('textbox', { name: 'Transcript' }).inputValue(), transcript);
  assert.deepEqual(await focused(page), { name: 'History', dialog: null, tag: 'BUTTON' });
});

test('the balance menu by keyboard: it takes the focus, the arrows move, Escape gives it back; a press outside goes through', async () => {
  const { page } = session;
  const balance = page.getByRole('button', { name: /^Balance: €/ });
  await balance.waitFor({ timeout: 30_000 });
  const buttonName = await balance.getAttribute('aria-label');
  await page.getByRole('button', { name: 'History' }).focus();
  await tabTo(page, named(buttonName), 'the balance button', { shift: true });
  await page.keyboard.press('Enter');
  const menu = page.getByRole('menu', { name: 'Balance' });
  await menu.waitFor();
  assert.equal((await focused(page)).name, 'Buy credit', 'the menu takes the focus');
  assert.equal(await balance.getAttribute('aria-expanded'), 'true');
  await screenshots(page, 'balance-menu-open');
  for (const [key, name] of [['ArrowDown', 'Manage billing'], ['ArrowDown', 'Buy credit'], ['ArrowUp', 'Manage billing'], ['Home', 'Buy credit']]) {
    await page.keyboard.press(key);
    assert.equal((await focused(page)).name, name, `after ${key}`);
  }
  await page.keyboard.press('Escape');
  await menu.waitFor({ state: 'detached' });
  assert.deepEqual(await focused(page), { name: buttonName, dialog: null, tag: 'BUTTON' });

  // Opened with the mouse, a click on History closes the menu and opens History at once.
  await balance.click();
  await menu.waitFor();
  await page.getByRole('button', { name: 'History' }).click();
  await menu.waitFor({ state: 'detached' });
  const history = page.getByRole('dialog', { name: 'History' });
  await history.waitFor();
  await page.keyboard.press('Escape');
  await history.waitFor({ state: 'detached' });
});

test('settings and styles hold the focus and give it back, also from one to the other', async () => {
  const { page } = session;
  await page.getByRole('button', { name: 'Settings' }).focus();
  await page.keyboard.press('Enter');
  const seen = await focusStaysIn(page, 'Settings', 'settings');
  for (const name of ['Close', 'Edit styles…', 'Restore original styles']) assert.ok(seen.has(name), name);

  // Settings → Edit styles… → the styles dialog; closing it gives the focus to Settings.
  await tabTo(page, named('Edit styles…'), 'Edit styles…');
  await page.keyboard.press('Enter');
  await page.getByRole('dialog', { name: 'Summary styles' }).waitFor();
  const styles = await focusStaysIn(page, 'Summary styles', 'styles');
  assert.ok([...styles].some((name) => name.startsWith('Edit Consult')), [...styles].join(', '));

  // The form replaces the list and takes the focus; Escape closes, focus back on Settings.
  await tabTo(page, named('Add style'), 'Add style');
  await page.keyboard.press('Enter');
  assert.equal((await focused(page)).name, 'Name');
  await focusStaysIn(page, 'Summary styles', 'styles-form');
  await tabTo(page, named('Cancel'), 'Cancel');
  await page.keyboard.press('Enter');
  assert.equal((await focused(page)).name, 'Add style', 'the focus is back on what opened the form');
  await page.keyboard.press('Escape');
  await page.getByRole('dialog', { name: 'Summary styles' }).waitFor({ state: 'detached' });
  assert.deepEqual(await focused(page), { name: 'Settings', dialog: null, tag: 'BUTTON' });

  // Opened from the style bar's link, the styles dialog gives the focus back to the link.
  await page.getByRole('button', { name: 'Edit styles…' }).focus();
  await page.keyboard.press('Enter');
  await page.getByRole('dialog', { name: 'Summary styles' }).waitFor();
  assert.equal((await focused(page)).dialog, 'Summary styles');
  await page.keyboard.press('Escape');
  assert.deepEqual(await focused(page), { name: 'Edit styles…', dialog: null, tag: 'BUTTON' });
});

test('history, top-up and out-of-credit dialogs hold the focus and give it back', async () => {
  const { page } = session;
  await page.getByRole('button', { name: 'History', exact: true }).focus();
  await page.keyboard.press('Enter');
  await focusStaysIn(page, 'History', 'history');
  await page.keyboard.press('Escape');
  assert.deepEqual(await focused(page), { name: 'History', dialog: null, tag: 'BUTTON' });

  // The top-up dialog, from the balance menu; it closes with its own buttons only.
  const balance = page.getByRole('button', { name: /^Balance: €/ });
  await balance.waitFor();
  await balance.focus();
  await page.keyboard.press('Enter');
  await page.getByRole('menuitem', { name: 'Buy credit' }).focus();
  await page.keyboard.press('Enter');
  const seen = await focusStaysIn(page, 'Tegoed kopen', 'topup');
  assert.ok([...seen].some((name) => name.includes('10,00')), [...seen].join(', '));
  await tabTo(page, named('Sluiten'), 'Sluiten');
  await page.keyboard.press('Enter');
  await page.getByRole('dialog', { name: 'Tegoed kopen' }).waitFor({ state: 'detached' });
  const back = await focused(page);
  assert.equal(back.dialog, null);
  assert.match(back.name, /^Balance: €/);

  // Out of credit: Summarize opens the dialog instead of summarising.
  await scriptStandin({ account: { balance: 0, out_of_credit: true } });
  await page.reload({ waitUntil: 'load' });
  await page.getByRole('textbox', { name: 'Transcript' }).fill('Out of credit.');
  await page.getByRole('button', { name: 'Balance: €0.00' }).waitFor();
  await page.getByRole('button', { name: 'Summarize', exact: true }).focus();
  await page.keyboard.press('Enter');
  await page.getByRole('dialog', { name: 'Je tegoed is op' }).waitFor();
  await focusStaysIn(page, 'Je tegoed is op', 'out-of-credit');
  await tabTo(page, named('Annuleren'), 'Annuleren');
  await page.keyboard.press('Enter');
  await page.getByRole('dialog', { name: 'Je tegoed is op' }).waitFor({ state: 'detached' });
  assert.deepEqual(await focused(page), { name: 'Summarize', dialog: null, tag: 'BUTTON' });
  await resetStandin();
});
