#!/usr/bin/env node
'use strict';
// `onefile` from npm: runs this platform's program with the same arguments,
// standard handles and environment, and ends as it ended (its exit status,
// or the signal that ended it).
const { spawn } = require('child_process');
const { executablePath } = require('../lib.js');

let program;
try {
  program = executablePath();
} catch (error) {
  process.stderr.write(`onefile: error: ${error.message}\n`);
  process.exit(1);
}

const child = spawn(program, process.argv.slice(2), { stdio: 'inherit', windowsHide: true });
// Ctrl+C reaches the program itself (one process group, one console): it
// removes what it was writing and ends, and this wrapper ends after it.
// Signals sent to the wrapper alone are passed on.
const passedOn = ['SIGTERM', 'SIGHUP'];
process.on('SIGINT', () => {});
for (const signal of passedOn) {
  process.on(signal, () => child.kill(signal));
}
child.on('error', (error) => {
  process.stderr.write(`onefile: error: cannot start ${program}: ${error.message}\n`);
  process.exit(1);
});
child.on('exit', (code, signal) => {
  if (signal) {
    process.removeAllListeners(signal);
    process.kill(process.pid, signal);
    return;
  }
  process.exit(code);
});
