// Editing the summary styles: add, edit, delete one or several, export to and import from real
// files through the window's own file dialogs, and restoring the built-in styles.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { after, env, screenshots, useWindow } from '../support/app.mjs';
import { answerDialog } from '../support/desktop.mjs';
import { mainScreen, openSettings, openStyles, readConfig, toast, untilConfig } from '../support/screen.mjs';

const session = useWindow();
const folder = mkdtempSync(join(env.tmpdir, 'styles-'));
after(() => rmSync(folder, { recursive: true, force: true }));

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const BUILT_IN_NAMES = [
  'Consult summary',
  'Consult report (SWOEP)',
  'Meeting minutes',
  'Action points',
  'Dictation cleanup',
];

let dialog;
const rows = () => dialog.getByRole('listitem');
const rowNames = async () =>
  (await rows().locator('p.truncate.font-medium').allTextContents()).map((t) => t.trim());
const styleNames = () => readConfig().summaryStyles.map((s) => s.name);

async function expectToast(text) {
  const shown = toast(session.page, text);
  await shown.first().waitFor();
  await shown.first().getByRole('button', { name: 'Dismiss' }).click();
}

test('the styles dialog opens from the settings, which close', async () => {
  await mainScreen(session.page);
  dialog = await openStyles(session.page);
  assert.equal(await session.page.getByRole('dialog', { name: 'Settings' }).count(), 0);
  assert.deepEqual(await rowNames(), BUILT_IN_NAMES);
  // The preview: the prompt's first 60 characters, then an ellipsis.
  const consult = readConfig().summaryStyles[0];
  assert.equal(await rows().first().locator('p').nth(1).textContent(), `${consult.systemPrompt.slice(0, 60)}…`);
  await screenshots(session.page, 'styles');
});

test('a new style is added with its name trimmed; a blank name is refused', async () => {
  await dialog.getByRole('button', { name: 'Add style' }).click();
  await dialog.getByLabel('Name').fill('   ');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await expectToast('Style name is required');
  await dialog.getByLabel('Name').fill('  Quick notes  ');
  await dialog.getByLabel('System prompt').fill('Keep it short.');
  await dialog.getByLabel('User prompt').fill('Notes, please.');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await expectToast('Style added');
  await untilConfig((c) => c.summaryStyles.length === 6, 'six styles in config.json');
  const added = readConfig().summaryStyles[5];
  assert.deepEqual({ ...added, id: '' }, { id: '', name: 'Quick notes', systemPrompt: 'Keep it short.', userPrompt: 'Notes, please.' });
  assert.match(added.id, UUID);
  assert.deepEqual(await rowNames(), [...BUILT_IN_NAMES, 'Quick notes']);
});

test('editing keeps its texts through Escape and saves the change', async () => {
  const { page } = session;
  await rows().nth(5).getByRole('button', { name: 'Edit' }).click();
  await dialog.getByLabel('Name').fill('Quick notes v2');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'hidden' });
  dialog = await openStyles(page);
  assert.equal(await dialog.getByLabel('Name').inputValue(), 'Quick notes v2');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await expectToast('Style updated');
  await untilConfig((c) => c.summaryStyles[5]?.name === 'Quick notes v2', 'the renamed style');
});

test('export of every style writes the file the user names; cancelling writes nothing', async () => {
  const all = join(folder, 'all.json');
  await dialog.getByRole('button', { name: 'Export' }).click();
  await answerDialog('Save As', { key: 'Escape' });
  assert.equal(existsSync(all), false);

  await dialog.getByRole('button', { name: 'Export' }).click();
  await answerDialog('Save As', { text: all });
  await expectToast('All styles exported');
  const text = readFileSync(all, 'utf8');
  assert.equal(text, JSON.stringify({ version: 1, summaryStyles: readConfig().summaryStyles }, null, 2));
  assert.equal(text.endsWith('}'), true);
});

test('in selection mode the chosen styles are exported and imported back as copies', async () => {
  const chosen = join(folder, 'chosen.json');
  await dialog.getByRole('button', { name: 'Select' }).click();
  // A click on the row or on its own button selects it.
  await rows().nth(5).click();
  await rows().nth(2).getByRole('button', { name: 'Select' }).click();
  await dialog.getByText('2 selected').waitFor();
  assert.equal(await rows().nth(2).getByRole('button', { name: 'Deselect' }).getAttribute('aria-pressed'), 'true');
  await screenshots(session.page, 'styles-selection');

  await dialog.getByText('2 selected').locator('..').getByRole('button', { name: 'Export' }).click();
  await answerDialog('Save As', { text: chosen });
  await expectToast('Exported 2 style(s)');
  // Selection mode ends after exporting a selection.
  await dialog.getByRole('button', { name: 'Select' }).waitFor();
  const exported = JSON.parse(readFileSync(chosen, 'utf8'));
  assert.deepEqual(exported.summaryStyles.map((s) => s.name), ['Meeting minutes', 'Quick notes v2']);

  await dialog.getByRole('button', { name: 'Import' }).click();
  await answerDialog('Open', { text: chosen });
  await expectToast('Imported 2 style(s)');
  await untilConfig((c) => c.summaryStyles.length === 8, 'eight styles');
  const styles = readConfig().summaryStyles;
  assert.deepEqual(styles.slice(6).map((s) => s.name), ['Meeting minutes', 'Quick notes v2']);
  // Both ids were taken, so both copies came in under new ones.
  assert.equal(new Set(styles.map((s) => s.id)).size, 8);
  assert.match(styles[6].id, UUID);
});

test('a broken import file shows its error and changes nothing', async () => {
  const cases = [
    ['no-array.json', '{"version":1,"styles":[]}', 'Invalid import file: summaryStyles must be an array'],
    ['bad-style.json', '{"summaryStyles":[{"id":"x","name":"X","systemPrompt":""}]}', 'Invalid style in import file'],
  ];
  for (const [name, content, error] of cases) {
    writeFileSync(join(folder, name), content);
    await dialog.getByRole('button', { name: 'Import' }).click();
    await answerDialog('Open', { text: join(folder, name) });
    await expectToast(error);
  }
  assert.equal(readConfig().summaryStyles.length, 8);
});

test('several styles are deleted at once after a yes', async () => {
  await dialog.getByRole('button', { name: 'Select' }).click();
  for (const index of [7, 5, 6]) await rows().nth(index).click();
  await dialog.getByText('3 selected').waitFor();
  await dialog.getByText('3 selected').locator('..').getByRole('button', { name: 'Delete' }).click();
  await answerDialog('Delete styles');
  await expectToast('Deleted 3 style(s)');
  await untilConfig((c) => c.summaryStyles.length === 5, 'five styles');
  assert.deepEqual(styleNames(), BUILT_IN_NAMES);
  await dialog.getByRole('button', { name: 'Select' }).waitFor();
});

test('one style is deleted after a yes, and restoring brings it back', async () => {
  const { page } = session;
  await rows().nth(3).getByRole('button', { name: 'Delete' }).click();
  await answerDialog('Delete style');
  await expectToast('Style deleted');
  await untilConfig((c) => c.summaryStyles.length === 4, 'four styles');
  await page.keyboard.press('Escape');

  const settings = await openSettings(page);
  await settings.getByRole('button', { name: 'Restore original styles' }).click();
  await answerDialog('Restore original styles');
  await expectToast('Restored 1 original style(s)');
  await untilConfig((c) => c.summaryStyles.length === 5, 'five styles again');
  assert.deepEqual(styleNames(), BUILT_IN_NAMES);
  await page.keyboard.press('Escape');
});
