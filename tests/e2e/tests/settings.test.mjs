// The settings document and the settings dialog as the user meets them.
import assert from 'node:assert/strict';
import { readFileSync, rmSync } from 'node:fs';
import { test } from 'node:test';

import { restartApp, screenshots, until, useWindow } from '../support/app.mjs';
import { answerDialog } from '../support/desktop.mjs';
import { CONFIG_FILE, mainScreen, openSettings, toast, untilConfig } from '../support/screen.mjs';

const session = useWindow();

const BUILT_INS = [
  ['consult', 'Consult summary', 488, 42],
  ['swoep', 'Consult report (SWOEP)', 548, 236],
  ['minutes', 'Meeting minutes', 504, 56],
  ['actions', 'Action points', 367, 66],
  ['dictation', 'Dictation cleanup', 422, 33],
];

test('a first start writes the default settings document in compact form', async () => {
  await restartApp(session, { beforeStart: () => rmSync(CONFIG_FILE, { force: true }) });
  await mainScreen(session.page);
  const text = await untilConfig(() => readFileSync(CONFIG_FILE, 'utf8'), 'config.json');
  const document = JSON.parse(text);
  // Compact: nothing between tokens, keys in the document's own order.
  assert.equal(text, JSON.stringify(document));
  assert.deepEqual(Object.keys(document), [
    'version',
    'language',
    'summaryStyles',
    'activeStyleId',
    'maxFileSizeMb',
  ]);
  assert.equal(
    text.slice(0, 90),
    '{"version":1,"language":"nl","summaryStyles":[{"id":"consult","name":"Consult summary","sy',
  );
  assert.ok(text.endsWith('"activeStyleId":"consult","maxFileSizeMb":24}'));
  assert.deepEqual(
    document.summaryStyles.map((s) => [s.id, s.name, s.systemPrompt.length, s.userPrompt.length]),
    BUILT_INS,
  );
  for (const style of document.summaryStyles) {
    assert.deepEqual(Object.keys(style), ['id', 'name', 'systemPrompt', 'userPrompt']);
  }
  // Non-ASCII characters are stored as they are, not escaped.
  assert.ok(text.includes('"person 2\\" \u2014 do not invent names'));
});

test('the loading view gives way to the main screen', async () => {
  const { page } = session;
  await mainScreen(page);
  assert.equal(await page.getByText('Loading…').count(), 0);
  assert.equal(await page.getByRole('heading', { name: 'Zelmar Zevuruvov' }).count(), 1);
  assert.equal(await page.getByRole('button', { name: 'History' }).getAttribute('title'), 'History');
  assert.equal(await page.getByRole('button', { name: 'Settings' }).getAttribute('title'), 'Settings');
  await page.getByText('Audio is processed via Zelmar Cloud and is not stored on any server.').waitFor();
});

test('settings open from the header and close with Escape, the shade and Close', async () => {
  const { page } = session;
  const closers = [
    ['Escape', () => page.keyboard.press('Escape')],
    ['a click on the shade', () => page.mouse.click(8, 8)],
    ['the Close button', (dialog) => dialog.getByRole('button', { name: 'Close' }).click()],
  ];
  for (const [how, close] of closers) {
    const dialog = await openSettings(page);
    await close(dialog);
    await dialog.waitFor({ state: 'hidden' });
    assert.equal(await dialog.count(), 0, how);
  }
  // A click inside the panel leaves it open.
  const dialog = await openSettings(page);
  await dialog.getByText('Transcription language').click();
  assert.equal(await dialog.isVisible(), true);
  await dialog.getByText('Zelmar Zevuruvov v0.1.5').waitFor();
  await dialog.getByText('LICENSE.ffmpeg').waitFor();
  await screenshots(page, 'settings');
  await page.keyboard.press('Escape');
});

test('the chosen language is stored and shown again after a restart', async () => {
  let dialog = await openSettings(session.page);
  assert.equal(await dialog.getByRole('radio', { name: 'Nederlands (Dutch)' }).isChecked(), true);
  // The choice shows once the settings document with it has been saved.
  await dialog.getByRole('radio', { name: 'English' }).click();
  await untilConfig((c) => c.language === 'en', 'language "en" in config.json');

  await restartApp(session);
  dialog = await openSettings(await mainScreen(session.page));
  assert.equal(await dialog.getByRole('radio', { name: 'English' }).isChecked(), true);
  await dialog.getByRole('radio', { name: 'Auto-detect' }).click();
  await untilConfig((c) => c.language === '', 'language "" in config.json');
  await dialog.getByRole('radio', { name: 'Nederlands (Dutch)' }).click();
  await untilConfig((c) => c.language === 'nl', 'language "nl" in config.json');
  await until(() => dialog.getByRole('radio', { name: 'Nederlands (Dutch)' }).isChecked(), 'Dutch shown as chosen');
  await session.page.keyboard.press('Escape');
});

test('a toast shows above an open dialog and can be dismissed there', async () => {
  const { page } = session;
  const dialog = await openSettings(page);
  await dialog.getByRole('button', { name: 'Restore original styles' }).click();
  await answerDialog('Restore original styles');
  const shown = toast(page, 'The original styles were already as they shipped.');
  await shown.waitFor();
  // The toast is what lies on top at its own centre, not the dialog's shade.
  const box = await shown.boundingBox();
  const topmost = await page.evaluate(
    ([x, y]) => document.elementFromPoint(x, y)?.closest('[role="alert"]')?.textContent ?? null,
    [box.x + box.width / 2, box.y + box.height / 2],
  );
  assert.equal(topmost, 'The original styles were already as they shipped.');
  await shown.getByRole('button', { name: 'Dismiss' }).click();
  await shown.waitFor({ state: 'detached' });
  assert.equal(await dialog.isVisible(), true);
  await page.keyboard.press('Escape');
});

test('toasts raised one after another stack, oldest on top, above the styles dialog', async () => {
  const { page } = session;
  const settings = await openSettings(page);
  await settings.getByRole('button', { name: 'Edit styles…' }).click();
  const styles = page.getByRole('dialog', { name: 'Summary styles' });
  await styles.getByRole('button', { name: 'Add style' }).click();
  await styles.getByRole('button', { name: 'Save' }).click();
  await styles.getByLabel('Name').fill(' ');
  await styles.getByRole('button', { name: 'Save' }).click();
  const shown = toast(page, 'Style name is required');
  await until(async () => (await shown.count()) === 2, 'two toasts');
  const [first, second] = [await shown.nth(0).boundingBox(), await shown.nth(1).boundingBox()];
  assert.ok(first.y < second.y, 'the older toast stands above the newer one');
  for (const box of [first, second]) {
    const onTop = await page.evaluate(
      ([x, y]) => document.elementFromPoint(x, y)?.closest('[role="alert"]') !== null,
      [box.x + box.width / 2, box.y + box.height / 2],
    );
    assert.equal(onTop, true);
  }
  await shown.nth(0).getByRole('button', { name: 'Dismiss' }).click();
  await until(async () => (await shown.count()) === 1, 'one toast left');
  await styles.getByRole('button', { name: 'Cancel' }).click();
  await page.keyboard.press('Escape');
  await styles.waitFor({ state: 'hidden' });
});
