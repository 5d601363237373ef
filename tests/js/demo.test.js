// The demo runs a whole session end to end and leaves a trace that parses,
// with one span per call and one callback per expected call.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { buildDir, NODE_FLAGS } = require('./harness');

const demoPath = path.join(__dirname, '..', '..', 'host', 'demo', 'demo.js');
const { ENTRY_POINTS, ENGINE_PLAN, JS_CALLS, LOG_ENTRIES } = require(demoPath);

test('the demo session: every callback once per call, one span per call', () => {
  const outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'zanto-demo-'));
  const started = Date.now();
  const result = spawnSync(process.execPath, [...NODE_FLAGS, demoPath, '--quick'], {
    env: { ...process.env, ZANTO_BUILD_DIR: buildDir, ZANTO_DEMO_OUT: outDir }, encoding: 'utf8', timeout: 60000 });
  assert.equal(result.status, 0, result.stderr);
  assert.ok(Date.now() - started < 30000);
  const tracePath = path.join(outDir, 'session.trace.json');
  assert.ok(result.stdout.trimEnd().split('\n').at(-1).endsWith(tracePath), 'the trace path is the last line');

  const bridgeCalls = [...ENGINE_PLAN.flat(), ...JS_CALLS].filter(([entry]) => !LOG_ENTRIES.has(entry));
  const expected = {};
  for (const [entry] of bridgeCalls) {
    const name = ENTRY_POINTS[entry][2];
    expected[name] = (expected[name] || 0) + 1;
  }
  const events = JSON.parse(fs.readFileSync(tracePath, 'utf8')).traceEvents;
  const spans = (cat) => events.filter((e) => e.ph === 'X' && e.cat === cat);
  const delivered = {};
  for (const e of spans('callback')) delivered[e.name] = (delivered[e.name] || 0) + 1;
  assert.deepEqual(delivered, expected);
  assert.equal(spans('thread-safe').length + spans('direct').length, bridgeCalls.length);
  assert.equal(spans('log').length, ENGINE_PLAN.flat().length + JS_CALLS.length - bridgeCalls.length);
  assert.ok(spans('thread-safe').every((e) => e.dur >= 99000), 'engine spans include the 100 ms wait');
  assert.equal(events.filter((e) => e.ph === 's').length, bridgeCalls.length);
  assert.equal(events.filter((e) => e.ph === 'f').length, bridgeCalls.length);
  assert.equal(spans('dispatcher').length, 3);
  fs.rmSync(outDir, { recursive: true, force: true });
});
