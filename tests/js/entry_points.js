// Table-driven checks shared by the entry-point libraries' tests: every
// entry point, in both call forms, reaches its callback with its arguments.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { host, recorder, waitFor, callTiming } = require('./harness');

// cases: [entry point, manager, callback name, engine args, expected JS args]
// Registers one recorder per (manager, callback name) and returns them.
function registerAll(cases) {
  const received = new Map();
  for (const [, manager, callbackName] of cases) {
    const key = `${manager}/${callbackName}`;
    if (!received.has(key)) {
      received.set(key, recorder());
      host.register(manager, callbackName, received.get(key));
    }
  }
  return received;
}

function callsOf(received) {
  return [...received.entries()].flatMap(([key, f]) => f.calls.map((call) => ({ key, ...call })));
}

function clear(received) {
  for (const f of received.values()) f.calls.splice(0);
}

// Direct form: every manager's mainThreadId is the JS thread.
function checkDirect(cases, received) {
  clear(received);
  for (const manager of new Set(cases.map((c) => c[1]))) host.setMainThreadId(manager, host.jsThreadId());
  for (const [entry, manager, callbackName, args, expected] of cases) {
    host.callOnJsThread([entry, ...args]);
    const f = received.get(`${manager}/${callbackName}`);
    assert.equal(f.calls.length, 1, `${entry} called "${callbackName}" once`);
    assert.deepEqual(f.calls[0].args, expected, entry);
    assert.equal(f.calls[0].self, globalThis);
    f.calls.splice(0);
  }
}

// Thread-safe form: all cases from one engine thread, in order, each
// holding its caller the hold of the timing in force.
async function checkThreadSafe(cases, received) {
  const { holdMs } = callTiming();
  clear(received);
  const [records] = await host.engineRun([cases.map(([entry, , , args]) => [entry, ...args])]);
  await waitFor(() => callsOf(received).length === cases.length);
  const calls = callsOf(received).sort((a, b) => a.at - b.at);
  cases.forEach(([entry, manager, callbackName, , expected], i) => {
    assert.equal(calls[i].key, `${manager}/${callbackName}`, entry);
    assert.deepEqual(calls[i].args, expected, entry);
    assert.equal(calls[i].self, globalThis);
    assert.ok(records[i].end - records[i].start >= holdMs - 1, `${entry} waited`);
  });
}

// Registers the cases' callbacks and `decoys` ([manager, name]: wrong
// spellings, or the right name with another manager), defines the direct and
// thread-safe tests over the cases, and checks in each that no decoy was
// called (inside the tests: some engines ignore a failing after-hook).
// Returns the recorders by "manager/name".
function entryPointSuite(label, cases, decoys) {
  const decoy = recorder();
  for (const [manager, name] of decoys) host.register(manager, name, decoy);
  const received = registerAll(cases);
  test(`${label} in the direct form`, () => {
    checkDirect(cases, received);
    assert.equal(decoy.calls.length, 0, 'no decoy was called');
  });
  test(`${label} in the thread-safe form`, async () => {
    await checkThreadSafe(cases, received);
    assert.equal(decoy.calls.length, 0, 'no decoy was called');
  });
  return received;
}

module.exports = { entryPointSuite };
