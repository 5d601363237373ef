// The reference front-end module (integrator_kit/frontend) against its typed
// declarations, with the installed engine stand-in (integrator_kit/engine) playing
// the engine: every entry point, called in both call forms, reaches the
// callback entry_points.d.ts declares for it, under its manager, with the declared
// parameter types, a class instance's methods as an object's functions; the
// module's errors name the problem and register nothing; a duplicate keeps
// the first function; the paths.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
// The front end's module first: the libraries then share its instances (the
// host addon, loaded after it, only plays the engine here).
const { frontend, engine } = require('../../roles/load_addon');
const { host, recorder, waitFor } = require('./harness');
const { ENTRY_POINTS } = require('../../scripts/entry_point_table');

const DECLARATIONS = path.join(__dirname, '..', '..', 'integrator_kit', 'frontend', 'entry_points.d.ts');

// entry_points.d.ts's callbacks: {manager: {name: {params: [type...], entryPoint}}},
// from each `export interface <Manager>Callbacks` whose members are
// function types, and the managers ManagerCallbacks maps.
function parseDeclarations(text) {
  const managers = {};
  let current = null;
  let entryPoint = null;
  let inMap = false;
  const mapped = [];
  for (const line of text.split('\n')) {
    let m;
    if ((m = /^export interface (\w+)Callbacks \{/.exec(line))) {
      inMap = m[1] === 'Manager';
      current = inMap ? null : m[1];
      entryPoint = null;
    } else if (/^\}/.test(line)) {
      current = null;
      inMap = false;
    } else if (inMap && (m = /^ {2}(\w+): (\w+)Callbacks;$/.exec(line))) {
      assert.equal(m[1], m[2], `ManagerCallbacks maps ${m[1]} to its own interface`);
      mapped.push(m[1]);
    } else if (current && (m = /Called by the entry point (\w+)/.exec(line))) {
      entryPoint = m[1];
    } else if (current && (m = /^ {2}(\w+): \((.*)\) => void;$/.exec(line))) {
      const params = m[2] === '' ? [] : m[2].split(', ').map((param) => {
        const p = /^\w+: (number|string|boolean)$/.exec(param);
        assert.ok(p, `${current}.${m[1]}: parameter "${param}" is a number, string or boolean`);
        return p[1];
      });
      (managers[current] ||= {})[m[1]] = { params, entryPoint: entryPoint || m[1] };
      entryPoint = null;
    } else if (current && /^ {2}\w/.test(line)) {
      assert.fail(`entry_points.d.ts: a member of ${current}Callbacks this test cannot read: ${line}`);
    }
  }
  assert.deepEqual(Object.keys(managers).sort(), mapped.sort(), 'ManagerCallbacks lists every callback interface');
  return managers;
}

const DECLARED = parseDeclarations(fs.readFileSync(DECLARATIONS, 'utf8'));

// The engine's arguments for one entry point, by C parameter kind, and what
// JavaScript must receive: distinct values, a text with multi-byte UTF-8,
// a long beyond 32 bits.
function argumentsFor(types, seed) {
  return types.map((type, i) => {
    switch (type) {
      case 'text': return `t${seed}.${i}-é✓`;
      case 'int': return -(seed * 10 + i + 1);
      case 'long': return 2 ** 40 + seed * 10 + i;
      case 'bool': return (seed + i) % 2 === 0;
      default: throw new Error(`no sample for ${type}`);
    }
  });
}

const JS_TYPE = { text: 'string', int: 'number', long: 'number', bool: 'boolean' };

// Every declared callback as a recorder, registered through the module.
// VpnManger's come as a class instance, as a class declares its methods: on
// two prototypes (a subclass's and its base's), neither own nor enumerable,
// each checking that `this` is the instance; the others as plain objects.
const received = {};
const thisProblems = [];
function asClassInstance(recorders) {
  class Base {}
  class Derived extends Base {}
  Object.keys(recorders).forEach((name, i) => {
    const recorded = recorders[name];
    Object.defineProperty((i % 2 === 0 ? Derived : Base).prototype, name, {
      value(...args) {
        if (!(this instanceof Derived)) thisProblems.push(`${name}: this is ${this}`);
        return recorded(...args);
      },
      writable: true, configurable: true, enumerable: false,
    });
  });
  return new Derived();
}
function registerDeclared() {
  for (const [manager, callbacks] of Object.entries(DECLARED)) {
    received[manager] = {};
    for (const name of Object.keys(callbacks)) received[manager][name] = recorder();
    const given = manager === 'VpnManger' ? asClassInstance(received[manager]) : received[manager];
    const result = frontend.registerCallbacks(manager, given);
    // A class's names: its own prototype's first, then its base's.
    const names = Object.keys(callbacks);
    const order = manager === 'VpnManger' ? [...names.filter((_, i) => i % 2 === 0), ...names.filter((_, i) => i % 2)] : names;
    assert.deepEqual(result, { registered: order, alreadyRegistered: [] }, manager);
  }
}

function anyCalled() {
  return Object.values(received).some((callbacks) => Object.values(callbacks).some((f) => f.calls.length > 0));
}

// The one callback call since the last take, as {manager, name, args}; fails
// unless exactly one declared callback was called, once.
function takeCall(entry) {
  const calls = [];
  for (const [manager, callbacks] of Object.entries(received)) {
    for (const [name, f] of Object.entries(callbacks)) {
      for (const call of f.calls.splice(0)) calls.push({ manager, name, args: call.args });
    }
  }
  assert.equal(calls.length, 1, `${entry} reached exactly one callback declared in entry_points.d.ts ` +
    `(got ${JSON.stringify(calls.map((c) => `${c.manager}.${c.name}`))}; none: its callback's name or ` +
    'manager is not the declared one)');
  return calls[0];
}

// What one entry point's call must have delivered: the declared callback of
// that entry point, its arguments with the declared types and the values sent.
function checkCall(entry, types, sent, call, reached) {
  const declared = DECLARED[call.manager][call.name];
  assert.equal(declared.entryPoint, entry,
    `${call.manager}.${call.name} is declared as called by ${declared.entryPoint}, but ${entry} called it`);
  assert.deepEqual(declared.params, types.map((t) => JS_TYPE[t]), `${call.manager}.${call.name}: declared parameter types`);
  assert.deepEqual(call.args.map((a) => typeof a), declared.params, `${entry}: argument types as JavaScript got them`);
  assert.deepEqual(call.args, sent, `${entry}: argument values`);
  reached.add(`${call.manager}.${call.name}`);
}

function allDeclared() {
  return Object.entries(DECLARED).flatMap(([manager, callbacks]) => Object.keys(callbacks).map((n) => `${manager}.${n}`));
}

// Registration checks come first, while nothing is registered.
test('bad registrations throw an error naming the problem and register nothing', () => {
  const before = frontend.registered();
  const f = () => {};
  const cases = [
    // [registry, callbacks, error name, code, message]
    ['UserManager', { syncIntegrationToTop: f }, 'TypeError', 'ERR_ZANTO_UNKNOWN_CALLBACK',
      'UserManager has no callback "syncIntegrationToTop"; the nearest is "syncIntergationToTop"'],
    ['VpnManger', { createVPN: f }, 'TypeError', 'ERR_ZANTO_UNKNOWN_CALLBACK',
      'VpnManger has no callback "createVPN": createVPN is the entry point, its callback is "createVpn"'],
    ['Tunnel', { reStartVpn: f }, 'TypeError', 'ERR_ZANTO_UNKNOWN_CALLBACK',
      'Tunnel has no callback "reStartVpn": reStartVpn is the entry point, its callback is "restartVpn" of VpnManger'],
    ['VpnManger', { ['x'.repeat(1e6)]: f }, 'TypeError', 'ERR_ZANTO_UNKNOWN_CALLBACK',
      `VpnManger has no callback "${'x'.repeat(100)}..." (1000000 bytes)`],
    ['VpnManger', { tunnelUpdateStatus: f }, 'TypeError', 'ERR_ZANTO_WRONG_MANAGER',
      '"tunnelUpdateStatus" is a callback of Tunnel, not of VpnManger'],
    ['VpnManger', { setMtu: f, createVpn: 'createVpn' }, 'TypeError', 'ERR_ZANTO_NOT_A_FUNCTION',
      'VpnManger\'s callback "createVpn" is not a function (got string)'],
    ['VpnManger', { setMtu: undefined }, 'TypeError', 'ERR_ZANTO_NOT_A_FUNCTION',
      'VpnManger\'s callback "setMtu" is not a function (got undefined)'],
    ['LogHelper', { onLog: f, 'bad\u0000name': f }, 'TypeError', 'ERR_ZANTO_NUL_IN_TEXT',
      'LogHelper\'s callback "bad\\u0000name" holds a NUL character in its name'],
    // Two names that differ only in their lone surrogates would read alike.
    ['NapiHelper', { 'k\uD800': f, 'k\uDBFF': f }, 'TypeError', 'ERR_ZANTO_LONE_SURROGATE',
      'NapiHelper\'s callback "k\uFFFD" holds a lone surrogate in its name, which UTF-8 cannot carry'],
    ['Tunnel', { '': f }, 'TypeError', 'ERR_ZANTO_UNKNOWN_CALLBACK',
      'Tunnel has no callback ""; the nearest is "tunnelUpdateStatus"'],
    ['NapiHelper', { onNotice: null }, 'TypeError', 'ERR_ZANTO_NOT_A_FUNCTION',
      'NapiHelper\'s callback "onNotice" is not a function (got null)'],
    ['VpnManager', { setMtu: f }, 'TypeError', 'ERR_ZANTO_UNKNOWN_REGISTRY',
      'unknown registry "VpnManager": expected one of VpnManger, Tunnel, ConfigManager, AuthManager, UserManager, ' +
      'SpaManager, LogHelper, NapiHelper'],
    ['VpnManger', f, 'TypeError', 'ERR_ZANTO_INVALID_ARG',
      'registerCallbacks: callbacks must be an object of functions (got function)'],
    ['VpnManger', null, 'TypeError', 'ERR_ZANTO_INVALID_ARG',
      'registerCallbacks: callbacks must be an object of functions (got null)'],
    [7, {}, 'TypeError', 'ERR_ZANTO_INVALID_ARG', 'registerCallbacks: registry must be a string (got number)'],
    ['VpnManger', [f], 'TypeError', 'ERR_ZANTO_INVALID_ARG',
      'registerCallbacks: callbacks must be an object of functions (got array)'],
    // Own properties count whether enumerable or not: none is left out unsaid.
    ['VpnManger', Object.defineProperty({ setMtu: f }, 'mtu', { value: 1500 }), 'TypeError',
      'ERR_ZANTO_UNKNOWN_CALLBACK', 'VpnManger has no callback "mtu"; the nearest is "setMtu"'],
    ['Tunnel', Object.defineProperty({}, 'tunnelConnectFinish', { value: 'later' }), 'TypeError',
      'ERR_ZANTO_NOT_A_FUNCTION', 'Tunnel\'s callback "tunnelConnectFinish" is not a function (got string)'],
    // A class instance: its fields and every method it inherits count, none left out unsaid.
    ['VpnManger', new (class { mtu = 1500; setMtu() {} })(), 'TypeError', 'ERR_ZANTO_UNKNOWN_CALLBACK',
      'VpnManger has no callback "mtu"; the nearest is "setMtu" (an own property of the object, such as a class ' +
      'field: every one must be a callback)'],
    ['VpnManger', new (class { setMtu() {} helper() {} })(), 'TypeError', 'ERR_ZANTO_UNKNOWN_CALLBACK',
      'VpnManger has no callback "helper"; the nearest is "setMtu" (a method the object inherits: ' +
      'registerCallbacks takes every method up to Object.prototype)'],
    ['VpnManger', new (class extends (class { tunnelConnectFinish() {} }) { createVpn() {} })(), 'TypeError',
      'ERR_ZANTO_WRONG_MANAGER', '"tunnelConnectFinish" is a callback of Tunnel, not of VpnManger (a method the ' +
      'object inherits: registerCallbacks takes every method up to Object.prototype)'],
    ['Tunnel', new (class { get tunnelConnectFinish() { return 5; } })(), 'TypeError', 'ERR_ZANTO_NOT_A_FUNCTION',
      'Tunnel\'s callback "tunnelConnectFinish" is not a function (got number) (a method the object inherits: ' +
      'registerCallbacks takes every method up to Object.prototype)'],
    // An object whose prototype is a function: refused, not taken for an empty object.
    ['VpnManger', Object.create(Object.assign(function callbacks() {}, { setMtu: f })), 'TypeError',
      'ERR_ZANTO_INVALID_ARG', 'registerCallbacks: the callbacks inherit from a function, whose properties are not ' +
      'callbacks: pass an object literal or a class instance'],
  ];
  for (const [registry, callbacks, name, code, message] of cases) {
    assert.throws(() => frontend.registerCallbacks(registry, callbacks), { name, code, message },
      `registerCallbacks(${String(registry)}, ...)`);
  }
  assert.throws(() => frontend.registerCallbacks('VpnManger'),
    { code: 'ERR_ZANTO_INVALID_ARG', message: 'registerCallbacks takes 2 arguments, got 1' });
  // A getter that throws: its own exception, nothing registered.
  const boom = new Error('getter failed');
  assert.throws(() => frontend.registerCallbacks('VpnManger', { setMtu: f, get createVpn() { throw boom; } }),
    (error) => error === boom);
  assert.deepEqual(frontend.registered(), before, 'nothing was registered');
});

test('every entry point reaches the callback entry_points.d.ts declares, in both call forms', async (t) => {
  registerDeclared();
  const state = frontend.registered();
  for (const [manager, callbacks] of Object.entries(DECLARED)) {
    assert.deepEqual(state.callbacks[manager], Object.keys(callbacks).sort(),
      `the module's table of ${manager}'s callbacks is entry_points.d.ts's`);
  }
  const engineCalls = ENTRY_POINTS.map(([entry, , , types], seed) => ({ entry, types, sent: argumentsFor(types, seed) }));

  await t.test('thread-safe form: each entry point from an engine thread', async () => {
    const reached = new Set();
    for (const { entry, types, sent } of engineCalls) {
      await engine.call(entry, ...sent);
      await waitFor(anyCalled, 2000).catch(() => {});  // takeCall says what is missing
      checkCall(entry, types, sent, takeCall(entry), reached);
    }
    assert.deepEqual([...reached].sort(), allDeclared().sort(), 'every declared callback was called by an entry point');
  });

  await t.test('direct form: each entry point on the JS thread, after useThisThreadAsJsThread', () => {
    const thread = frontend.useThisThreadAsJsThread();
    assert.equal(thread, host.jsThreadId());
    const ids = frontend.registered().jsThreadIds;
    assert.deepEqual(Object.values(ids), Object.keys(ids).map(() => thread), 'every manager records the JS thread');
    assert.equal(frontend.registered().dispatcherReady, true, 'the dispatcher records it too');
    const reached = new Set();
    for (const { entry, types, sent } of engineCalls) {
      engine.callOnThisThread(entry, ...sent);
      checkCall(entry, types, sent, takeCall(entry), reached);  // the direct form calls before it returns
    }
    assert.deepEqual([...reached].sort(), allDeclared().sort());
  });
  assert.deepEqual(thisProblems, [], 'each of the class\'s methods ran with `this` = the instance');
});

test('a name registered again keeps its first function, and the result says so', () => {
  const second = recorder();
  const result = frontend.registerCallbacks('VpnManger', { setMtu: second });
  assert.deepEqual(result, { registered: [], alreadyRegistered: ['setMtu'] });
  host.callOnJsThread(['setMtu', 1280]);
  assert.deepEqual(received.VpnManger.setMtu.calls.splice(0).map((c) => c.args), [[1280]]);
  assert.equal(second.calls.length, 0);

  // The log manager and NapiHelper: through their own registration callbacks.
  const log1 = recorder();
  const log2 = recorder();
  assert.deepEqual(frontend.registerCallbacks('LogHelper', { onLog: log1, '': log1 }),
    { registered: ['onLog', ''], alreadyRegistered: [] });
  assert.deepEqual(frontend.registerCallbacks('LogHelper', { onLog: log2, onAudit: log2 }),
    { registered: ['onAudit'], alreadyRegistered: ['onLog'] });
  frontend.registerFunction('direct', log1);  // the libraries' callback as it is, beside the module's path
  assert.deepEqual(frontend.registerCallbacks('NapiHelper', { direct: log2, 'é✓': log2 }),
    { registered: ['é✓'], alreadyRegistered: ['direct'] });
  // A non-enumerable own function is taken as an enumerable one is.
  assert.deepEqual(frontend.registerCallbacks('NapiHelper', Object.defineProperty({}, 'hidden', { value: log2 })),
    { registered: ['hidden'], alreadyRegistered: [] });
  // A name registered through the log manager's own callback is listed too.
  frontend.registerLogFunction('onTrace', log1);
  const state = frontend.registered();
  assert.deepEqual(state.callbacks.LogHelper, ['', 'onAudit', 'onLog', 'onTrace']);
  assert.deepEqual(state.callbacks.NapiHelper, ['direct', 'hidden', 'é✓']);
  assert.equal(state.jsThreadIds.LogHelper, host.jsThreadId(), 'registerLogFunction recorded the JS thread');
  assert.equal(frontend.Add(2, 3.5), 5.5);
  assert.throws(() => frontend.registerLogFunction('x'), { message: 'Wrong number of arguments' });
});

test('the log path: 511 bytes of UTF-8 fit, a longer path is refused whole, the engine logs to it', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zanto-frontend-'));
  try {
    const logFile = path.join(dir, 'engine.log');
    frontend.setLogPath(logFile);
    host.callOnJsThread(['quenra_log', 'line through the example module']);
    assert.match(fs.readFileSync(logFile, 'utf8'), /\] line through the example module\n$/);

    const fits = '/' + 'é'.repeat(255);  // 1 + 510 bytes
    frontend.setLogPath(fits);
    assert.equal(frontend.registered().logPath, fits);
    const cases = [
      ['/' + 'é'.repeat(255) + 'x', RangeError, 'ERR_ZANTO_PATH_TOO_LONG',
        'setLogPath: path is 512 bytes of UTF-8; at most 511 fit'],
      ['x'.repeat(100000), RangeError, 'ERR_ZANTO_PATH_TOO_LONG',
        'setLogPath: path is 100000 bytes of UTF-8; at most 511 fit'],
      ['/tmp/a\u0000b', TypeError, 'ERR_ZANTO_NUL_IN_TEXT', 'setLogPath: path holds a NUL character'],
      [42, TypeError, 'ERR_ZANTO_INVALID_ARG', 'setLogPath: path must be a string (got number)'],
      // A lone surrogate reads as U+FFFD: another path than the one given.
      ['/tmp/\uDC00', TypeError, 'ERR_ZANTO_LONE_SURROGATE',
        'setLogPath: path holds a lone surrogate, which UTF-8 cannot carry'],
    ];
    for (const [bad, type, code, message] of cases) {
      assert.throws(() => frontend.setLogPath(bad), (e) => e instanceof type && e.code === code && e.message === message);
      assert.equal(frontend.registered().logPath, fits, 'a refused path leaves the one set');
    }
    frontend.setLogPath('');
    assert.equal(frontend.registered().logPath, '');

    frontend.setStrongswanDebugPath(path.join(dir, 'strongswan.log'));
    frontend.setLogicDebugPath('');
    assert.throws(() => frontend.setLogicDebugPath('a\u0000b'), { code: 'ERR_ZANTO_NUL_IN_TEXT' });
    assert.throws(() => frontend.setStrongswanDebugPath(), { message: 'setStrongswanDebugPath takes 1 argument, got 0' });
    const state = frontend.registered();
    assert.equal(state.strongswanDebugPath, path.join(dir, 'strongswan.log'));
    assert.equal(state.logicDebugPath, '');
  } finally {
    frontend.setLogPath('');
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
