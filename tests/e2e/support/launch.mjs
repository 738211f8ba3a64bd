// Starts and stops the application for the end-to-end run. The launch settings live in a JSON
// file that run.sh writes (ZELMAR_E2E_LAUNCH): the program, its environment, the remote-debugging
// port and the log file. The pids of the instances started are kept in the file named by its
// `pidFile`, so that any test file can restart the app and none is left running behind another;
// each with its start time, since by the time a later test stops the app a pid of an instance
// long ended may be another process's (pids wrap at 32768 on a busy machine).
import { spawn } from 'node:child_process';
import { appendFileSync, openSync, readFileSync } from 'node:fs';
import { createConnection } from 'node:net';

export function launchSettings() {
  const file = process.env.ZELMAR_E2E_LAUNCH;
  if (!file) throw new Error('ZELMAR_E2E_LAUNCH is not set; run the tests through tests/e2e/run.sh');
  return JSON.parse(readFileSync(file, 'utf8'));
}

export function runningPid() {
  const started = startedInstances();
  return started.length > 0 ? started[started.length - 1].pid : null;
}

// When a process started, in clock ticks after boot: with its pid, it names that process only.
function startTime(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19];
  } catch {
    return null;
  }
}

// Every instance this run has started, oldest first (a line each in the pid file: pid and start
// time).
function startedInstances() {
  try {
    return readFileSync(launchSettings().pidFile, 'utf8')
      .split('\n')
      .map((line) => {
        const [pid, start] = line.split(' ');
        return { pid: Number(pid), start };
      })
      .filter(({ pid, start }) => pid > 0 && start);
  } catch {
    return [];
  }
}

// Still running: the same pid, started at the same time.
function alive({ pid, start }) {
  return startTime(pid) === start;
}

// Sends a signal to the app and its engine processes (each instance leads its own group).
function signalGroup(pid, signal) {
  try {
    process.kill(-pid, signal);
  } catch {
    try {
      process.kill(pid, signal);
    } catch {
      // Already gone.
    }
  }
}

function portAnswers(port) {
  return new Promise((resolve) => {
    const socket = createConnection({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

// Ends every instance this run started: politely (SIGTERM) or as a crash would (SIGKILL), and
// waits until they are gone and the remote-debugging port is free again.
export async function stopApp({ signal = 'SIGTERM', ms = 20_000 } = {}) {
  const instances = startedInstances().filter(alive);
  for (const instance of instances) signalGroup(instance.pid, signal);
  const deadline = Date.now() + ms;
  while (instances.some(alive) || (await portAnswers(launchSettings().port))) {
    if (Date.now() > deadline) {
      for (const instance of instances.filter(alive)) signalGroup(instance.pid, 'SIGKILL');
      if (Date.now() > deadline + 10_000)
        throw new Error(`the app did not end: ${instances.map(({ pid }) => pid).join(' ')}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Starts an instance with the launch settings, `extraEnv` added to its environment; `program`:
// another copy of the executable (one with programs of its own beside it).
export function startApp(extraEnv = {}, program = launchSettings().program) {
  const settings = launchSettings();
  const log = openSync(settings.log, 'a');
  const child = spawn(program, [], {
    env: { ...process.env, ...settings.env, ...extraEnv },
    stdio: ['ignore', log, log],
    detached: true,
  });
  child.unref();
  appendFileSync(settings.pidFile, `${child.pid} ${startTime(child.pid)}\n`);
  return child.pid;
}

if (process.argv[2] === 'start') startApp();
if (process.argv[2] === 'stop') await stopApp();
