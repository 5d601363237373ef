// The libraries' trace points, recorded by the host's trace library
// (libhitrace_ndk.z.so, preloaded into a child process): every call form
// leaves its spans, paired, with unique ids, the right names and nesting; a
// handed-off call and a dropped call leave their marks. Without the trace
// library nothing is recorded and every call still arrives.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { host, runNode, buildDir, traceRecordingInto, scaledTiming } = require('./harness');
const { parseSystrace, pairSpans } = require('../../demo/systrace');

// One session in a child on the scaled call timing (harness.js):
// thread-safe calls from two engine threads, a call whose callback is not
// registered, a call handed off while the JS thread is busy past the wait
// limit, direct calls, and dispatcher calls. Prints what arrived.
const SESSION = `
  h.useScaledTiming();
  const startedMs = h.host.nowMs();
  const arrivals = [];
  h.host.register('TestManager', 'testManagerInt', (v) => arrivals.push(['testManagerInt', v]));
  h.host.register('TestManager', 'testManagerText', (v) => arrivals.push(['testManagerText', v]));
  h.host.vornInit();
  h.host.vornRegister('confirm', (v) => { arrivals.push(['confirm', v]); return 1; });
  (async () => {
    await h.host.engineRun([[['testManagerInt', 1], ['testManagerIntInt', 5, 6]], [['testManagerInt', 2]]]);
    const backAt = h.host.engineCallsEnded() + 1;
    const handingOff = h.host.engineRun([[['testManagerText', 'late']]]);
    // Busy until the engine thread is back, past its wait limit.
    if (!h.busyUntil(() => h.host.engineCallsEnded() >= backAt, ${10 * scaledTiming().waitMs})) {
      throw new Error('the engine thread is stuck');
    }
    await handingOff;
    await h.waitFor(() => arrivals.some(([name]) => name === 'testManagerText'), 10000);
    h.host.setMainThreadId('TestManager', h.host.jsThreadId());
    h.host.callOnJsThread(['testManagerInt', 3]);
    await h.host.vornQueueFromEngine([['confirm', [['int', 7]]], ['confirm', [['int', 8]]]]);
    await h.waitFor(() => arrivals.filter(([name]) => name === 'confirm').length === 2);
    // The worker closes a task's span after its callback returned, and may
    // not have yet when the process exits (Bun ends it with quick_exit,
    // without joining the worker): the worker runs its tasks one after
    // another, so once the harness's own settling task ran, every task
    // before it has ended. Only that task's span may be left open.
    h.host.vornRegister('drained', () => 1);
    await h.host.vornWakeTimes('drained', 1);
    console.log(JSON.stringify({ arrivals, jsThread: h.host.jsThreadId(), startedMs }));
  })();`;

// The session's result, with exitedMs: the monotonic clock (which every
// process shares) read once the child is gone, later than any event it
// traced (an engine or dispatcher thread may still close its span after the
// session printed).
function session(env) {
  const result = runNode(SESSION, { env, timeoutMs: 60000 });
  const exitedMs = host.nowMs();
  assert.equal(result.status, 0, result.stderr);
  return { ...JSON.parse(result.stdout.trim().split('\n').pop()), exitedMs };
}

// Spans and async spans of a capture, failing on anything that does not
// pair, apart from the problems `mayStayOpen` matches.
function spansOf(text, mayStayOpen = null) {
  const events = parseSystrace(text);
  const { spans, asyncSpans, counters, problems } = pairSpans(events);
  assert.deepEqual(problems.filter((p) => !(mayStayOpen && mayStayOpen.test(p))), [], 'every span pairs');
  return { spans, asyncSpans, counters };
}

// Runs body(dir) in a fresh temporary folder, removed after.
function inTempDir(body) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zanto-trace-'));
  try {
    return body(dir);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}


const within = (inner, outer) => inner.tid === outer.tid && inner.start >= outer.start && inner.end <= outer.end;

test('every call form leaves its spans, paired, uniquely numbered and nested; hand-off and drop leave marks', () => {
  inTempDir((dir) => {
    const file = path.join(dir, 'session.trace');
    const got = session(traceRecordingInto(file));
    assert.equal(got.arrivals.length, 6, JSON.stringify(got.arrivals));
    // The session's last dispatcher task (the harness's settling marker) may
    // still be running when the process ends; see SESSION.
    const { spans, asyncSpans, counters } = spansOf(fs.readFileSync(file, 'utf8'), /\bwake run settled\b/);
    const named = (name) => spans.filter((s) => s.name === name);

    // The capture's clock is the monotonic one the host reads (the demo's
    // JSON trace counts on it too): every event lies within the session's process.
    const times = [...spans.flatMap((s) => [s.start, s.end]), ...asyncSpans.flatMap((s) => [s.start, s.end]),
      ...counters.map((c) => c.ms)];
    assert.ok(times.every((t) => t >= got.startedMs - 0.001 && t <= got.exitedMs + 0.001),
      `events within ${got.startedMs}–${got.exitedMs} ms: ${Math.min(...times)}–${Math.max(...times)}`);

    // Thread-safe: per call an async span, from the entry point's call to the
    // end of its callback; on the engine thread the form, and inside it the
    // lock wait, the validation and (unless handed off) the hold.
    const calls = asyncSpans.filter((s) => s.name === 'zanto call testManagerInt');
    assert.equal(calls.length, 2, 'two thread-safe calls of testManagerInt');
    assert.equal(new Set(calls.map((c) => c.id)).size, 2, 'unique ids');
    for (const form of named('zanto thread-safe testManagerInt')) {
      const inside = spans.filter((s) => within(s, form) && s.depth === form.depth + 1).map((s) => s.name);
      assert.deepEqual(inside, ['zanto lock wait testManagerInt', 'zanto validate testManagerInt',
        'zanto hold testManagerInt']);
    }
    const callbacks = named('zanto callback testManagerInt');
    assert.equal(callbacks.length, 2);
    for (const callback of callbacks) {
      assert.equal(callback.tid, got.jsThread, 'the callback runs on the JS thread');
      const call = calls.find((c) => c.start <= callback.start && callback.end <= c.end);
      assert.ok(call, 'the callback lies inside its call\'s async span');
      const validate = named('zanto validate testManagerInt').find((v) => v.start >= call.start);
      assert.ok(validate && validate.start <= callback.start, 'the callback comes after its queueing began');
    }

    // The unregistered callback: dropped, said by a mark.
    assert.equal(named('zanto dropped unknown: no callback registered').length, 1);
    // The handed-off call: its mark, the env's pending count up and back, its delivery.
    assert.equal(named('zanto handed off testManagerText').length, 1);
    const pending = counters.filter((c) => c.name.startsWith('zanto pending hand-offs '));
    assert.deepEqual(pending.map((e) => e.value), [1, 0]);
    assert.equal(named('zanto callback testManagerText').length, 1);
    assert.equal(asyncSpans.filter((s) => s.name === 'zanto call testManagerText').length, 1);
    // The direct call.
    assert.deepEqual(named('zanto direct testManagerInt').map((s) => s.tid), [got.jsThread]);
    // The engine's threads by their names, each run's from "engine 1" on.
    assert.deepEqual(named('zanto thread-safe testManagerInt').map((s) => s.thread).sort(), ['engine 1', 'engine 2']);
    assert.deepEqual(named('zanto thread-safe testManagerText').map((s) => s.thread), ['engine 1']);

    // The dispatcher: per call an async span, the worker's task, the queue length.
    const vornCalls = asyncSpans.filter((s) => s.name === 'vorn call confirm');
    assert.equal(vornCalls.length, 2);
    assert.equal(new Set(vornCalls.map((c) => c.id)).size, 2);
    const tasks = named('vorn task confirm');
    assert.equal(tasks.length, 2);
    for (const task of tasks) assert.ok(vornCalls.some((c) => c.startTid === task.tid && c.start <= task.start));
    assert.ok(counters.some((c) => c.name === 'vorn queue length'));
  });
});

// Whatever way the engine ends the process (Bun ends it through quick_exit,
// which runs no atexit handler), the events still buffered reach the file.
test('the events buffered at the end of the process reach the capture, however the engine ends it', () => {
  const ends = [
    ['the script ends', ''],
    ['process.exit(0)', 'process.exit(0);'],
  ];
  for (const [how, end] of ends) {
    inTempDir((dir) => {
      const file = path.join(dir, 'tail.trace');
      const result = runNode(`h.host.register('TestManager', 'testManagerInt', () => {});
        h.host.setMainThreadId('TestManager', h.host.jsThreadId());
        for (let i = 0; i < 3; i += 1) h.host.callOnJsThread(['testManagerInt', i]);
        ${end}`, { env: traceRecordingInto(file) });
      assert.equal(result.status, 0, `${how}: ${result.stderr}`);
      const { spans } = spansOf(fs.readFileSync(file, 'utf8'));
      assert.equal(spans.filter((s) => s.name === 'zanto direct testManagerInt').length, 3, how);
    });
  }
});

test('without the trace library nothing is recorded and every call arrives', () => {
  inTempDir((dir) => {
    const file = path.join(dir, 'session.trace');
    const got = session({ ZANTO_HITRACE_OUT: file });
    assert.equal(got.arrivals.length, 6, JSON.stringify(got.arrivals));
    assert.equal(fs.existsSync(file), false);
  });
});

test('a rotation of the log file is a span on the thread that logs', () => {
  inTempDir((dir) => {
    const file = path.join(dir, 'rotation.trace');
    const log = path.join(dir, 'engine.log');
    fs.writeFileSync(log, 'y\n'.repeat(5.3 * 1024 * 1024));  // past the 10 MiB that start a rotation
    const result = runNode(`h.host.setLogPath(${JSON.stringify(log)}); h.host.callOnJsThread(['quenra_log', 'after']);
      h.host.traceFlush(); console.log(JSON.stringify(h.host.jsThreadId()));`, { env: traceRecordingInto(file) });
    assert.equal(result.status, 0, result.stderr);
    const jsThread = JSON.parse(result.stdout.trim().split('\n').pop());
    const { spans } = spansOf(fs.readFileSync(file, 'utf8'));
    assert.deepEqual(spans.filter((s) => s.name.startsWith('quenra_log')).map((s) => [s.name, s.tid]),
      [['quenra_log rotation', jsThread]]);
    assert.ok(fs.statSync(log).size < 6 * 1024 * 1024, 'the file was rotated');
  });
});

test('a call dropped on the JS thread says why, and its async span still ends', () => {
  const cases = [
    // [Node-API failure (name:skip:count:status) in libzanto_napi, the mark; the runner's wake function comes first]
    ['napi_create_threadsafe_function:1:1:9', 'zanto dropped testManagerInt: queueing failed'],
    ['napi_call_threadsafe_function:1:1:9', 'zanto dropped testManagerInt: queueing failed'],
    ['napi_typeof:0:3:9', 'zanto dropped testManagerInt: no function to call'],
  ];
  for (const [faults, mark] of cases) {
    inTempDir((dir) => {
      const file = path.join(dir, 'fault.trace');
      const result = runNode(`h.host.hilogEcho(false);
        h.host.register('TestManager', 'testManagerInt', () => {});
        h.host.engineRun([[['testManagerInt', 1]]]).then(() => { h.host.traceFlush(); });`, {
        env: { ...traceRecordingInto(file), LD_AUDIT: path.join(buildDir, 'lib', 'libnapi_fault_audit.so'),
          ZANTO_FAULT_FROM: 'libzanto_napi', ZANTO_NAPI_FAULTS: faults },
      });
      assert.equal(result.status, 0, `${faults}: ${result.stderr}`);
      const { spans, asyncSpans } = spansOf(fs.readFileSync(file, 'utf8'));
      assert.deepEqual(spans.filter((x) => x.name.startsWith('zanto dropped')).map((x) => x.name), [mark], faults);
      assert.equal(asyncSpans.filter((x) => x.name === 'zanto call testManagerInt').length, 1, `${faults}: the call's span ended`);
    });
  }
});
