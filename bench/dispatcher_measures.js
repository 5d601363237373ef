// The example producer's figures, measured in whichever process loads this
// (bench/bridge_bench.js, and bench/runtimes.js's child processes, one per
// C++ runtime's build).
'use strict';

// How long each callback takes to answer when the worker's wake-up is timed:
// long enough that a wait which polls with a growing sleep shows it.
const WAKE_ANSWER_MS = 2;

async function waitFor(host, done, what, limitMs) {
  const deadline = host.nowMs() + limitMs;
  while (!done()) {
    if (host.nowMs() > deadline) throw new Error(`${what}: not done within ${limitMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

// The example producer's calls per second: `calls` queued from an engine
// thread, each a callback that answers at once. After host.vornInit().
async function producerCallsPerS(host, calls) {
  let seen = 0;
  let lastAt = 0;
  host.vornRegister('bench', () => {
    seen += 1;
    if (seen === calls) lastAt = host.nowMs();
    return 1;
  });
  const started = host.nowMs();
  await host.vornQueueFromEngine(Array.from({ length: calls }, (_, i) => ['bench', [['int', i]]]));
  await waitFor(host, () => seen === calls, 'dispatcher calls', 60_000);  // a loaded machine is slow, not stuck
  return calls / ((lastAt - started) / 1000);
}

// How late the worker runs again after each callback of `samples` that answer
// after WAKE_ANSWER_MS, in µs, sorted: from the callback's return (callJsCallBack
// releases completionSemaphore right after) to the worker's next task. After
// host.vornInit() on this thread.
async function wakeLateUs(host, samples) {
  const returnedAt = [];
  host.vornRegister('benchWake', () => {
    const answerAt = host.nowMs() + WAKE_ANSWER_MS;
    while (host.nowMs() < answerAt); // the JS thread answers this late
    returnedAt.push(host.nowMs());
    return 1;
  });
  const wokeAt = await host.vornWakeTimes('benchWake', samples);
  if (returnedAt.length !== samples) throw new Error(`wake-up: ${returnedAt.length} of ${samples} callbacks ran`);
  return wokeAt.map((at, i) => (at - returnedAt[i]) * 1000).sort((a, b) => a - b);
}

// The floor of wakeLateUs on this machine, in µs, sorted: a native thread
// asleep on the same kind of semaphore, released by another after
// WAKE_ANSWER_MS of work, nothing else on the path (host.benchWakeFloor).
function wakeFloorUs(host, samples) {
  return host.benchWakeFloor(samples, WAKE_ANSWER_MS);
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

module.exports = { WAKE_ANSWER_MS, waitFor, producerCallsPerS, wakeLateUs, wakeFloorUs, percentile };
