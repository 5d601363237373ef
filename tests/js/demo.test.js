// The demo runs a whole session end to end: its summary's counts add up to
// what the session made, every dispatcher confirmation comes with a gloss, the
// trace gives the dispatcher's worker a track of its own and pairs its flows,
// and the SVG picture is well formed with one lane per thread. A run removes
// what an earlier run left before it writes anything.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { once } = require('node:events');
const { spawn, spawnSync } = require('node:child_process');
const { buildDir, NODE, NODE_FLAGS } = require('./harness');
const { parseSystrace, pairSpans } = require('../../demo/systrace');
const { assertReadable } = require('./picture_geometry');

const demoPath = path.join(__dirname, '..', '..', 'demo', 'demo.js');
const { ENTRY_POINTS, ENGINE_PLAN, JS_CALLS, DISPATCHER_CALLS, LOG_ENTRIES, OUTPUT_FILES, NO_GLOSS } = require(demoPath);

const demoEnv = (outDir) => ({ ...process.env, ZANTO_BUILD_DIR: buildDir, ZANTO_DEMO_OUT: outDir });

// Every element of an XML document closes, in order, under one root; text
// and attribute values hold no bare "<" or "&".
function assertWellFormedXml(xml) {
  assert.match(xml, /^<\?xml version="1\.0" encoding="UTF-8"\?>\n/);
  const body = xml.replace(/^<\?xml[^?]*\?>/, '');
  const token = /<(\/?)([A-Za-z][\w:-]*)((?:\s+[\w:-]+="[^"<]*")*)\s*(\/?)>|([^<]+)|(<)/g;
  const bareAmpersand = /&(?!(?:amp|lt|gt|quot|apos|#\d+|#x[0-9a-fA-F]+);)/;
  const open = [];
  let roots = 0;
  for (const [whole, closing, name, attributes, selfClosing, text, stray] of body.matchAll(token)) {
    assert.equal(stray, undefined, `a "<" that opens no tag, before ${body.slice(body.indexOf(whole), 60)}`);
    if (text !== undefined) {
      assert.doesNotMatch(text, bareAmpersand, `a bare "&" in ${text}`);
      if (open.length === 0) assert.match(text, /^\s*$/, 'text outside the root element');
      continue;
    }
    assert.doesNotMatch(attributes, bareAmpersand, `a bare "&" in ${whole}`);
    if (closing) {
      assert.ok(!attributes && !selfClosing, `a malformed closing tag ${whole}`);
      assert.equal(open.pop(), name, `</${name}> closes another element`);
    } else {
      if (open.length === 0) roots += 1;
      if (!selfClosing) open.push(name);
    }
  }
  assert.deepEqual(open, [], 'elements left open');
  assert.equal(roots, 1, 'one root element');
}

test('the demo session: counts that add up, glossed confirmations, a trace and a picture of every thread', () => {
  const outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'zanto-demo-'));
  const started = Date.now();
  const result = spawnSync(NODE, [...NODE_FLAGS, demoPath, '--quick'], {
    env: demoEnv(outDir), encoding: 'utf8', timeout: 60000 });
  assert.equal(result.status, 0, result.stderr);
  assert.ok(Date.now() - started < 30000);
  const stdout = result.stdout;
  const tracePath = path.join(outDir, OUTPUT_FILES.trace);
  assert.ok(stdout.trimEnd().split('\n').at(-1).endsWith(tracePath), 'the trace path is the last line');

  // The summary's sums hold, with the numbers the session's plan gives.
  const engineCalls = ENGINE_PLAN.flat();
  const threadSafe = engineCalls.filter(([entry]) => !LOG_ENTRIES.has(entry)).length;
  const direct = JS_CALLS.filter(([entry]) => !LOG_ENTRIES.has(entry)).length;
  const sums = / (\d+) engine calls += (\d+) thread-safe \+ (\d+) log\n +(\d+) callbacks += (\d+) thread-safe \+ (\d+) direct\b/
    .exec(stdout);
  assert.ok(sums, `the summary shows how the counts add up:\n${stdout}`);
  assert.deepEqual(sums.slice(1).map(Number),
    [engineCalls.length, threadSafe, engineCalls.length - threadSafe, threadSafe + direct, threadSafe, direct]);
  for (const [label, count] of [['engine calls', engineCalls.length], ['thread-safe', threadSafe],
    ['log', engineCalls.length - threadSafe], ['JS-thread calls', JS_CALLS.length],
    ['callbacks delivered', threadSafe + direct], ['dispatcher calls', DISPATCHER_CALLS.length]]) {
    assert.match(stdout, new RegExp(`^ +${label} +${count}  \\S`, 'm'), `the count of ${label}`);
  }
  const dispatched = DISPATCHER_CALLS.length;
  assert.match(stdout, new RegExp(` ${dispatched} dispatcher callbacks += ${dispatched} dispatcher calls\n`));
  assert.doesNotMatch(stdout, /MISMATCH/);

  // Each dispatcher confirmation, as the dispatcher logged it, with a gloss on the next line.
  const lines = stdout.split('\n');
  const confirmations = lines.flatMap((line, i) => (/^ +VornNapi: .*返回值/.test(line) ? [[line, lines[i + 1]]] : []));
  assert.equal(confirmations.length, dispatched);
  for (const [line, gloss] of confirmations) {
    assert.match(gloss, /^ +means: \S/, `a gloss for ${line}`);
    assert.ok(!gloss.includes(NO_GLOSS), `a gloss for ${line}`);
  }
  assert.ok(lines.includes('    VornNapi: [主线程] JS方法执行完毕，返回值确认(数字1) name=confirmByNumber'),
    'the dispatcher\'s text byte for byte');

  // Trace: one callback per bridge call, one span per call, holds inside the thread-safe calls.
  const bridgeCalls = [...engineCalls, ...JS_CALLS].filter(([entry]) => !LOG_ENTRIES.has(entry));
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
  assert.equal(spans('log').length, engineCalls.length + JS_CALLS.length - bridgeCalls.length);
  assert.ok(spans('thread-safe').every((e) => e.dur >= 99000), 'engine spans include the 100 ms wait');
  assert.equal(spans('hold').length, spans('thread-safe').length);

  // Slices on one thread nest, or Perfetto cannot draw them.
  const threadsSeen = new Set(events.filter((e) => e.ph === 'X').map((e) => e.tid));
  for (const tid of threadsSeen) {
    const open = [];
    for (const e of events.filter((x) => x.ph === 'X' && x.tid === tid).sort((a, b) => a.ts - b.ts || b.dur - a.dur)) {
      while (open.length && open.at(-1) <= e.ts) open.pop();
      assert.ok(!open.length || e.ts + e.dur <= open.at(-1), `${e.name} at ${e.ts} overlaps its enclosing slice`);
      open.push(e.ts + e.dur);
    }
  }

  // The dispatcher's worker on a track of its own.
  const threadNames = new Map(events.filter((e) => e.ph === 'M' && e.name === 'thread_name').map((e) => [e.tid, e.args.name]));
  const workerTid = [...threadNames].find(([, name]) => name === 'dispatcher worker')?.[0];
  const callbackTids = new Set(spans('callback').map((e) => e.tid));
  assert.ok(workerTid !== undefined && !callbackTids.has(workerTid), 'the worker has a track of its own');
  assert.deepEqual(spans('dispatcher-worker').map((e) => e.tid), Array(dispatched).fill(workerTid));
  assert.deepEqual(new Set(threadNames.keys()), threadsSeen, 'every thread seen is named');

  // Flows: each id starts once and finishes once; each call leads to its
  // callback, a dispatcher call through the worker.
  const flows = new Map();
  for (const e of events.filter((x) => x.ph === 's' || x.ph === 'f')) {
    if (!flows.has(e.id)) flows.set(e.id, {});
    const flow = flows.get(e.id);
    assert.equal(flow[e.ph], undefined, `flow ${e.id} has one "${e.ph}"`);
    flow[e.ph] = e;
  }
  assert.ok([...flows.values()].every((f) => f.s && f.f && f.s.cat === f.f.cat), 'every flow starts and finishes');
  const linked = (a, b) => [...flows.values()].some((f) => f.s.tid === a.tid && f.s.ts === a.ts && f.f.tid === b.tid && f.f.ts === b.ts);
  for (const [name] of DISPATCHER_CALLS) {
    const [queue, handOff, worker, callback] = ['dispatcher-queue', 'dispatcher-handoff', 'dispatcher-worker', 'dispatcher']
      .map((cat) => spans(cat).find((e) => e.name === name || e.name.split(' ').includes(name)));
    assert.ok(queue && handOff && worker && callback, `every step of ${name} is in the trace`);
    assert.ok(linked(queue, handOff) && linked(handOff, worker) && linked(worker, callback), `${name}: caller → worker → callback`);
  }
  assert.equal(flows.size, bridgeCalls.length + 3 * dispatched);

  // The trace and the capture on one clock: each call's, hold's and
  // callback's slice starts with its span in the capture, to the µs; the
  // session's start and end on that clock hold every event.
  const { clock, sessionStartUs, sessionEndUs } = JSON.parse(fs.readFileSync(tracePath, 'utf8')).otherData;
  assert.equal(clock, 'monotonic');
  const captured = pairSpans(parseSystrace(fs.readFileSync(path.join(outDir, OUTPUT_FILES.systrace), 'utf8'))).spans;
  for (const e of ['thread-safe', 'hold', 'direct', 'callback', 'dispatcher'].flatMap(spans)) {
    assert.ok(captured.some((s) => s.tid === e.tid && Math.abs(s.start * 1000 - e.ts) <= 1),
      `${e.cat} ${e.name} at ${e.ts} µs is in the capture`);
  }
  const timed = events.filter((e) => e.ts !== undefined);
  assert.ok(timed.every((e) => e.ts >= sessionStartUs && e.ts + (e.dur || 0) <= sessionEndUs + 1), 'events within the session');

  // The picture: well formed, self-contained, one lane per thread seen, named as in the trace.
  const svg = fs.readFileSync(path.join(outDir, OUTPUT_FILES.svg), 'utf8');
  assertWellFormedXml(svg);
  assert.doesNotMatch(svg, /<script|<image|<style|<foreignObject|@import|\bhref=|="url\((?!#)/i, 'nothing to fetch or run');
  const lanes = [...svg.matchAll(/<g class="lane" data-tid="(\d+)"><text[^>]*><title>[^<]*<\/title>([^<]*)<\/text><\/g>/g)]
    .map(([, tid, name]) => [Number(tid), name]);
  assert.deepEqual(new Map(lanes), threadNames);
  assert.equal(lanes.length, threadsSeen.size);
  // Readable: nothing cut or overlapping; an entry point whose callback is
  // named otherwise shows both names; the axis ends with the session.
  const { texts } = assertReadable(svg);
  const labels = texts.filter((t) => t.turned).map((t) => t.content);
  for (const [entry] of engineCalls) {
    const callback = ENTRY_POINTS[entry]?.[2];
    assert.ok(labels.includes(entry), `${entry} is labelled`);
    if (callback && callback !== entry) assert.ok(labels.includes(`→ ${callback}`), `${entry} → ${callback}`);
  }
  const wholePanel = texts.slice(0, texts.findIndex((t) => t.content.startsWith('Detail, ')));
  const ticks = wholePanel.filter((t) => /^\d+$/.test(t.content)).map((t) => Number(t.content));
  assert.ok(Math.abs(Math.max(...ticks) - (sessionEndUs - sessionStartUs) / 1000) <= 1, `the axis ends at ${Math.max(...ticks)} ms`);
  fs.rmSync(outDir, { recursive: true, force: true });
});

test('a run removes an earlier run\'s outputs first: interrupted, it leaves no stale trace beside its log', async () => {
  const outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'zanto-demo-'));
  const stale = 'left by an earlier run';
  for (const file of Object.values(OUTPUT_FILES)) fs.writeFileSync(path.join(outDir, file), stale);
  // In a process group of its own: the session runs in the demo's child,
  // which an interruption must end too (left running, it writes its
  // outputs into the folder while the test removes it).
  const child = spawn(NODE, [...NODE_FLAGS, demoPath, '--quick'], {
    env: demoEnv(outDir), stdio: ['ignore', 'pipe', 'inherit'], detached: true });
  const exited = once(child, 'exit');
  // The session's end closes the pipe it shares with the demo.
  const sessionEnded = once(child.stdout, 'close');
  // The first line comes once the front end is set up, while the engine's session has just begun.
  const firstLine = await Promise.race([once(child.stdout, 'data').then(String), exited.then(() => null)]);
  assert.match(firstLine ?? '', /^front end: /, 'the demo got as far as its session');
  process.kill(-child.pid, 'SIGKILL');
  await exited;
  child.stdout.resume();  // read to the end: only then does the pipe close
  await sessionEnded;
  assert.ok(!fs.existsSync(path.join(outDir, OUTPUT_FILES.trace)), 'no trace of an earlier run');
  assert.ok(!fs.existsSync(path.join(outDir, OUTPUT_FILES.svg)), 'no picture of an earlier run');
  const log = path.join(outDir, OUTPUT_FILES.log);
  assert.ok(!fs.existsSync(log) || !fs.readFileSync(log, 'utf8').includes(stale), 'the log is this run\'s');
  fs.rmSync(outDir, { recursive: true, force: true });
});
