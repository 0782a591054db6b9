'use strict';
// The onefile tool for build scripts written in JavaScript. Each function
// runs this platform's program with --json and settles with its result:
// resolves with the JSON object the tool printed, or rejects with an Error
// whose message is the tool's own one-line message, with `result` (the JSON
// object, when there is one) and `exitCode` beside it. Warnings and the
// other lines for people go to this process's standard error as the tool
// prints them.
const { spawn } = require('child_process');
const { executablePath } = require('./lib.js');

// {appDir, launch, output, level, windowLog, args: [...], exclude: [...],
// progressWindow: true, ...}: every option of `onefile build` by its name in
// camelCase (--window-log is windowLog); `args` are the --arg values. A
// true flag is given, a false or undefined one not; a list gives the option
// once per value.
function optionArguments(options, positional) {
  const argv = [];
  const renamed = { args: 'arg' };
  for (const [key, value] of Object.entries(options || {})) {
    if (positional.includes(key) || value === undefined || value === null || value === false) {
      continue;
    }
    const flag = '--' + (renamed[key] || key).replace(/[A-Z]/g, (c) => '-' + c.toLowerCase());
    if (value === true) {
      argv.push(flag);
    } else if (Array.isArray(value)) {
      for (const item of value) {
        argv.push(`${flag}=${item}`);
      }
    } else {
      argv.push(`${flag}=${value}`);
    }
  }
  return argv;
}

function run(command, argv) {
  return new Promise((resolve, reject) => {
    let program;
    try {
      program = executablePath();
    } catch (error) {
      reject(error);
      return;
    }
    const child = spawn(program, [command, ...argv, '--json'], {
      stdio: ['ignore', 'pipe', 'inherit'],
      windowsHide: true,
    });
    const chunks = [];
    child.stdout.on('data', (chunk) => chunks.push(chunk));
    child.on('error', reject);
    child.on('close', (exitCode, signal) => {
      let result = null;
      try {
        result = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      } catch (error) {
        result = null;
      }
      if (exitCode === 0 && result) {
        resolve(result);
        return;
      }
      // A launcher that is not sound has problems, not errors: the first
      // one's line, as verify prints it.
      const errors = (result && result.errors) || [];
      const problems = (result && result.problems) || [];
      const message = errors.length > 0 ? errors[errors.length - 1]
        : problems.length > 0 ? `${result.launcher}: ${problems[0]}`
          : signal ? `onefile ${command} ended by ${signal}` : `onefile ${command} failed with status ${exitCode}`;
      const error = new Error(message);
      error.result = result;
      error.exitCode = exitCode;
      reject(error);
    });
  });
}

function required(options, names, command) {
  for (const name of names) {
    if (options === undefined || options[name] === undefined) {
      throw new TypeError(`onefile.${command}: ${name} is required`);
    }
  }
}

// Packs options.appDir into the launcher options.output.
async function build(options) {
  required(options, ['appDir', 'launch', 'output'], 'build');
  return run('build', [String(options.appDir), ...optionArguments(options, ['appDir'])]);
}

// Links options.payload, unchanged, into the launcher options.output.
async function link(options) {
  required(options, ['payload', 'output'], 'link');
  return run('link', [String(options.payload), ...optionArguments(options, ['payload'])]);
}

// Checks a launcher completely; resolves with {sound: true, ...}, rejects
// with the first problem when it is not sound.
async function verify(launcher) {
  return run('verify', [String(launcher)]);
}

// Unpacks a launcher's files into directory as its first start would.
async function extract(launcher, directory) {
  return run('extract', [String(launcher), String(directory)]);
}

module.exports = { build, link, verify, extract, executablePath };
