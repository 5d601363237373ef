// The demo's picture stays readable however a session falls: calls one hold
// apart all session long with the longest names last, calls that start
// together, a dispatcher's calls whose arrows cross lanes. Nothing is cut at
// the picture's edge, no text lies on another, on a bar or on an arrow, and
// the axis ends with the session.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { sessionSvg } = require('../../demo/session_svg');
const { ENTRY_POINTS } = require('../../scripts/entry_point_table');
const { assertReadable } = require('./picture_geometry');

const HOLD_MS = 100;
const JS = 1;
const WORKER = 4;
const PRODUCER = 5;
const THREADS = [{ tid: 2, name: 'engine 1' }, { tid: 3, name: 'engine 2' }, { tid: JS, name: 'JS thread' },
  { tid: WORKER, name: 'dispatcher worker' }, { tid: PRODUCER, name: 'producer' }];
// [entry, callback] by length, the longest last.
const BY_LENGTH = ENTRY_POINTS.map(([entry, , callback]) => [entry, callback])
  .sort((a, b) => a.join().length - b.join().length);

// A model of calls [tid, entry, callback, start]: each a thread-safe call
// held HOLD_MS with its callback on the JS thread, or a log call without a
// callback; plus `extra` spans and flows.
function modelOf(calls, durationMs, extra = { spans: [], flows: [] }) {
  const spans = [...extra.spans];
  const flows = [...extra.flows];
  for (const [tid, entry, callback, start] of calls) {
    if (!callback) {
      spans.push({ tid, kind: 'log', name: entry, start, end: start + 0.02, detail: entry });
      continue;
    }
    const call = { tid, kind: 'thread-safe', name: entry, callback, start, end: start + HOLD_MS + 0.3, detail: entry };
    const delivered = { tid: JS, kind: 'callback', name: callback, start: start + 0.2, end: start + 0.25, detail: callback };
    spans.push(call, { tid, kind: 'hold', name: 'hold', start: start + 0.3, end: call.end, detail: entry }, delivered);
    flows.push({ from: call, to: delivered });
  }
  return { title: 'A session', startMs: 5000, durationMs, holdMs: HOLD_MS, threads: THREADS, spans, flows };
}

// Three dispatcher calls from `at`: queued close together, handed on by the
// JS thread, taken by the worker, called back on the JS thread.
function dispatcherCalls(at) {
  const spans = [];
  const flows = [];
  ['confirmByNumber', 'confirmByBoolean', 'unconfirmed'].forEach((name, i) => {
    const queue = { tid: PRODUCER, kind: 'dispatcher-queue', name: `queue ${name}`, start: at + i * 0.01, end: at + i * 0.01 + 0.005, detail: name };
    const handOff = { tid: JS, kind: 'dispatcher-handoff', name: 'hand', start: at + 0.1, end: at + 0.11, detail: name };
    const worker = { tid: WORKER, kind: 'dispatcher-worker', name, start: at + 0.3 + i * 0.02, end: at + 0.31 + i * 0.02, detail: name };
    const callback = { tid: JS, kind: 'dispatcher', name, start: at + 0.302 + i * 0.02, end: at + 0.305 + i * 0.02, detail: name };
    spans.push(queue, handOff, worker, callback);
    flows.push({ from: queue, to: handOff }, { from: handOff, to: worker }, { from: worker, to: callback });
  });
  return { spans, flows };
}

const CASES = [
  ['calls one hold apart all session, the longest names last, on both engine lanes', () => {
    const calls = [2, 3].flatMap((tid) => BY_LENGTH.map(([entry, callback], i) => [tid, entry, callback, i * (HOLD_MS + 0.4)]));
    return modelOf(calls, BY_LENGTH.length * (HOLD_MS + 0.4));
  }],
  ['a log call right before each call, calls that start together on two lanes, a log call last', () => {
    const calls = [];
    BY_LENGTH.slice(-8).forEach(([entry, callback], i) => {
      for (const tid of [2, 3]) calls.push([tid, 'quenra_log', null, i * 101], [tid, entry, callback, i * 101 + 0.05]);
    });
    calls.push([2, 'get_strongswan_debug_path', null, 8 * 101]);
    return modelOf(calls, 8 * 101 + 0.05);
  }],
  ['direct calls and a dispatcher\'s calls at the session\'s end, widened with arrows across three lanes', () => {
    const direct = ['setMtu', 'tunnelUpdateStatus', 'localStateCodeParse'].map((name, i) => (
      { tid: JS, kind: 'direct', name, callback: name, start: 305 + i * 0.01, end: 305.005 + i * 0.01, detail: name }));
    const dispatcher = dispatcherCalls(305.5);
    return modelOf([[2, 'createVPN', 'createVpn', 0], [2, 'reStartVpn', 'restartVpn', 101], [3, 'setMtu', 'setMtu', 0]], 306.2,
      { spans: [...direct, ...dispatcher.spans], flows: dispatcher.flows });
  }],
];

test('the picture is readable and its axis ends with the session', async (t) => {
  for (const [name, makeModel] of CASES) {
    await t.test(name, () => {
      const model = makeModel();
      const svg = sessionSvg(model);
      const { texts } = assertReadable(svg);
      const labels = new Set(texts.filter((text) => text.turned).map((text) => text.content));
      for (const s of model.spans.filter((span) => span.kind === 'thread-safe' || span.kind === 'log')) {
        assert.ok(labels.has(s.name), `${s.name} is labelled`);
        if (s.callback && s.callback !== s.name) assert.ok(labels.has(`→ ${s.callback}`), `${s.name} → ${s.callback}`);
      }
      const detailAt = texts.findIndex((text) => text.content.startsWith('Detail, '));
      const ticks = texts.slice(0, detailAt < 0 ? texts.length : detailAt).filter((text) => /^\d+$/.test(text.content));
      assert.equal(Math.max(...ticks.map((text) => Number(text.content))), Math.round(model.durationMs));
    });
  }
});
