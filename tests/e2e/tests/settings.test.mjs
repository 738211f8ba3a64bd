// The settings document and the settings dialog as the user meets them.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { env, restartApp, screenshots, until, useWindow } from '../support/app.mjs';
import { answerDialog } from '../support/desktop.mjs';
import { CONFIG_FILE, dismissToast, mainScreen, openSettings, toast, untilConfig } from '../support/screen.mjs';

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

test('a settings file cut off mid-way is said at start, kept beside at the first change, and a toast says where', async () => {
  const cutOff = readFileSync(CONFIG_FILE, 'utf8').replace('"language":"nl"', '"language":"en"').slice(0, 300);
  const folder = dirname(CONFIG_FILE);
  const keptFiles = () => readdirSync(folder).filter((name) => name.startsWith('config.json.unreadable-'));
  await restartApp(session, { beforeStart: () => writeFileSync(CONFIG_FILE, cutOff) });
  const { page } = session;
  // Said before any change, while the screen shows the default styles.
  const atStart = page.getByRole('alert').filter({
    has: page.getByText('The settings could not be read, so the defaults apply.', { exact: true }),
  });
  await atStart.waitFor();
  await screenshots(page, 'settings-unreadable-at-start');
  await dismissToast(atStart);
  const dialog = await openSettings(await mainScreen(page));
  // The defaults apply, and nothing is written until a change.
  assert.equal(await dialog.getByRole('radio', { name: 'Nederlands (Dutch)' }).isChecked(), true);
  assert.equal(readFileSync(CONFIG_FILE, 'utf8'), cutOff);
  assert.deepEqual(keptFiles(), []);

  await dialog.getByRole('radio', { name: 'English' }).click();
  await untilConfig((c) => c.language === 'en', 'language "en" in config.json');
  const kept = keptFiles();
  assert.equal(kept.length, 1, kept.join());
  assert.match(kept[0], /^config\.json\.unreadable-\d{8}-\d{6}Z$/);
  assert.equal(readFileSync(join(folder, kept[0]), 'utf8'), cutOff);
  const notice = toast(
    page,
    `The settings could not be read, so the defaults apply. The old file was kept as ${join(folder, kept[0])}`,
  );
  await notice.waitFor();
  await screenshots(page, 'settings-unreadable-kept');

  // Said once: the next change keeps nothing more.
  await dismissToast(notice);
  await dialog.getByRole('radio', { name: 'Nederlands (Dutch)' }).click();
  await untilConfig((c) => c.language === 'nl', 'language "nl" in config.json');
  assert.deepEqual(keptFiles(), kept);
  assert.equal(await toast(page, 'The settings could not be read').count(), 0);
  await page.keyboard.press('Escape');
  rmSync(join(folder, kept[0]));
});

test('settings kept elsewhere through a link are read and saved through it, and a missing target is never written over', async () => {
  const elsewhere = mkdtempSync(join(env.systemTmpdir, 'dotfiles-'));
  const target = join(elsewhere, 'config.json');
  const away = join(elsewhere, 'unmounted.json');
  const isLink = () => lstatSync(CONFIG_FILE).isSymbolicLink();
  try {
    await restartApp(session, {
      beforeStart: () => {
        writeFileSync(target, readFileSync(CONFIG_FILE, 'utf8').replace('"language":"nl"', '"language":"en"'));
        rmSync(CONFIG_FILE);
        symlinkSync(target, CONFIG_FILE);
      },
    });
    let dialog = await openSettings(await mainScreen(session.page));
    assert.equal(await dialog.getByRole('radio', { name: 'English' }).isChecked(), true);
    await dialog.getByRole('radio', { name: 'Auto-detect' }).click();
    await untilConfig((c) => c.language === '', 'language "" saved through the link');
    assert.equal(isLink(), true, 'the save kept the link');
    assert.deepEqual(readdirSync(elsewhere), ['config.json']);
    await session.page.keyboard.press('Escape');

    // The drive with the settings is not mounted: said at start, and nothing is written over them.
    await restartApp(session, { beforeStart: () => renameSync(target, away) });
    const { page } = session;
    await toast(page, 'The settings could not be read, so the defaults apply.').waitFor();
    await mainScreen(page);
    assert.equal(isLink(), true);
    assert.deepEqual(readdirSync(elsewhere), ['unmounted.json']);
    assert.deepEqual(readdirSync(dirname(CONFIG_FILE)).filter((name) => name.startsWith('config.json.')), []);

    // Back again, they are the user's as they were.
    await restartApp(session, { beforeStart: () => renameSync(away, target) });
    dialog = await openSettings(await mainScreen(session.page));
    assert.equal(await dialog.getByRole('radio', { name: 'Auto-detect' }).isChecked(), true);
    await dialog.getByRole('radio', { name: 'Nederlands (Dutch)' }).click();
    await untilConfig((c) => c.language === 'nl', 'language "nl" saved through the link');
    await session.page.keyboard.press('Escape');
  } finally {
    // The next tests find a plain file with the settings again.
    const text = readFileSync(existsSync(target) ? target : away, 'utf8');
    rmSync(CONFIG_FILE, { force: true });
    writeFileSync(CONFIG_FILE, text);
    rmSync(elsewhere, { recursive: true, force: true });
  }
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

test('a change that cannot be saved says why, and the screen keeps what is saved', async () => {
  const { page } = session;
  const stored = readFileSync(CONFIG_FILE, 'utf8');
  const before = JSON.parse(stored).language;
  const other = before === 'en' ? 'Nederlands (Dutch)' : 'English';
  const kept = before === 'en' ? 'English' : before === '' ? 'Auto-detect' : 'Nederlands (Dutch)';
  // A folder where the settings file belongs: the file can be neither written nor replaced.
  rmSync(CONFIG_FILE);
  mkdirSync(join(CONFIG_FILE, 'blocked'), { recursive: true });
  try {
    const dialog = await openSettings(page);
    await dialog.getByRole('radio', { name: other }).click();
    const failure = toast(page, 'The language could not be saved: ');
    await failure.waitFor();
    assert.equal(await failure.getAttribute('data-toast-type'), 'error');
    // The cause is the native side's own text.
    assert.match(await failure.innerText(), /\(os error \d+\)/);
    await screenshots(page, 'settings-save-failed');
    assert.equal(await dialog.getByRole('radio', { name: kept }).isChecked(), true);
    assert.equal(await dialog.getByRole('radio', { name: other }).isChecked(), false);

    // A style added in the styles dialog is not claimed, and its form keeps what was typed.
    await dialog.getByRole('button', { name: 'Edit styles…' }).click();
    const styles = page.getByRole('dialog', { name: 'Summary styles' });
    await styles.getByRole('button', { name: 'Add style' }).click();
    await styles.getByLabel('Name').fill('Never saved');
    await styles.getByRole('button', { name: 'Save' }).click();
    await toast(page, 'The new style could not be saved: ').waitFor();
    assert.equal(await styles.getByLabel('Name').inputValue(), 'Never saved');
    assert.equal(await toast(page, 'Style added').count(), 0);
    await styles.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await styles.getByText('Never saved').count(), 0);
    await page.keyboard.press('Escape');
  } finally {
    rmSync(CONFIG_FILE, { recursive: true, force: true });
    writeFileSync(CONFIG_FILE, stored);
  }
  // Once the file can be written again, the next change is saved and shown.
  const dialog = await openSettings(page);
  await dialog.getByRole('radio', { name: other }).click();
  await untilConfig((c) => c.language !== before, 'the other language in config.json');
  await until(() => dialog.getByRole('radio', { name: other }).isChecked(), `${other} shown as chosen`);
  await dialog.getByRole('radio', { name: kept }).click();
  await untilConfig((c) => c.language === before, 'the language as it was');
  await page.keyboard.press('Escape');
});

const run = promisify(execFile);

test('toasts fit a narrow window, and the window asks for a sensible minimum size', async () => {
  const { page } = session;
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Zelmar Zevuruvov$']);
  const id = stdout.trim().split('\n')[0];
  // What the window tells the window manager about its size.
  const hints = (await run('xprop', ['-id', id, 'WM_NORMAL_HINTS'])).stdout;
  assert.match(hints, /program specified minimum size: 480 by 520/);

  // Without a window manager nothing holds the window to that size: the page must cope.
  const size = (width, height) => run('xdotool', ['windowsize', '--sync', id, String(width), String(height)]);
  await size(340, 700);
  try {
    await until(async () => (await page.evaluate(() => innerWidth)) === 340, 'a 340 px wide page');
    await page.getByRole('button', { name: 'Clear' }).first().click();
    const shown = toast(page, 'Already empty');
    await shown.waitFor();
    // Where the toast comes to rest: it slides in from the side.
    let box = null;
    await until(async () => {
      const last = box;
      box = await shown.boundingBox();
      return last !== null && JSON.stringify(last) === JSON.stringify(box);
    }, 'the toast to come to rest', 5_000);
    assert.ok(box.x >= 0 && box.x + box.width <= 340, `the toast stands inside the window: ${JSON.stringify(box)}`);
    await screenshots(page, 'toast-narrow-window');
  } finally {
    await size(980, 860);
  }
  await until(async () => (await page.evaluate(() => innerWidth)) === 980, 'the page at 980 px again');
});
