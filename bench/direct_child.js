// The direct form's figures from a fresh node process running `buildDir`'s
// build (host.benchDirect there, with testManagerTextInt registered and the
// process's JS thread made its manager's). Code placement moves these
// figures by several percent from one process to the next, so callers take
// several processes' median or best rather than one process's.
'use strict';
const path = require('node:path');
const { spawnSync } = require('node:child_process');

// A child still running after this long is stuck.
const CHILD_TIME_LIMIT_MS = 120000;

// {bridgeNs, floorNs, rawNs} per call; throws when the child fails.
function measureDirect(buildDir, calls, env = {}) {
  const script = `const { host } = require(${JSON.stringify(path.join(__dirname, '..', 'roles', 'load_addon'))});
    host.hilogEcho(false);
    const noop = () => {};
    host.register('TestManager', 'testManagerTextInt', noop);
    host.setMainThreadId('TestManager', host.jsThreadId());
    console.log(JSON.stringify(host.benchDirect(noop, ${calls})));`;
  const result = spawnSync(process.execPath, ['-e', script], {
    env: { ...process.env, ZANTO_BUILD_DIR: buildDir, ...env },
    encoding: 'utf8',
    timeout: CHILD_TIME_LIMIT_MS,
  });
  if (result.status !== 0) throw new Error(`direct form in ${buildDir}: ${result.error || result.stderr}`);
  return JSON.parse(result.stdout.trim().split('\n').pop());
}

module.exports = { measureDirect };
