// `make demo`: one VPN session through the whole bridge.
//
// The front end registers a callback under every callback name, sets each
// manager's JS thread, the log path and the debug paths. A scripted engine
// then replays a session on native threads (settings, authentication, user,
// SPA seed, the tunnel), a few calls come from the JS thread, and the
// dispatcher runs queued calls. Prints a timeline and a summary, and writes a
// Chrome trace-event file (Perfetto, chrome://tracing) whose path is the last line.
//
//   node host/demo/demo.js [--quick]     --quick: no progress ticker
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const quick = process.argv.includes('--quick');
const { host, buildDir } = require('../load_addon');
const outDir = process.env.ZANTO_DEMO_OUT || path.join(buildDir, 'demo');
fs.mkdirSync(outDir, { recursive: true });

const { ENTRY_POINTS: TABLE, LIBRARY_OF } = require('../entry_point_table');

// entry point -> [library, manager, callback name]
const ENTRY_POINTS = Object.fromEntries(TABLE.map(([entry, manager, name]) => [entry, [LIBRARY_OF[manager], manager, name]]));
const LOG_ENTRIES = new Set(['quenra_log', 'morvex_log', 'get_strongswan_debug_path']);

// The engine's session, one list per native thread.
const ENGINE_PLAN = [
  [ // engine 1: portal settings, authentication, user, SPA
    ['quenra_log', 'engine: session start, loading portal settings'],
    ['setSMSMasterState', 1], ['setPasswordState', 1], ['setCertState', 0], ['setQrcodeState', 1],
    ['setMobileTokenState', 1], ['setMobileTokenType', 2], ['setMobileTokenAppId', 'com.example.token'],
    ['setMobileTokenAppKey', 'k-7f3a91'], ['setSimQuickState', 0], ['setSimQuickAntiphishing', 1],
    ['setSimQuickPwdChangeUrl', 'https://portal.example/pwd'], ['setSimshieldState', 0], ['setSimshieldWaitTime', 30],
    ['setSimshieldInterval', 5], ['setQyweixinState', 0], ['setPwdResetBySms', 1], ['setVerifyCode', 4, 6],
    ['setPortalcustomCopyRightInfo', '© 2026 Example Corp'], ['clearLoginMethod'], ['setDefaultLoginMethod'],
    ['notifyAuthResponse', 0, 3000000000n, '{"result":"ok","mfa":false}', 'session-5f2c'],
    ['localStateCodeParse', 200], ['updateStateFromControllerToJs', 1, 'online'],
    ['notify_user_state', 1], ['userNotifyGetSsoTicket', 'alice', 'https://sso.example/cb', 1],
    ['syncIntergationToTop', '{"apps":["mail","wiki"]}'], ['updateRequestSeed', '9f86d081884c7d65'],
    ['get_strongswan_debug_path'],
  ],
  [ // engine 2: the tunnel
    ['quenra_log', 'engine: bringing the tunnel up'],
    ['createVPN'], ['addAddress', '10.8.0.2', 24], ['addAddress', 'fd00:8::2', 64],
    ['addRoute', '10.0.0.0', 8], ['addRoute', '192.168.10.0', 24], ['addRoute', 'fd00::', 48],
    ['addRouteByRange', '172.16.0.1', '172.16.0.254', true], ['addExcludeRouteByRange', '172.16.0.100', '172.16.0.110', false],
    ['addDnsAddress', '10.8.0.1'], ['addDnsAddress', 'fd00:8::1'], ['setMtu', 1400],
    ['tunnelUpdateStatus', 'tun0', 1, 0], ['tunnelUpdateStatus', 'tun0', 2, 0], ['tunnelConnectFinish'],
    ['morvex_log', 'handshake', 'x'.repeat(1500)],
    ['reStartVpn'], ['tunnelUpdateStatus', 'tun0', 3, 1], ['tunnelConnectFinish'],
  ],
];
// Calls the JS thread makes itself (direct form).
const JS_CALLS = [['setMtu', 1380], ['tunnelUpdateStatus', 'tun0', 2, 7], ['localStateCodeParse', 0]];
// Dispatcher calls: name, its result, arguments.
const DISPATCHER_CALLS = [['confirmByNumber', 1, [['string', 'policy'], ['int', 3]]],
  ['confirmByBoolean', true, [['bool', true]]], ['unconfirmed', 'done', [['double', 0.5]]]];

const started = host.nowMs();
const ms = (t) => t - started;
const jsThread = host.jsThreadId();
const callbacks = []; // {manager, name, args, start, end}

function main() {
  host.hilogEcho(false);
  host.hilogCapture();
  const logFile = path.join(outDir, 'engine.log');
  fs.rmSync(logFile, { force: true });

  // Front end: every callback name, every manager's JS thread, the paths.
  for (const [, manager, name] of new Map(Object.values(ENTRY_POINTS).map((e) => [`${e[1]}/${e[2]}`, e])).values()) {
    host.register(manager, name, function callback(...args) {
      const start = host.nowMs();
      callbacks.push({ manager, name, args, start, end: host.nowMs() });
    });
  }
  for (const manager of new Set(Object.values(ENTRY_POINTS).map((e) => e[1]))) host.setMainThreadId(manager, jsThread);
  host.setLogPath(logFile);
  host.setDebugPaths(path.join(outDir, 'strongswan-debug.log'), path.join(outDir, 'logic-debug.log'));
  host.registerLogFunction('onEngineLog', () => {});
  host.registerFunction('onNotice', () => {});
  const sum = host.Add(2, 3.5);
  console.log(`front end: registered the callbacks of ${Object.keys(ENTRY_POINTS).length} entry points, ` +
    `log file ${logFile}, Add(2, 3.5) = ${sum}`);

  // Engine threads, with a progress line while they sit in their waits.
  const expected = ENGINE_PLAN.flat().length;
  const ticker = quick ? null : setInterval(() => {
    console.log(`  … ${ms(host.nowMs()).toFixed(0).padStart(5)} ms: ${callbacks.length} callbacks delivered, ` +
      'engine threads waiting in their thread-safe calls');
  }, 500);
  return host.engineRun(ENGINE_PLAN).then(async (engineRecords) => {
    if (ticker) clearInterval(ticker);
    const jsRecords = JS_CALLS.map((call) => host.callOnJsThread(call));
    const dispatcher = await runDispatcher();
    await new Promise((resolve) => setTimeout(resolve, 20));
    report(engineRecords, jsRecords, dispatcher, logFile, expected);
  });
}

async function runDispatcher() {
  host.vornInit();
  const delivered = [];
  for (const [name, result] of DISPATCHER_CALLS) {
    host.vornRegister(name, (...args) => { delivered.push({ name, args, at: host.nowMs() }); return result; });
  }
  await host.vornQueueFromEngine(DISPATCHER_CALLS.map(([name, , args]) => [name, args]));
  const deadline = Date.now() + 5000;
  while (delivered.length < DISPATCHER_CALLS.length && Date.now() < deadline) await new Promise((r) => setTimeout(r, 5));
  return delivered;
}

// Pairs each bridge call with the callback it caused: per callback name, in order.
function pairCalls(engineRecords, jsRecords) {
  const calls = [];
  engineRecords.forEach((records, t) => records.forEach((record, i) => {
    const [entry, ...args] = ENGINE_PLAN[t][i];
    calls.push({ ...record, entry, args, thread: `engine ${t + 1}`, form: 'thread-safe' });
  }));
  jsRecords.forEach((record, i) => {
    const [entry, ...args] = JS_CALLS[i];
    calls.push({ ...record, entry, args, thread: 'JS', form: 'direct' });
  });
  calls.sort((a, b) => a.start - b.start);
  const pending = new Map();
  for (const cb of [...callbacks].sort((a, b) => a.start - b.start)) {
    const key = `${cb.manager}/${cb.name}`;
    if (!pending.has(key)) pending.set(key, []);
    pending.get(key).push(cb);
  }
  for (const call of calls) {
    const target = ENTRY_POINTS[call.entry];
    if (target) call.callback = (pending.get(`${target[1]}/${target[2]}`) || []).shift();
  }
  return calls;
}

function report(engineRecords, jsRecords, dispatcher, logFile, expected) {
  const calls = pairCalls(engineRecords, jsRecords);
  console.log('\ntimeline (ms since start, calling thread, form, callback, arguments as JS received them)');
  const rows = [];
  for (const call of calls) {
    if (LOG_ENTRIES.has(call.entry)) {
      rows.push([call.start, `${call.thread.padEnd(8)} ${'log'.padEnd(11)} ${call.entry}(${call.args.map(show).join(', ')})`]);
    } else if (call.callback) {
      const cb = call.callback;
      rows.push([cb.start, `${call.thread.padEnd(8)} ${call.form.padEnd(11)} ${cb.name}(${cb.args.map(show).join(', ')})`]);
    }
  }
  for (const d of dispatcher) rows.push([d.at, `${'worker'.padEnd(8)} ${'dispatcher'.padEnd(11)} ${d.name}(${d.args.map(show).join(', ')})`]);
  rows.sort((a, b) => a[0] - b[0]).forEach(([t, text]) => console.log(`${ms(t).toFixed(1).padStart(8)}  ${text}`));

  const lines = host.hilogTake();
  const bridgeCalls = calls.filter((c) => !LOG_ENTRIES.has(c.entry));
  const perLibrary = {};
  for (const c of bridgeCalls) {
    const key = `${ENTRY_POINTS[c.entry][0]} ${c.form}`;
    perLibrary[key] = (perLibrary[key] || 0) + 1;
  }
  const waited = calls.filter((c) => c.thread !== 'JS').reduce((total, c) => total + (c.end - c.start), 0);
  const perTag = {};
  for (const line of lines) perTag[line.tag] = (perTag[line.tag] || 0) + 1;
  const confirmations = lines.filter((l) => l.tag === 'VornNapi' && /返回值/.test(l.text)).map((l) => `    ${l.text}`);

  console.log('\nsummary');
  console.log(`  engine calls: ${expected} on ${ENGINE_PLAN.length} threads; JS-thread calls: ${JS_CALLS.length}; ` +
    `callbacks delivered: ${callbacks.length}; dispatcher calls: ${dispatcher.length}`);
  console.log(`  calls per library and form: ${Object.entries(perLibrary).sort().map(([k, v]) => `${k} ${v}`).join(', ')}`);
  console.log(`  engine time spent in calls (mostly the 100 ms waits): ${(waited / 1000).toFixed(2)} s ` +
    `over ${(ms(host.nowMs()) / 1000).toFixed(2)} s of session`);
  console.log(`  HiLog lines per tag: ${Object.entries(perTag).sort().map(([k, v]) => `${k} ${v}`).join(', ')}`);
  console.log('  dispatcher confirmations:');
  console.log(confirmations.join('\n'));
  const logLines = fs.readFileSync(logFile, 'utf8').trimEnd().split('\n');
  console.log(`  log file ${logFile} (${logLines.length} lines), last lines:`);
  for (const line of logLines.slice(-4)) console.log(`    ${line.length > 110 ? `${line.slice(0, 107)}...` : line}`);

  const tracePath = path.join(outDir, 'session.trace.json');
  fs.writeFileSync(tracePath, JSON.stringify(traceOf(calls, dispatcher)));
  console.log(`\ntrace (open in Perfetto or chrome://tracing): ${tracePath}`);
}

// Chrome trace events: engine calls as spans on their threads, callbacks as
// spans on the JS thread, a flow arrow from each call to its callback.
function traceOf(calls, dispatcher) {
  const us = (t) => Math.round(ms(t) * 1000);
  const pid = process.pid;
  const events = [{ ph: 'M', name: 'process_name', pid, tid: jsThread, args: { name: 'VPN client (demo)' } },
    { ph: 'M', name: 'thread_name', pid, tid: jsThread, args: { name: 'JS thread' } }];
  const named = new Set();
  let flow = 0;
  for (const call of calls) {
    if (call.threadId !== jsThread && !named.has(call.threadId)) {
      named.add(call.threadId);
      events.push({ ph: 'M', name: 'thread_name', pid, tid: call.threadId, args: { name: call.thread } });
    }
    const cat = LOG_ENTRIES.has(call.entry) ? 'log' : call.form;
    events.push({ ph: 'X', cat, name: call.entry, pid, tid: call.threadId, ts: us(call.start),
      dur: Math.max(1, us(call.end) - us(call.start)), args: { args: call.args.map(show) } });
    if (!call.callback) continue;
    const cb = call.callback;
    events.push({ ph: 'X', cat: 'callback', name: cb.name, pid, tid: jsThread, ts: us(cb.start),
      dur: Math.max(1, us(cb.end) - us(cb.start)), args: { args: cb.args.map(show) } });
    flow += 1;
    events.push({ ph: 's', cat: 'call', name: 'call', id: flow, pid, tid: call.threadId, ts: us(call.start) });
    events.push({ ph: 'f', bp: 'e', cat: 'call', name: 'call', id: flow, pid, tid: jsThread, ts: us(cb.start) });
  }
  for (const d of dispatcher) {
    events.push({ ph: 'X', cat: 'dispatcher', name: d.name, pid, tid: jsThread, ts: us(d.at), dur: 1, args: { args: d.args.map(show) } });
  }
  return { traceEvents: events, displayTimeUnit: 'ms' };
}

function show(value) {
  if (typeof value === 'string') return JSON.stringify(value.length > 40 ? `${value.slice(0, 37)}...` : value);
  return typeof value === 'bigint' ? `${value}` : JSON.stringify(value);
}

module.exports = { ENTRY_POINTS, ENGINE_PLAN, JS_CALLS, DISPATCHER_CALLS, LOG_ENTRIES };
if (require.main === module) main();
