#!/usr/bin/env node
// Runs the demo and every JavaScript-hosted test file under each Node-API
// engine, each file in a process of its own (the libraries' singletons are
// process-wide), and prints one summary line per engine.
//
//   node tests/engines/run.js [ENGINE ...]
//
// ENGINE: node (the system's, or NODE), node22, node24, node26, bun, deno
// (default: all six), or node-arm64, the aarch64 build's node under the
// emulator (its launcher, <build>/bin/node).
// ZANTO_ENGINES names the engines when no argument does (make test-engines
// ENGINES=...). ZANTO_BUILD_DIR names the build; NODE the node to use
// (default: this one).
// Bun, Deno and the Node lines come from tests/engines/node_modules (`npm ci`
// there); node for arm64 from tests/aarch64/node_modules.
// Per-file logs and JUnit reports land in <build>/engines/<engine>/.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');

const root = path.join(__dirname, '..', '..');
const buildDir = path.resolve(process.env.ZANTO_BUILD_DIR || path.join(root, 'build'));
const testDir = path.join(root, 'tests', 'js');
const demo = path.join(root, 'demo', 'demo.js');
const packages = path.join(__dirname, 'node_modules');
// The slowest file (the exit-safety soak) takes about a minute under the
// slowest engine; anything near these limits hangs. Node and Deno end a test
// whose promise can never settle; Bun waits for its per-test limit.
const FILE_LIMIT_S = 600;
const BUN_TEST_LIMIT_MS = 180 * 1000;
// Files run ZANTO_ENGINE_JOBS at a time (default 1), each still in a
// process of its own: the suites already share the machine under ctest -j2.
const JOBS = Math.max(1, Number(process.env.ZANTO_ENGINE_JOBS) || 1);
// The longest files, longest last (those not named count as short).
const SLOW_FILES = ['demo.test.js', 'liveness.test.js', 'conversion_failure.test.js', 'hand_off.test.js',
  'exit_safety.test.js'];

// Bun's default build needs AVX2; its baseline build runs on any x86-64.
function bunBinary() {
  const cpu = fs.readFileSync('/proc/cpuinfo', 'utf8');
  const flavour = /\bavx2\b/.test(cpu) ? 'bun-linux-x64' : 'bun-linux-x64-baseline';
  return path.join(packages, '@oven', flavour, 'bin', 'bun');
}

// Per engine: its binary, how it runs a script, and how it runs a test file
// writing a JUnit report. `fileDepth` is how deep the report nests a file's
// top-level tests (Node's report has no element per file); `repeatsSubtests`:
// the report lists subtests again at the top level.
// A Node: how it runs a script and a test file, with `binary` as its binary
// and `testFlags` before the file's.
const nodeEngine = (binary, testFlags = []) => ({
  binary,
  script: (file) => [file],
  test: (file, junit) => ['--force-node-api-uncaught-exceptions-policy=true', '--test', ...testFlags,
    '--test-reporter=tap', '--test-reporter-destination=stdout',
    '--test-reporter=junit', `--test-reporter-destination=${junit}`, file],
  fileDepth: 1,
  repeatsSubtests: false,
});
const npmNode = (alias) => () => path.join(packages, alias, 'bin', 'node');

const ENGINES = {
  node: nodeEngine(() => process.env.NODE || process.execPath),
  // The maintained lines, each pinned in the lock.
  node22: nodeEngine(npmNode('node22')),
  node24: nodeEngine(npmNode('node24')),
  node26: nodeEngine(npmNode('node26')),
  bun: {
    binary: bunBinary,
    script: (file) => [file],
    // Bun's per-test limit is 5 s by default; Node's and Deno's none.
    test: (file, junit) => ['test', `--timeout=${BUN_TEST_LIMIT_MS}`, '--reporter=junit',
      `--reporter-outfile=${junit}`, file],
    fileDepth: 2,
    repeatsSubtests: false,
  },
  deno: {
    binary: () => path.join(packages, '@deno', 'linux-x64-glibc', 'deno'),
    script: (file) => ['run', '-A', '--unstable-detect-cjs', file],
    test: (file, junit) => ['test', '-A', '--unstable-detect-cjs', '--v8-flags=--expose-gc',
      '--reporter=junit', `--junit-path=${junit}`, file],
    fileDepth: 2,
    repeatsSubtests: true,
  },
  // Only when asked for: the build must be an aarch64 one.
  // Its test runner runs the file in its own process (which is already the
  // file's alone), not in a child started from process.execPath: that is
  // the aarch64 binary, which only the launcher can start.
  'node-arm64': { ...nodeEngine(() => path.join(buildDir, 'bin', 'node'), ['--test-isolation=none']), onRequest: true,
    missing: 'npm ci --cpu=arm64 in tests/aarch64, and an aarch64 build' },
};

function unescapeXml(text) {
  const entities = { lt: '<', gt: '>', quot: '"', apos: "'", amp: '&' };
  return text.replace(/&(lt|gt|quot|apos|amp);/g, (_, name) => entities[name]);
}

// The top-level tests of a JUnit report as {name, outcome}. A test fails
// when it or any subtest has a <failure> or <error> (Deno's "Cancelled");
// it is skipped when it carries <skipped> itself (a todo test included).
// Deno lists subtests again as "parent > subtest": those count with their
// parent. Node reports a file that ended before its tests were reported as
// one test named after the file: that is a failure.
function topLevelTests(xml, { fileDepth, repeatsSubtests }, file) {
  const tests = [];
  const tag = /<(\/?)(testsuites|testsuite|testcase|failure|error|skipped)\b((?:[^>"]|"[^"]*")*?)(\/?)>/g;
  let depth = 0;
  let current = null;
  const finish = () => {
    if (current && !current.repeat) {
      const failedOutright = current.failed || current.name === file;
      tests.push({ name: current.name, outcome: current.skipped ? 'skipped' : failedOutright ? 'failed' : 'passed' });
    }
    current = null;
  };
  for (let match; (match = tag.exec(xml));) {
    const [, closing, name, attributes, selfClosing] = match;
    if (closing) {
      depth -= 1;
      if (depth === fileDepth) finish();
      continue;
    }
    if (depth === fileDepth && (name === 'testcase' || name === 'testsuite')) {
      const title = unescapeXml((/\bname="([^"]*)"/.exec(attributes) || [])[1] || '?');
      const failures = Number((/\bfailures="(\d+)"/.exec(attributes) || [])[1] || 0);
      const repeat = repeatsSubtests && tests.some((t) => title.startsWith(`${t.name} > `));
      current = { name: title, failed: failures > 0, skipped: false, repeat };
    } else if (current && (name === 'failure' || name === 'error')) {
      current.failed = true;
    } else if (current && name === 'skipped' && depth === fileDepth + 1) {
      current.skipped = true;
    }
    if (selfClosing) {
      if (depth === fileDepth) finish();
    } else {
      depth += 1;
    }
  }
  return tests;
}

// Runs one process with its output in `logPath`; resolves to how it ended.
// coreutils' timeout signals the process's whole group at the limit.
function runLogged(binary, args, logPath) {
  const log = fs.openSync(logPath, 'w');
  const started = Date.now();
  return new Promise((resolve) => {
    const child = spawn('timeout', ['-k', '10', String(FILE_LIMIT_S), binary, ...args], {
      cwd: root,
      env: { ...process.env, ZANTO_BUILD_DIR: buildDir },
      stdio: ['ignore', log, log],
    });
    let error = null;
    child.on('error', (e) => { error = e; });
    child.on('close', (status, signal) => {
      fs.closeSync(log);
      // timeout leads a process group of its own: whatever the test left
      // running there (a child that ignored SIGTERM) ends now.
      try { process.kill(-child.pid, 'SIGKILL'); } catch { /* nothing left */ }
      const timedOut = status === 124 || status === 137;
      const ended = error ? error.message
        : timedOut ? `no end within ${FILE_LIMIT_S} s`
        : signal ? `signal ${signal}` : `exit ${status}`;
      resolve({ ok: !error && status === 0, ended, ms: Date.now() - started });
    });
  });
}

// Runs `jobs` at most `width` at a time, in order of start; resolves when all ended.
async function pooled(jobs, width) {
  let next = 0;
  const lane = async () => {
    while (next < jobs.length) await jobs[next++]();
  };
  await Promise.all(Array.from({ length: Math.min(width, jobs.length) }, lane));
}

// The end of a log without stack frames, so a failure's message shows.
function tail(file, lines = 40) {
  return fs.readFileSync(file, 'utf8').split('\n').filter((line) => !/^\s+at /.test(line))
    .slice(-lines).join('\n');
}

async function runEngine(engineName) {
  const engine = ENGINES[engineName];
  const binary = engine.binary();
  const outDir = path.join(buildDir, 'engines', engineName);
  fs.rmSync(outDir, { recursive: true, force: true });
  fs.mkdirSync(outDir, { recursive: true });
  const counts = { passed: 0, failed: 0, skipped: 0 };
  const failures = [];
  if (!fs.existsSync(binary)) {
    failures.push(`${binary} is missing (${engine.missing || 'npm ci in tests/engines'})`);
    return { engineName, version: '?', counts: { ...counts, failed: 1 }, failures };
  }
  const versionText = spawnSync(binary, ['--version'], { encoding: 'utf8' }).stdout || '';
  const version = (/\d+\.\d+\.\d+/.exec(versionText) || ['?'])[0];

  const demoLog = path.join(outDir, 'demo-session.log');
  const runDemo = async () => {
    const demoRun = await runLogged(binary, engine.script(demo), demoLog);
    if (demoRun.ok) counts.passed += 1;
    else { counts.failed += 1; failures.push(`demo: ${demoRun.ended}\n${tail(demoLog)}`); }
    process.stdout.write(`${engineName} demo: ${demoRun.ended}, ${(demoRun.ms / 1000).toFixed(1)} s\n`);
  };

  const runFile = async (file) => {
    const base = file.replace(/\.test\.js$/, '');
    const junit = path.join(outDir, `${base}.xml`);
    const logPath = path.join(outDir, `${base}.log`);
    const testFile = path.join(testDir, file);
    const run = await runLogged(binary, engine.test(testFile, junit), logPath);
    const tests = fs.existsSync(junit) ? topLevelTests(fs.readFileSync(junit, 'utf8'), engine, testFile) : [];
    for (const t of tests) counts[t.outcome] += 1;
    const failed = tests.filter((t) => t.outcome === 'failed').map((t) => t.name);
    // A process that ended badly with every test passed (a crash at exit),
    // or a file that reported no test at all (its process left early),
    // fails the file all the same.
    if (!run.ok && failed.length === 0) { counts.failed += 1; failed.push(`(the process: ${run.ended})`); }
    if (tests.length === 0 && failed.length === 0) { counts.failed += 1; failed.push('(no test reported)'); }
    if (failed.length > 0) failures.push(`${file}: ${failed.join('; ')}\n${tail(logPath)}`);
    process.stdout.write(`${engineName} ${file}: ${tests.length} tests, ${run.ended}, ${(run.ms / 1000).toFixed(1)} s\n`);
  };

  // The files that take longest start first, so that the last to end is a short one.
  const files = fs.readdirSync(testDir).filter((f) => f.endsWith('.test.js')).sort()
    .sort((a, b) => SLOW_FILES.indexOf(b) - SLOW_FILES.indexOf(a));
  await pooled([runDemo, ...files.map((file) => () => runFile(file))], JOBS);
  failures.sort();
  return { engineName, version, counts, failures };
}

async function main() {
  const chosen = process.argv.length > 2 ? process.argv.slice(2)
    : (process.env.ZANTO_ENGINES || '').split(/\s+/).filter(Boolean);
  for (const name of chosen) {
    if (!ENGINES[name]) {
      console.error(`unknown engine ${name}; known: ${Object.keys(ENGINES).join(', ')}`);
      process.exit(2);
    }
  }
  const defaults = Object.keys(ENGINES).filter((name) => !ENGINES[name].onRequest);
  const results = [];
  for (const name of chosen.length ? chosen : defaults) results.push(await runEngine(name));
  for (const { engineName, failures } of results) {
    for (const failure of failures) console.log(`\n--- ${engineName}: ${failure}`);
  }
  // Under the emulator the build is part of the configuration's name.
  const summary = results.map(({ engineName, version, counts }) => {
    const build = ENGINES[engineName].onRequest ? `, ${path.basename(buildDir)}` : '';
    return `${engineName} (${version}${build}): ${counts.passed} passed, ${counts.failed} failed, ${counts.skipped} skipped\n`;
  }).join('');
  // Also kept beside the reports, for a caller that runs several builds.
  fs.writeFileSync(path.join(buildDir, 'engines', 'summary.txt'), summary);
  process.stdout.write(`\n${summary}`);
  process.exit(results.some((r) => r.counts.failed > 0) ? 1 : 0);
}

main().catch((error) => { console.error(error); process.exit(1); });
