// `make bench-libcxx`: the example producer on the two C++ runtimes in one
// run: the libc++ build (ZANTO_BUILD_DIR; the device's runtime) against the
// libstdc++ build (ZANTO_LIBSTDCXX_BUILD_DIR). Each round runs one fresh
// process per build, in alternating order, so a change in the machine's
// state moves both sides; calls per second count per round (their ratio's
// median over the rounds), wake-up samples are pooled per side.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { report, setting } = require('./figures');
const { WAKE_ANSWER_MS, percentile } = require('./dispatcher_measures');

// Rounds are cheap (a second or two each) and one round's ratio swings widely on
// shared cores: enough of them for a steady median.
const ROUNDS = setting(9, 1);
const CALLS = Number(process.env.BENCH_DISPATCHER_CALLS || setting(3000, 200));
const WAKE_SAMPLES = setting(200, 20);
// A child still running after this long is stuck.
const CHILD_TIME_LIMIT_MS = 120000;

const sides = {
  libstdcxx: path.resolve(process.env.ZANTO_LIBSTDCXX_BUILD_DIR || ''),
  libcxx: path.resolve(process.env.ZANTO_BUILD_DIR || ''),
};

// Whether the build in `dir` was configured against libc++.
function usesLibcxx(dir) {
  const cache = fs.readFileSync(path.join(dir, 'CMakeCache.txt'), 'utf8');
  return /^ZANTO_LIBCXX:\w+=(ON|1|TRUE|YES)$/im.test(cache);
}

// One process on `dir`'s build: {callsPerS, wakeLateUs: [...], wakeFloorUs: [...]}.
function measure(dir) {
  const script = `const { host } = require(${JSON.stringify(path.join(__dirname, '..', 'roles', 'load_addon'))});
    const m = require(${JSON.stringify(path.join(__dirname, 'dispatcher_measures'))});
    host.hilogEcho(false);
    host.vornInit();
    (async () => {
      await m.producerCallsPerS(host, ${Math.min(CALLS, 200)}); // warms up
      const callsPerS = await m.producerCallsPerS(host, ${CALLS});
      const wakeLateUs = await m.wakeLateUs(host, ${WAKE_SAMPLES});
      const wakeFloorUs = await m.wakeFloorUs(host, ${WAKE_SAMPLES});
      console.log(JSON.stringify({ callsPerS, wakeLateUs, wakeFloorUs }));
    })().catch((error) => { console.error(error); process.exit(1); });`;
  const result = spawnSync(process.execPath, ['-e', script], {
    env: { ...process.env, ZANTO_BUILD_DIR: dir },
    encoding: 'utf8',
    timeout: CHILD_TIME_LIMIT_MS,
  });
  if (result.status !== 0) throw new Error(`example producer in ${dir}: ${result.error || result.stderr}`);
  return JSON.parse(result.stdout.trim().split('\n').pop());
}

function main() {
  if (!usesLibcxx(sides.libcxx) || usesLibcxx(sides.libstdcxx)) {
    throw new Error(`${sides.libcxx} must be built against libc++ and ${sides.libstdcxx} against libstdc++`);
  }
  const rates = { libstdcxx: [], libcxx: [] };
  const late = { libstdcxx: [], libcxx: [] };
  const floor = { libstdcxx: [], libcxx: [] };
  for (let round = 0; round < ROUNDS; round += 1) {
    const order = round % 2 === 0 ? ['libstdcxx', 'libcxx'] : ['libcxx', 'libstdcxx'];
    for (const side of order) {
      const got = measure(sides[side]);
      rates[side].push(got.callsPerS);
      late[side].push(...got.wakeLateUs);
      floor[side].push(...got.wakeFloorUs);
    }
  }
  const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
  const ratios = rates.libcxx.map((rate, i) => rate / rates.libstdcxx[i]);
  const spread = [...ratios].sort((a, b) => a - b);
  for (const side of ['libstdcxx', 'libcxx']) {
    report(`dispatcher_${side}_calls_per_s`, median(rates[side]).toFixed(0), {
      unit: 'calls/s',
      comparedWith: `the example producer, ${CALLS} calls from an engine thread, ${side === 'libcxx' ? 'libc++' : 'libstdc++'} ` +
        `build, median of ${ROUNDS} processes`,
    });
  }
  report('dispatcher_libcxx_vs_libstdcxx', median(ratios).toFixed(3), {
    unit: '×',
    comparedWith: `libc++ ÷ libstdc++ calls/s per round, median of ${ROUNDS} (rounds ${spread[0].toFixed(2)}–` +
      `${spread[spread.length - 1].toFixed(2)})`,
    target: '≥ 0.8',
  });
  for (const side of ['libstdcxx', 'libcxx']) {
    const sorted = late[side].sort((a, b) => a - b);
    report(`dispatcher_wake_late_us_${side}`, percentile(sorted, 50).toFixed(1), {
      unit: 'µs',
      comparedWith: `as dispatcher_wake_late_us, ${side === 'libcxx' ? 'libc++' : 'libstdc++'} build, ${sorted.length} ` +
        `calls answering after ${WAKE_ANSWER_MS} ms pooled over ${ROUNDS} processes (p90 ${percentile(sorted, 90).toFixed(1)})`,
      target: '≤ 50',
    });
    const floorSorted = floor[side].sort((a, b) => a - b);
    report(`dispatcher_wake_floor_us_${side}`, percentile(floorSorted, 50).toFixed(1), {
      unit: 'µs',
      comparedWith: `as dispatcher_wake_floor_us, same processes (p90 ${percentile(floorSorted, 90).toFixed(1)})`,
    });
  }
}

main();
