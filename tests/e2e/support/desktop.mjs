// What a user does outside the page: answering the window's native dialogs (file dialogs, yes/no
// questions) from the keyboard, as a person would (the dialog's window is found by its title on
// the X display, given the keyboard focus, and typed into with xdotool); dragging files in from
// another desktop window; playing sound through the default output.
import { execFile, spawn } from 'node:child_process';
import { chmodSync, copyFileSync, linkSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';

import { env, until } from './app.mjs';
import { launchSettings } from './launch.mjs';

const run = promisify(execFile);

async function xdotool(...args) {
  const { stdout } = await run('xdotool', args);
  return stdout.trim();
}

const titlePattern = (title) => `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;

// The id of the visible window titled exactly `title`, once it shows.
export async function dialogWindow(title, ms = 20_000) {
  const pattern = titlePattern(title);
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

// Whether a window titled exactly `title` shows now (a dialog that should not have opened).
export async function isDialogShown(title) {
  const pattern = titlePattern(title);
  try {
    return (await xdotool('search', '--onlyvisible', '--name', pattern)) !== '';
  } catch {
    return false; // xdotool exits non-zero while nothing matches
  }
}

async function windowGone(id, ms = 60_000) {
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
    ms,
  );
}

// Focuses the dialog, types `text` (when given) and presses `key`; waits until it has closed.
export async function answerDialog(title, { text, key = 'Return' } = {}) {
  const id = await dialogWindow(title);
  const answer = async () => {
    await xdotool('windowfocus', '--sync', id);
    if (text !== undefined) {
      // The file name field has the focus when a file dialog opens; replace what it proposes.
      await xdotool('key', '--clearmodifiers', 'ctrl+a');
      await xdotool('type', '--delay', '5', '--clearmodifiers', text);
    }
    await xdotool('key', '--clearmodifiers', key);
  };
  await answer();
  // On a loaded machine a file dialog's name completion can pop up late and take the key for
  // itself, or the first typed characters land before the name field has the focus; the dialog
  // is then still open, and the whole answer is given again.
  for (let attempt = 0; attempt < 3; attempt++) {
    try {
      await windowGone(id, 10_000);
      return;
    } catch {
      await answer().catch(() => {});
    }
  }
  await windowGone(id);
}

// Lines the window writes for each drop it passes on to its page (src/shell/main_view.cpp).
const DROP_PASSED_ON = /^\[zelmar-zevuruvov\] drop of \d+ file\(s\) passed on/;

function dropsPassedOn() {
  try {
    return readFileSync(launchSettings().log, 'utf8')
      .split('\n')
      .filter((line) => DROP_PASSED_ON.test(line)).length;
  } catch {
    return 0;
  }
}

// One real X drag of `paths` from a desktop window of their own (build/bin/drag_source) onto the
// app's window, released at its centre once the window accepts the drag. Resolves with "passed
// on" when the window handed the drop to its page, "cancelled" when the drag ended without a drop
// and "lost" when the source dropped but the window received nothing. The source lives until the
// window has taken the drop: the dropped data is fetched from it after the release.
async function dragOnce(paths, hoverCheck) {
  const source = spawn(join(env.root, 'build', 'bin', 'drag_source'), paths, { stdio: ['ignore', 'pipe', 'inherit'] });
  const said = [];
  createInterface({ input: source.stdout }).on('line', (line) => said.push(line));
  let pressed = false;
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
    pressed = true;
    // Move in steps so that both sides see the drag travel, as under a real hand.
    for (let i = 1; i <= 10; i += 1) {
      await xdotool('mousemove', '--sync', String(60 + Math.round(((x - 60) * i) / 10)), String(60 + Math.round(((y - 60) * i) / 10)));
    }
    await xdotool('mousemove', '--sync', String(x + 2), String(y + 2));
    const accepted = await until(() => said.includes('accepted'), 'the window to accept the drag', 15_000).then(
      () => true,
      () => false,
    );
    if (!accepted) return 'lost';
    if (hoverCheck) await hoverCheck();
    const before = dropsPassedOn();
    pressed = false;
    await xdotool('mouseup', '1');
    const end = await until(() => said.find((line) => line === 'dropped' || line === 'cancelled'), 'the end of the drag', 20_000);
    if (end === 'cancelled') return 'cancelled';
    const received = await until(() => dropsPassedOn() > before, 'the window to pass the drop on', 10_000).then(
      () => true,
      () => false,
    );
    return received ? 'passed on' : 'lost';
  } finally {
    if (pressed) await xdotool('mouseup', '1').catch(() => undefined);
    source.kill();
  }
}

// Drags `paths` from another desktop window onto the app's window and drops them at its centre:
// a real X drag, as from a file manager. `hoverCheck` runs while the pointer holds the files over
// the window. An X drag that the window never received (the simulated pointer is not a hand, and
// a busy display can lose one) is made again, up to `attempts` times in all; a drop that the window
// passed on is never repeated, so a drop that its page then misses fails the test that made it.
// Resolves with "dropped" once the window has passed the drop on.
export async function dragFilesOntoWindow(paths, { hoverCheck, attempts = 3 } = {}) {
  const outcomes = [];
  for (let attempt = 0; attempt < attempts; attempt += 1) {
    const outcome = await dragOnce(paths, hoverCheck);
    if (outcome === 'passed on') return 'dropped';
    outcomes.push(outcome);
  }
  throw new Error(`the window received none of ${attempts} drags (${outcomes.join(', ')})`);
}

// Another desktop window beside the app's (the drag source's, which stays until closed), so a test
// can move the keyboard focus away from the app's window and back, as a user switching windows
// does. Each move waits until the window's page has seen it.
export async function besideWindow(page) {
  const source = spawn(join(env.root, 'build', 'bin', 'drag_source'), [], { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const said = [];
    createInterface({ input: source.stdout }).on('line', (line) => said.push(line));
    await until(() => said.includes('ready'), 'the other window', 20_000);
    const other = await dialogWindow('zelmar drag source');
    const app = await dialogWindow('Zelmar Zevuruvov');
    const focusTo = async (id, pageHasFocus) => {
      await xdotool('windowfocus', '--sync', id);
      await until(async () => (await page.evaluate(() => document.hasFocus())) === pageHasFocus, 'the focus to move', 10_000);
    };
    return {
      async awayAndBack() {
        await focusTo(other, false);
        await focusTo(app, true);
      },
      close: () => source.kill(),
    };
  } catch (error) {
    source.kill();
    throw error;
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

// A copy of the app whose ffmpeg (the one it runs, beside its executable) cuts every meeting mix
// to its first `seconds`, as an ffmpeg that gave up early would; every other run is the real
// ffmpeg's. Gives the copy's path; the caller removes `dir` when done.
export function appWithShortMixes(dir, seconds = 1) {
  const built = join(env.root, 'build', 'bin');
  const app = join(dir, 'zelmar-zevuruvov');
  try {
    linkSync(join(built, 'zelmar-zevuruvov'), app);
  } catch {
    copyFileSync(join(built, 'zelmar-zevuruvov'), app);
    chmodSync(app, 0o755);
  }
  const ffmpeg = realpathSync(join(built, 'ffmpeg'));
  writeFileSync(
    join(dir, 'ffmpeg'),
    `#!/bin/bash
# The output comes last; a meeting mix's is cut short.
case "\${@: -1}" in
  *_meeting.m4a) exec '${ffmpeg}' "\${@:1:$#-1}" -t ${seconds} "\${@: -1}" ;;
esac
exec '${ffmpeg}' "$@"
`,
    { mode: 0o755 },
  );
  return app;
}
