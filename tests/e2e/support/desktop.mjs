// What a user does outside the page: answering the window's native dialogs (file dialogs, yes/no
// questions) from the keyboard, as a person would (the dialog's window is found by its title on
// the X display, given the keyboard focus, and typed into with xdotool); dragging files in from
// another desktop window; playing sound through the default output.
import { execFile, spawn } from 'node:child_process';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';

import { env, until } from './app.mjs';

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

// Drags `paths` from a desktop window of their own (build/bin/drag_source) onto the app's window
// and drops them at its centre: a real X drag, as from a file manager. `hoverCheck` runs while
// the pointer holds the files over the window. Resolves with what the source saw ("dropped" or
// "cancelled").
export async function dragFilesOntoWindow(paths, { hoverCheck } = {}) {
  const source = spawn(join(env.root, 'build', 'bin', 'drag_source'), paths, { stdio: ['ignore', 'pipe', 'inherit'] });
  const said = [];
  createInterface({ input: source.stdout }).on('line', (line) => said.push(line));
  try {
    await until(() => said.includes('ready'), 'the drag source window', 20_000);
    const target = await dialogWindow('Zelmar Zevuruvov');
    const geometry = Object.fromEntries(
      (await xdotool('getwindowgeometry', '--shell', target)).split('\n').map((line) => line.split('=')),
    );
    const x = Number(geometry.X) + Math.floor(Number(geometry.WIDTH) / 2);
    const y = Number(geometry.Y) + Math.floor(Number(geometry.HEIGHT) / 2);
    // The source window sits at the top-left corner of the screen.
    await xdotool('mousemove', '--sync', '60', '60');
    await xdotool('mousedown', '1');
    // Move in steps so that both sides see the drag travel, as under a real hand.
    for (let i = 1; i <= 10; i += 1) {
      await xdotool('mousemove', '--sync', String(60 + Math.round(((x - 60) * i) / 10)), String(60 + Math.round(((y - 60) * i) / 10)));
    }
    await xdotool('mousemove', '--sync', String(x + 2), String(y + 2));
    if (hoverCheck) await hoverCheck();
    await xdotool('mouseup', '1');
    return await until(() => said.find((line) => line === 'dropped' || line === 'cancelled'), 'the end of the drag', 20_000);
  } finally {
    source.kill();
  }
}

// Plays a steady tone through the default output device until the returned stop is called.
export function playTone(frequency = 440) {
  const sox = spawn(
    'sox',
    ['-q', '-n', '-t', 'wav', '-r', '48000', '-c', '2', '-b', '16', '-', 'synth', '600', 'sine', String(frequency), 'vol', '0.5'],
    { stdio: ['ignore', 'pipe', 'ignore'] },
  );
  const player = spawn('pacat', ['--playback', '--file-format=wav'], { stdio: [sox.stdout, 'ignore', 'ignore'] });
  return () => {
    // sox finishes its file on SIGTERM and would block on the pipe that this process still holds.
    sox.stdout.destroy();
    player.kill('SIGKILL');
    sox.kill('SIGKILL');
  };
}
