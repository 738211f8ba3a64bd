// Answering the window's native dialogs (file dialogs, yes/no questions) from the keyboard, as a
// person would: the dialog's window is found by its title on the X display, given the keyboard
// focus, and typed into with xdotool.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

import { until } from './app.mjs';

const run = promisify(execFile);

async function xdotool(...args) {
  const { stdout } = await run('xdotool', args);
  return stdout.trim();
}

// The id of the visible window titled exactly `title`, once it shows.
export async function dialogWindow(title, ms = 20_000) {
  const pattern = `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;
  return until(
    async () => {
      try {
        return (await xdotool('search', '--onlyvisible', '--name', pattern)).split('\n')[0] || null;
      } catch {
        return null; // xdotool exits non-zero while nothing matches
      }
    },
    `the dialog "${title}"`,
    ms,
  );
}

async function windowGone(id) {
  await until(
    async () => {
      try {
        await xdotool('getwindowname', id);
        return !(await xdotool('search', '--onlyvisible', '--name', '.*')).split('\n').includes(id);
      } catch {
        return true;
      }
    },
    'the dialog to close',
  );
}

// Focuses the dialog, types `text` (when given) and presses `key`; waits until it has closed.
export async function answerDialog(title, { text, key = 'Return' } = {}) {
  const id = await dialogWindow(title);
  await xdotool('windowfocus', '--sync', id);
  if (text !== undefined) {
    // The file name field has the focus when a file dialog opens; replace what it proposes.
    await xdotool('key', '--clearmodifiers', 'ctrl+a');
    await xdotool('type', '--delay', '5', '--clearmodifiers', text);
  }
  await xdotool('key', '--clearmodifiers', key);
  await windowGone(id);
}
