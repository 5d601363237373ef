// `make demo`: one VPN session through the whole bridge.
//
// The front end, through its native module (integrator_kit/frontend), registers a
// callback under every callback name, sets each manager's JS thread, the log
// path and the debug paths. A scripted engine
// then replays a session on native threads (settings, authentication, user,
// SPA seed, the tunnel), a few calls come from the JS thread, and a producer
// thread queues calls for the dispatcher. The session runs in a child
// process with the host's trace library preloaded: its timing comes from the
// libraries' own trace points. Prints a timeline and a summary, and writes
// into <build>/demo (ZANTO_DEMO_OUT names another folder):
//   engine.log          the engine's log file
//   session.systrace    what the trace points recorded (systrace text, as a
//                       device capture; Perfetto opens it)
//   session.svg         a picture of the session, one lane per thread
//   session.trace.json  a Chrome trace-event file drawn from the capture
//                       (Perfetto, chrome://tracing), with arrows from each
//                       call to its callback; its path is the last line printed
// Both trace files are on the monotonic clock (the JSON in µs, the systrace in
// seconds); the timeline and the picture count ms from the session's start,
// which the timeline's heading gives on that clock.
//
//   node demo/demo.js [--quick]     --quick: no progress ticker
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const quick = process.argv.includes('--quick');
// The modules load in the session's process only (the front end's first, so
// the libraries share its instances; the host addon plays the engine and
// the dispatcher's producer).
const modules = require('../roles/load_addon');
const { buildDir } = modules;
const { sessionSvg } = require('./session_svg');
const { parseSystrace, pairSpans } = require('./systrace');
const outDir = process.env.ZANTO_DEMO_OUT || path.join(buildDir, 'demo');

// What a run writes. A run removes all of them before anything else, so an
// interrupted run never leaves an older trace or picture beside its new log.
const OUTPUT_FILES = { log: 'engine.log', systrace: 'session.systrace', svg: 'session.svg', trace: 'session.trace.json' };
// Set in the session's process.
const SESSION_MARK = 'ZANTO_DEMO_SESSION';

const { ENTRY_POINTS: TABLE, LIBRARY_OF, exampleCall } = require('../scripts/entry_point_table');

// entry point -> [library, manager, callback name]
const ENTRY_POINTS = Object.fromEntries(TABLE.map(([entry, manager, name]) => [entry, [LIBRARY_OF[manager], manager, name]]));
// Entry points of libzanto_log: they write the engine's log file and have no JS callback.
const LOG_ENTRIES = new Set(['quenra_log', 'morvex_log', 'get_strongswan_debug_path']);
// How long the bridge holds an engine thread after queueing a thread-safe call.
const HOLD_MS = 100;
// morvex_log writes its data in pieces of this many bytes, one log line each.
const MORVEX_PIECE_BYTES = 1024;

// The engine's session, one list per native thread: every entry point of
// the table once, with its example arguments, the tunnel's on a thread of
// their own, between the log entry points' calls.
const exampleCalls = (libraries) => TABLE.filter(([, manager]) => libraries.includes(LIBRARY_OF[manager]))
  .map(([entry]) => exampleCall(entry));
const ENGINE_PLAN = [
  [ // engine 1: portal settings, authentication, user, SPA
    ['quenra_log', 'engine: session start, loading portal settings'],
    ...exampleCalls(['config', 'auth', 'user', 'spa']),
    ['get_strongswan_debug_path'],
  ],
  [ // engine 2: the tunnel
    ['quenra_log', 'engine: bringing the tunnel up'],
    ...exampleCalls(['tunnel']),
    ['morvex_log', 'handshake', 'x'.repeat(1500)],
  ],
];
// Calls the JS thread makes itself (direct form): the first entry point with
// parameters of each library, with its example arguments.
const JS_CALLS = [...new Set(Object.values(LIBRARY_OF))].map((library) => TABLE.find(([, manager, , types]) =>
  LIBRARY_OF[manager] === library && types.length > 0)).map(([entry]) => exampleCall(entry));
// Dispatcher calls: name, its result, arguments.
const DISPATCHER_CALLS = [['confirmByNumber', 1, [['string', 'policy'], ['int', 3]]],
  ['confirmByBoolean', true, [['bool', true]]], ['unconfirmed', 'done', [['double', 0.5]]]];

// Plain-English glosses of the dispatcher's confirmation lines (its HiLog
// text is Chinese): [pattern, gloss of the match]. "[主线程]" is the main,
// that is the JS, thread.
const NAPI_TYPE_NAMES = ['undefined', 'null', 'boolean', 'number', 'string', 'symbol', 'object', 'function',
  'external', 'bigint'];
const CONFIRMATION_GLOSSES = [
  [/^VornNapi: \[主线程\] JS方法执行完毕，返回值确认\(数字1\) name=(.*)$/,
    (m) => `[JS thread] callback finished, result confirmed (the number 1): ${m[1]} returned 1, the agreed "done"`],
  [/^VornNapi: \[主线程\] JS方法执行完毕，返回值确认\(布尔true\) name=(.*)$/,
    (m) => `[JS thread] callback finished, result confirmed (boolean true): ${m[1]} returned true, the agreed "done"`],
  [/^VornNapi: \[主线程\] JS方法返回值异常，可能未执行完毕 name=(.*), returnType=(\d+)$/,
    (m) => `[JS thread] unexpected result, may not have finished: ${m[1]} returned a ` +
      `${NAPI_TYPE_NAMES[Number(m[2])] || 'value'} (type ${m[2]}), not 1 or true: it ran, but is unconfirmed`],
  [/^VornNapi: \[主线程\] JS方法返回值为空 name=(.*)$/,
    (m) => `[JS thread] no result: calling ${m[1]} failed, so nothing confirms it`],
  [/^VornNapi: \[主线程\] 获取JS方法返回值类型失败 name=(.*), status=(-?\d+)$/,
    (m) => `[JS thread] the result's type could not be read (Node-API status ${m[2]}): ${m[1]} stays unconfirmed`],
];
const NO_GLOSS = '(no gloss for this line)';

function glossOf(text) {
  for (const [pattern, gloss] of CONFIRMATION_GLOSSES) {
    const match = pattern.exec(text);
    if (match) return gloss(match);
  }
  return NO_GLOSS;
}

let host = null;
let frontend = null;
let started = 0;
const ms = (t) => t - started;
let jsThread = 0;
const callbacks = []; // {manager, name, args}, in the order they ran
const dispatcherCallbacks = []; // {name, args}

// The run: removes what an earlier run wrote, then runs the session in a
// child process with the trace library preloaded and the capture's path set.
function main() {
  for (const file of Object.values(OUTPUT_FILES)) fs.rmSync(path.join(outDir, file), { force: true });
  fs.mkdirSync(outDir, { recursive: true });
  const preload = [process.env.LD_PRELOAD, path.join(buildDir, 'lib', 'libhitrace_ndk.z.so')].filter(Boolean).join(':');
  const runtime = globalThis.Deno ? ['run', '-A', '--unstable-detect-cjs'] : process.execArgv;
  // Under the emulator node starts again through its launcher.
  const node = process.env.ZANTO_NODE_LAUNCHER || process.execPath;
  const child = spawnSync(node, [...runtime, __filename, ...process.argv.slice(2)], {
    stdio: 'inherit',
    env: { ...process.env, LD_PRELOAD: preload, ZANTO_HITRACE_OUT: path.join(outDir, OUTPUT_FILES.systrace),
      [SESSION_MARK]: '1' },
  });
  if (child.error) throw child.error;
  process.exitCode = child.status === null ? 1 : child.status;
}

function session() {
  ({ frontend } = modules);  // the front end's module before the host addon
  ({ host } = modules);
  started = host.nowMs();
  jsThread = host.jsThreadId();
  if (!host.traceFlush()) throw new Error('the trace library is not loaded: run the demo as `make demo` does');
  host.hilogEcho(false);
  host.hilogCapture();
  const logFile = path.join(outDir, OUTPUT_FILES.log);

  // Front end, through its module (integrator_kit/frontend): every callback name,
  // the JS thread, the paths, the log manager's and NapiHelper's registries.
  const perManager = {};
  for (const [, manager, name] of Object.values(ENTRY_POINTS)) {
    (perManager[manager] ||= {})[name] = function callback(...args) {
      callbacks.push({ manager, name, args });
    };
  }
  for (const [manager, functions] of Object.entries(perManager)) frontend.registerCallbacks(manager, functions);
  frontend.registerCallbacks('LogHelper', { onEngineLog: () => {} });
  frontend.registerCallbacks('NapiHelper', { onNotice: () => {} });
  frontend.useThisThreadAsJsThread();
  frontend.setLogPath(logFile);
  frontend.setStrongswanDebugPath(path.join(outDir, 'strongswan-debug.log'));
  frontend.setLogicDebugPath(path.join(outDir, 'logic-debug.log'));
  const sum = frontend.Add(2, 3.5);
  console.log(`front end: registered the callbacks of ${Object.keys(ENTRY_POINTS).length} entry points, ` +
    `log file ${logFile}, Add(2, 3.5) = ${sum}`);

  // Engine threads, with a progress line while they sit in their waits.
  const ticker = quick ? null : setInterval(() => {
    console.log(`  … ${ms(host.nowMs()).toFixed(0).padStart(5)} ms: ${callbacks.length} callbacks delivered, ` +
      'engine threads waiting in their thread-safe calls');
  }, 500);
  return host.engineRun(ENGINE_PLAN).then(async (engineRecords) => {
    if (ticker) clearInterval(ticker);
    for (const call of JS_CALLS) host.callOnJsThread(call);
    await runDispatcher();
    if (!host.traceFlush()) throw new Error('the trace could not be written');
    const capture = pairSpans(parseSystrace(fs.readFileSync(path.join(outDir, OUTPUT_FILES.systrace), 'utf8')));
    if (capture.problems.length > 0) throw new Error(`the trace does not pair: ${capture.problems.join('; ')}`);
    report(callsOf(engineRecords, capture), dispatchedOf(capture), logFile);
  });
}

// Queues DISPATCHER_CALLS from a producer thread and waits (bounded) until
// each callback ran.
async function runDispatcher() {
  host.vornInit();
  for (const [name, result] of DISPATCHER_CALLS) {
    host.vornRegister(name, (...args) => {
      dispatcherCallbacks.push({ name, args });
      return result;
    });
  }
  await host.vornQueueFromEngine(DISPATCHER_CALLS.map(([name, , args]) => [name, args]));
  const deadline = Date.now() + 5000;
  while (dispatcherCallbacks.length < DISPATCHER_CALLS.length && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  await new Promise((resolve) => setTimeout(resolve, 20));  // the worker lets go of the last call
}

// The session's calls, timed by the trace points: each thread-safe call from
// its "zanto thread-safe" span (its hold inside), each direct call from its
// "zanto direct" span, each callback from its "zanto callback" span, paired
// with its call through the call's async span. The log calls have no trace
// point: their times are the engine's own. Arguments are as JavaScript got them.
function callsOf(engineRecords, capture) {
  const { spans, asyncSpans } = capture;
  const spansOn = (tid, prefix) => spans.filter((s) => s.tid === tid && s.name.startsWith(prefix));
  const argsOf = new Map();  // callback name -> the arguments of its calls, in order
  for (const cb of callbacks) {
    if (!argsOf.has(cb.name)) argsOf.set(cb.name, []);
    argsOf.get(cb.name).push(cb.args);
  }
  const calls = [];
  engineRecords.forEach((records, t) => {
    const tid = records[0].threadId;
    const forms = spansOn(tid, 'zanto thread-safe ');
    records.forEach((record, i) => {
      const [entry, ...args] = ENGINE_PLAN[t][i];
      const call = { entry, args, thread: `engine ${t + 1}`, threadId: tid };
      if (LOG_ENTRIES.has(entry)) {
        calls.push({ ...call, form: 'log', start: record.start, end: record.end });
        return;
      }
      const form = forms.shift();
      const name = ENTRY_POINTS[entry][2];
      const hold = spans.find((s) => s.tid === tid && s.name === `zanto hold ${name}` && s.start >= form.start &&
        s.end <= form.end);
      // The call's own span is the last of its name begun on its thread before
      // its thread-safe span: how long before depends on the machine's speed.
      const whole = asyncSpans.filter((a) => a.name === `zanto call ${name}` && a.startTid === tid &&
        a.start <= form.start).reduce((last, a) => (last && last.start > a.start ? last : a), undefined);
      const delivered = whole && spans.find((s) => s.tid === jsThread && s.name === `zanto callback ${name}` &&
        s.start >= whole.start && s.end <= whole.end);
      const callback = delivered && { name, args: (argsOf.get(name) || []).shift() || [], start: delivered.start,
        end: delivered.end };
      calls.push({ ...call, form: 'thread-safe', start: form.start, end: form.end, hold, callback });
    });
  });
  const direct = spansOn(jsThread, 'zanto direct ');
  for (const [entry, ...args] of JS_CALLS) {
    const name = ENTRY_POINTS[entry][2];
    const span = direct.shift();
    const callback = { name, args: (argsOf.get(name) || []).shift() || [], start: span.start, end: span.end };
    calls.push({ entry, args, thread: 'JS', threadId: jsThread, form: 'direct', start: span.start, end: span.end,
      callback });
  }
  return calls.sort((a, b) => a.start - b.start);
}

// The dispatcher's calls from the trace: the producer's "vorn queue" span,
// the JS thread's "vorn hand to worker", the worker's "vorn task" and the
// callback's "vorn callback"; missing parts undefined.
function dispatchedOf({ spans }) {
  return DISPATCHER_CALLS.map(([name, , args]) => {
    const named = (prefix) => spans.find((s) => s.name === `${prefix} ${name}`);
    const [queue, handOff, task, callback] = ['vorn queue', 'vorn hand to worker', 'vorn task', 'vorn callback'].map(named);
    const got = dispatcherCallbacks.find((d) => d.name === name);
    return {
      name,
      args: got ? got.args : args.map(([, value]) => value),
      queue: queue && { threadId: queue.tid, start: queue.start, end: queue.end, queued: Boolean(task) },
      worker: task && { workerThreadId: task.tid, handOff: handOff ? handOff.start : task.start,
        pushed: handOff ? handOff.end : task.start, start: task.start, end: task.end, completed: Boolean(callback) },
      callback: callback && { start: callback.start, end: callback.end },
    };
  });
}

function report(calls, dispatched, logFile) {
  console.log(`\ntimeline (ms since the start, at ${(started / 1000).toFixed(6)} s on the monotonic clock of the ` +
    'trace files; calling thread, form, callback, arguments as JS received them)');
  const rows = [];
  for (const call of calls) {
    if (call.form === 'log') {
      rows.push([call.start, `${call.thread.padEnd(8)} ${'log'.padEnd(11)} ${call.entry}(${call.args.map(show).join(', ')})`]);
    } else if (call.callback) {
      const cb = call.callback;
      rows.push([cb.start, `${call.thread.padEnd(8)} ${call.form.padEnd(11)} ${cb.name}(${cb.args.map(show).join(', ')})`]);
    }
  }
  for (const d of dispatched.filter((call) => call.callback)) {
    rows.push([d.callback.start, `${'worker'.padEnd(8)} ${'dispatcher'.padEnd(11)} ${d.name}(${d.args.map(show).join(', ')})`]);
  }
  rows.sort((a, b) => a[0] - b[0]).forEach(([t, text]) => console.log(`${ms(t).toFixed(1).padStart(8)}  ${text}`));

  const sessionMs = ms(host.nowMs());
  const lines = host.hilogTake();
  const logLines = fs.readFileSync(logFile, 'utf8').trimEnd().split('\n');
  console.log('\nsummary');
  console.log(countsText(calls, dispatched).join('\n'));

  const perLibrary = {};
  for (const c of calls.filter((call) => call.form !== 'log')) {
    const key = `${ENTRY_POINTS[c.entry][0]} ${c.form}`;
    perLibrary[key] = (perLibrary[key] || 0) + 1;
  }
  console.log(`  calls per library and form: ${Object.entries(perLibrary).sort().map(([k, v]) => `${k} ${v}`).join(', ')}`);
  const engineCalls = calls.filter((c) => c.thread !== 'JS');
  const inCalls = engineCalls.reduce((total, c) => total + (c.end - c.start), 0);
  const holds = engineCalls.filter((c) => c.form === 'thread-safe').length * HOLD_MS;
  console.log(`  engine threads' time inside calls: ${seconds(inCalls)} = ${seconds(holds)} of ${HOLD_MS} ms holds + ` +
    `${seconds(inCalls - holds)} for locks, queueing and logging,\n    over ${seconds(sessionMs)} of session ` +
    `(its ${ENGINE_PLAN.length} engine threads are held side by side, so the sum is longer than the session)`);

  const perTag = {};
  for (const line of lines) perTag[line.tag] = (perTag[line.tag] || 0) + 1;
  const notes = (perTag.quenra_log || 0) - logLines.length;
  console.log(`  HiLog lines per tag: ${Object.entries(perTag).sort().map(([k, v]) => `${k} ${v}`).join(', ')}\n` +
    '    (VornNapi, VornFunction: the dispatcher\'s own lines; quenra_log: the ' +
    `${logLines.length} log-file lines mirrored${notes > 0 ? `,\n    plus ${notes} notes on which thread called setMtu` : ''})`);

  console.log('  dispatcher confirmations (the dispatcher\'s own log text, then what it means):');
  for (const line of lines.filter((l) => l.tag === 'VornNapi' && /返回值/.test(l.text))) {
    console.log(`    ${line.text}\n      means: ${glossOf(line.text)}`);
  }

  console.log(`  log file ${logFile}\n    ${logFileText(logLines)}; last lines:`);
  for (const line of logLines.slice(-4)) console.log(`    ${line.length > 110 ? `${line.slice(0, 107)}...` : line}`);

  const model = sessionModel(calls, dispatched, sessionMs);
  const svgPath = path.join(outDir, OUTPUT_FILES.svg);
  fs.writeFileSync(svgPath, sessionSvg(model));
  const tracePath = path.join(outDir, OUTPUT_FILES.trace);
  fs.writeFileSync(tracePath, JSON.stringify(traceOf(model)));
  console.log(`\nwhat the libraries' trace points recorded (systrace; Perfetto opens it): ` +
    `${path.join(outDir, OUTPUT_FILES.systrace)}`);
  console.log(`picture of the session (SVG, one lane per thread): ${svgPath}`);
  console.log(`trace (open in Perfetto or chrome://tracing): ${tracePath}`);
}

// The summary's counts, each explained, and the lines that show how they add up.
function countsText(calls, dispatched) {
  const engineCalls = calls.filter((c) => c.thread !== 'JS');
  const ofForm = (list, form) => list.filter((c) => c.form === form);
  const threadSafe = ofForm(engineCalls, 'thread-safe').length;
  const logCalls = ofForm(engineCalls, 'log');
  const direct = ofForm(calls, 'direct').length;
  const perLogEntry = {};
  for (const c of logCalls) perLogEntry[c.entry] = (perLogEntry[c.entry] || 0) + 1;
  const dispatcherCallbacks = dispatched.filter((d) => d.callback).length;
  const delivered = callbacks.length;
  const count = (n) => String(n).padStart(3);
  const indent = ' '.repeat(29);
  // "=" where a sum holds; a sum that does not hold is shown as such.
  const equals = (total, parts) => (total === parts ? '=' : '≠ (MISMATCH)');
  return [
    '  counts, and how they add up:',
    `    engine calls        ${count(engineCalls.length)}  made by the scripted engine on ${ENGINE_PLAN.length} native threads, of which`,
    `      thread-safe       ${count(threadSafe)}  entry points with a JS callback, called off the JS thread: the bridge`,
    `${indent}queues the callback for the JS thread, then holds the engine thread ${HOLD_MS} ms`,
    `      log               ${count(logCalls.length)}  ${Object.entries(perLogEntry).map(([k, v]) => `${k} ${v}`).join(', ')}:`,
    `${indent}they write the engine's log file and have no JS callback`,
    `    JS-thread calls     ${count(calls.length - engineCalls.length)}  direct: entry points called on the JS thread; ` +
      'the callback runs inside the call',
    `    callbacks delivered ${count(delivered)}  to the front end's callbacks, one per thread-safe or direct call`,
    `    dispatcher calls    ${count(dispatched.length)}  queued by a producer thread; the dispatcher's worker hands each to`,
    `${indent}the JS thread and waits for its callback (registered with the dispatcher, so`,
    `${indent}not among the ${delivered} above)`,
    ...[
      [engineCalls.length, 'engine calls', threadSafe + logCalls.length, `${threadSafe} thread-safe + ${logCalls.length} log`],
      [delivered, 'callbacks', threadSafe + direct,
        `${threadSafe} thread-safe + ${direct} direct (the ${logCalls.length} log calls have no callback)`],
      [dispatcherCallbacks, 'dispatcher callbacks', dispatched.length, `${dispatched.length} dispatcher calls`],
    ].map(([total, what, sum, parts], i) =>
      `    ${i ? '      ' : 'check:'}${count(total)} ${what.padEnd(20)} ${equals(total, sum)} ${parts}`),
  ];
}

// Where the log file's lines came from.
function logFileText(logLines) {
  const plan = [...ENGINE_PLAN.flat(), ...JS_CALLS];
  const quenra = plan.filter(([entry]) => entry === 'quenra_log').length;
  const morvex = plan.filter(([entry]) => entry === 'morvex_log')
    .reduce((total, [, , data]) => total + Math.ceil(data.length / MORVEX_PIECE_BYTES), 0);
  const debugPath = logLines.filter((line) => / strongSwan debug path: /.test(line)).length;
  const status = logLines.filter((line) => / VPNTunnelManager tunnelaName /.test(line)).length;
  const other = logLines.length - quenra - morvex - debugPath - status;
  return `${logLines.length} lines: ${quenra} from quenra_log, ${morvex} from morvex_log (one per ` +
    `${MORVEX_PIECE_BYTES.toLocaleString('en')}-byte piece), ${debugPath} from the debug-path read,\n    ` +
    `${status} from tunnelUpdateStatus (it logs every status)${other !== 0 ? `, ${other} other` : ''}`;
}

// The session as threads, spans and hand-offs (times in ms since start), for
// the trace and the picture. Span kinds: thread-safe (a whole thread-safe
// call), hold (its last HOLD_MS), log, direct, callback (the JS callback of a
// bridge call), dispatcher-queue (the producer's call), dispatcher-handoff
// (the JS thread passing it on to the worker), dispatcher-worker (the worker
// handing it to the JS thread and waiting for it), dispatcher (its JS callback).
function sessionModel(calls, dispatched, sessionMs) {
  const threads = [];
  const addThread = (tid, name) => {
    if (tid && !threads.some((t) => t.tid === tid)) threads.push({ tid, name });
  };
  ENGINE_PLAN.forEach((_, t) => addThread(calls.find((c) => c.thread === `engine ${t + 1}`)?.threadId, `engine ${t + 1}`));
  addThread(jsThread, 'JS thread');
  addThread(dispatched.find((d) => d.worker)?.worker.workerThreadId, 'dispatcher worker');
  addThread(dispatched.find((d) => d.queue)?.queue.threadId, 'producer');

  const spans = [];
  const flows = [];
  const span = (tid, kind, name, start, end, detail, callback) => {
    spans.push({ tid, kind, name, callback, start: ms(start), end: ms(end), detail });
    return spans.at(-1);
  };
  for (const call of calls) {
    const shown = `${call.entry}(${call.args.map(show).join(', ')})`;
    const callbackName = LOG_ENTRIES.has(call.entry) ? undefined : ENTRY_POINTS[call.entry][2];
    const whole = span(call.threadId, call.form, call.entry, call.start, call.end, shown, callbackName);
    if (call.hold) {
      span(call.threadId, 'hold', `hold ${HOLD_MS} ms`, call.hold.start, call.hold.end, `${call.entry}: held after queueing`);
    }
    if (!call.callback) continue;
    const cb = call.callback;
    const callback = span(jsThread, 'callback', cb.name, cb.start, cb.end, `${cb.name}(${cb.args.map(show).join(', ')})`);
    flows.push({ from: whole, to: callback });
  }
  for (const d of dispatched) {
    const shown = `${d.name}(${d.args.map(show).join(', ')})`;
    const queue = d.queue && span(d.queue.threadId, 'dispatcher-queue', `queue ${d.name}`, d.queue.start, d.queue.end,
      `${shown}${d.queue.queued ? '' : ': refused'}`);
    // A call queued off the JS thread reaches the worker through it: the JS
    // thread makes the call's thread-safe function and puts it on the worker's queue.
    const handOff = d.worker && span(jsThread, 'dispatcher-handoff', `hand ${d.name} to the worker`, d.worker.handOff,
      d.worker.pushed, `${shown}: thread-safe function made, put on the worker's queue`);
    const worker = d.worker && span(d.worker.workerThreadId, 'dispatcher-worker', d.name, d.worker.start, d.worker.end,
      `${shown}: ${d.worker.completed ? 'the callback reported back' : 'dropped or given up'}`);
    const callback = d.callback && span(jsThread, 'dispatcher', d.name, d.callback.start, d.callback.end, shown);
    const chain = [queue, handOff, worker, callback].filter(Boolean);
    for (let i = 1; i < chain.length; i += 1) flows.push({ from: chain[i - 1], to: chain[i] });
  }
  const counted = (kind) => spans.filter((s) => s.kind === kind).length;
  const title = `A VPN session through the bridge: ${counted('thread-safe')} thread-safe, ${counted('log')} log, ` +
    `${counted('direct')} direct and ${counted('dispatcher-queue')} dispatcher calls in ${seconds(sessionMs)}`;
  return { title, startMs: started, durationMs: sessionMs, holdMs: HOLD_MS, threads, spans, flows };
}

// Chrome trace events: a span per call, hold and callback on its thread
// (the dispatcher's worker on a track of its own), and flow arrows from each
// call on to its callback: directly, or for a dispatcher call through the JS
// thread's hand-off and the worker. Times are µs on the monotonic clock, the
// capture's (session.systrace's seconds times a million), so the two overlay;
// otherData names the clock and the session's start on it.
function traceOf(model) {
  const us = (t) => Math.round((model.startMs + t) * 1000);
  const pid = process.pid;
  const events = [{ ph: 'M', name: 'process_name', pid, tid: jsThread, args: { name: 'VPN client (demo)' } }];
  model.threads.forEach(({ tid, name }, index) => {
    events.push({ ph: 'M', name: 'thread_name', pid, tid, args: { name } });
    events.push({ ph: 'M', name: 'thread_sort_index', pid, tid, args: { sort_index: index } });
  });
  for (const s of model.spans) {
    events.push({ ph: 'X', cat: s.kind, name: s.name, pid, tid: s.tid, ts: us(s.start),
      dur: Math.max(1, us(s.end) - us(s.start)), args: { call: s.detail } });
  }
  model.flows.forEach(({ from, to }, i) => {
    const cat = from.kind.startsWith('dispatcher') ? 'dispatch' : 'call';
    events.push({ ph: 's', cat, name: cat, id: i + 1, pid, tid: from.tid, ts: us(from.start) });
    events.push({ ph: 'f', bp: 'e', cat, name: cat, id: i + 1, pid, tid: to.tid, ts: us(to.start) });
  });
  return { traceEvents: events, displayTimeUnit: 'ms',
    otherData: { clock: 'monotonic', sessionStartUs: us(0), sessionEndUs: us(model.durationMs) } };
}

function seconds(milliseconds) {
  return `${(milliseconds / 1000).toFixed(2)} s`;
}

function show(value) {
  if (typeof value === 'string') return JSON.stringify(value.length > 40 ? `${value.slice(0, 37)}...` : value);
  return typeof value === 'bigint' ? `${value}` : JSON.stringify(value);
}

module.exports = { ENTRY_POINTS, ENGINE_PLAN, JS_CALLS, DISPATCHER_CALLS, LOG_ENTRIES, OUTPUT_FILES, glossOf, NO_GLOSS };
if (require.main === module) {
  if (process.env[SESSION_MARK]) session();
  else main();
}
