<<<<<<< HEAD
// What a user does outside the page: typing into the window's own file dialogs, dragging files
// from another desktop window, playing sound through the default output; and what the cloud
// stand-in saw.
import { execFileSync, spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { join } from 'node:path';

import { env, until } from './app.mjs';

const xdotool = (...args) => execFileSync('xdotool', args.map(String)).toString().trim();

// The X window ids whose title matches `name` (a regular expression), or none.
export function windowsNamed(name) {
  try {
    return xdotool('search', '--onlyvisible', '--name', name).split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// Waits for the window's file dialog, types `path` into its file-name field and presses Return;
// with `path` null it presses Escape instead.
export async function answerFileDialog(path) {
  // Qt titles its own dialogs by their purpose: "Open File", "Save As"…
  const [dialog] = await until(() => {
    const found = windowsNamed('^(Open|Save|Find|Select)');
    return found.length > 0 && found;
  }, 'the file dialog', 20_000);
  xdotool('windowfocus', '--sync', dialog);
  if (path === null) {
    xdotool('key', '--window', dialog, 'Escape');
  } else {
    // The file-name field has the focus when the dialog opens; replace what it proposes.
    xdotool('key', '--clearmodifiers', 'ctrl+a');
    xdotool('type', '--delay', 5, path);
    xdotool('key', 'Return');
  }
  await until(() => windowsNamed('^(Open|Save|Find|Select)').length === 0, 'the file dialog to close', 20_000);
}

// Drags `paths` from a desktop window of their own onto the app's window and drops them at its
// centre: a real X drag, as from a file manager. Resolves with what the source saw ("dropped"
// or "cancelled").
export async function dragFilesOntoWindow(paths, { hoverCheck } = {}) {
  const source = spawn(join(env.root, 'build', 'bin', 'drag_source'), paths, { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: source.stdout });
  const said = [];
  lines.on('line', (line) => said.push(line));
  try {
    await until(() => said.includes('ready'), 'the drag source window', 20_000);
    const [target] = await until(() => {
      const found = windowsNamed('^Zelmar Zevuruvov$');
      return found.length > 0 && found;
    }, 'the app window');
    const geometry = Object.fromEntries(
      xdotool('getwindowgeometry', '--shell', target)
        .split('\n')
        .map((line) => line.split('=')),
    );
    const x = Number(geometry.X) + Math.floor(Number(geometry.WIDTH) / 2);
    const y = Number(geometry.Y) + Math.floor(Number(geometry.HEIGHT) / 2);
    xdotool('mousemove', '--sync', 60, 60);
    xdotool('mousedown', 1);
    // Move in steps so that both sides see the drag travel, as under a real hand.
    for (let i = 1; i <= 10; i += 1) {
      xdotool('mousemove', '--sync', 60 + Math.round(((x - 60) * i) / 10), 60 + Math.round(((y - 60) * i) / 10));
      await new Promise((resolve) => setTimeout(resolve, 30));
    }
    xdotool('mousemove', '--sync', x + 2, y + 2);
    if (hoverCheck) await hoverCheck();
    xdotool('mouseup', 1);
    return await until(() => said.find((line) => line === 'dropped' || line === 'cancelled'), 'the end of the drag', 20_000);
  } finally {
    source.kill();
  }
}

// Plays a steady tone through the default output device until the returned stop is called.
export function playTone(frequency = 440) {
  const sox = spawn('sox', ['-q', '-n', '-t', 'wav', '-r', '48000', '-c', '2', '-b', '16', '-', 'synth', '600', 'sine', String(frequency), 'vol', '0.5'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const player = spawn('pacat', ['--playback', '--file-format=wav'], { stdio: [sox.stdout, 'ignore', 'ignore'] });
  return () => {
    player.kill();
    sox.kill();
  };
}

// The cloud stand-in's records and scripts.
export const standin = {
  async requests(route) {
    const all = await (await fetch(`${env.standin}/__standin/requests`)).json();
    return route === undefined ? all : all.filter((request) => request.route === route);
  },
  async script(document) {
    const response = await fetch(`${env.standin}/__standin/script`, { method: 'POST', body: JSON.stringify(document) });
    if (!response.ok) throw new Error(`stand-in refused the script: ${await response.text()}`);
  },
  async reset() {
    await fetch(`${env.standin}/__standin/reset`, { method: 'POST' });
  },
};

// A form field of a recorded multipart request.
export const partOf = (request, name) => request.parts.find((part) => part.name === name);
=======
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
>>>>>>> main
