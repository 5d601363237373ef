// `make bench`: what the trace points cost. The direct form and the log
// writer measured in this build without the trace library (each trace point
// one branch), in the same sources built without trace points
// (ZANTO_UNTRACED_BUILD_DIR, configured with -DZANTO_TRACE_POINTS=OFF), and
// with the host's trace library recording. Runs alternate between the
// builds; each figure takes the best of ROUNDS runs (the least disturbed:
// on shared cores the spread between runs is several times the 2% sought).
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { report, setting } = require('./figures');
const { measureDirect } = require('./direct_child');

const buildDir = path.resolve(process.env.ZANTO_BUILD_DIR || path.join(__dirname, '..', 'build'));
const untracedDir = path.resolve(process.env.ZANTO_UNTRACED_BUILD_DIR || `${buildDir}-untraced`);
const ROUNDS = setting(9, 1);
const DIRECT_CALLS = setting(500000, 20000);
// A direct call records two events: its span's begin and end.
const EVENTS_PER_DIRECT_CALL = 2;

const best = (values) => Math.min(...values);  // the fastest run: a time
const highest = (values) => Math.max(...values);  // the highest rate

function run(command, args, env) {
  const result = spawnSync(command, args, { env: { ...process.env, ...env }, encoding: 'utf8', timeout: 120000 });
  if (result.status !== 0) throw new Error(`${command} ${args.join(' ')}: ${result.error || result.stderr}`);
  return result.stdout;
}

// ns per direct call in `dir`'s build.
const directNs = (dir, env = {}) => measureDirect(dir, DIRECT_CALLS, env).bridgeNs;

function logLinesPerS(dir) {
  const out = run(path.join(dir, 'bin', 'log_bench'), [], {});
  return Number(/^bench log_lines_per_s (\S+)$/m.exec(out)[1]);
}

function main() {
  if (!fs.existsSync(path.join(untracedDir, 'lib', 'zanto_host.node'))) {
    console.error(`trace_cost: skipped, no build without trace points in ${untracedDir}`);
    return;
  }
  const captureDir = fs.mkdtempSync(path.join(os.tmpdir(), 'zanto-trace-cost-'));
  const recording = {
    LD_PRELOAD: [process.env.LD_PRELOAD, path.join(buildDir, 'lib', 'libhitrace_ndk.z.so')].filter(Boolean).join(':'),
    ZANTO_HITRACE_OUT: path.join(captureDir, 'capture'),
  };
  // No log_bench in a libc++ build (spdlog is built for libstdc++): the log
  // writer's half is left out there.
  const withLog = [buildDir, untracedDir].every((dir) => fs.existsSync(path.join(dir, 'bin', 'log_bench')));
  if (!withLog) console.error('trace_cost: no log_bench in these builds: trace_off_log_vs_untraced left out');
  const samples = { off: [], untraced: [], on: [], logOff: [], logUntraced: [] };
  try {
    for (let round = 0; round < ROUNDS; round += 1) {
      samples.off.push(directNs(buildDir));
      samples.untraced.push(directNs(untracedDir));
      fs.rmSync(recording.ZANTO_HITRACE_OUT, { force: true });
      samples.on.push(directNs(buildDir, recording));
      if (!withLog) continue;
      samples.logOff.push(logLinesPerS(buildDir));
      samples.logUntraced.push(logLinesPerS(untracedDir));
    }
  } finally {
    fs.rmSync(captureDir, { recursive: true, force: true });
  }
  const off = best(samples.off);
  const untraced = best(samples.untraced);
  const on = best(samples.on);
  report('direct_untraced_ns', untraced.toFixed(1), { unit: 'ns/call', comparedWith: 'built without trace points' });
  report('trace_off_direct_vs_untraced', (off / untraced).toFixed(3), {
    unit: '×', comparedWith: 'direct_ns here (no trace library) ÷ direct_untraced_ns', target: '≤ 1.02' });
  report('trace_on_ns_per_event', ((on - off) / EVENTS_PER_DIRECT_CALL).toFixed(1), {
    unit: 'ns/event', comparedWith: 'direct call recorded by the host trace library, less unrecorded, per event' });
  if (!withLog) return;
  report('trace_off_log_vs_untraced', (highest(samples.logOff) / highest(samples.logUntraced)).toFixed(3), {
    unit: '×', comparedWith: 'log_lines_per_s here ÷ the same built without trace points', target: '≥ 0.98' });
}

main();
