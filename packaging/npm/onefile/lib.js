'use strict';
// Finds the onefile program of this platform: it lives in the package of
// the platform (onefile-linux-x64, onefile-win32-x64), which npm installs
// as an optional dependency on that platform only.
const path = require('path');

const programs = {
  'linux-x64': { package: 'onefile-linux-x64', file: 'onefile' },
  'win32-x64': { package: 'onefile-win32-x64', file: 'onefile.exe' },
};

// The program's full path; throws an Error of one line on a platform that
// has none, or when its package is missing (installed with
// --no-optional, or copied from another platform).
function executablePath() {
  const platform = `${process.platform}-${process.arch}`;
  const program = programs[platform];
  if (!program) {
    throw new Error(`onefile has no program for ${platform}: it runs on ${Object.keys(programs).join(' and ')}`);
  }
  let manifest;
  try {
    manifest = require.resolve(`${program.package}/package.json`);
  } catch (error) {
    throw new Error(`onefile's program for ${platform} is not installed: the package ${program.package} is ` +
                    'missing (install without --omit=optional, on this platform)');
  }
  return path.join(path.dirname(manifest), 'bin', program.file);
}

module.exports = { executablePath, programs };
