// libzanto_tunnel: VpnManger's and Tunnel's entry points.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { host, LOG, waitFor, takeLines, runNode } = require('./harness');
const { entryPointSuite } = require('./entry_points');

const cases = [
  ['createVPN', 'VpnManger', 'createVpn', [], []],
  ['addAddress', 'VpnManger', 'addAddress', ['10.8.0.2', 24], ['10.8.0.2', 24]],
  ['addAddress', 'VpnManger', 'addAddress', ['fd00::2', 64], ['fd00::2', 64]],
  ['addRoute', 'VpnManger', 'addRoute', ['192.168.0.0', 16], ['192.168.0.0', 16]],
  ['addRouteByRange', 'VpnManger', 'addRouteByRange', ['10.0.0.1', '10.0.0.200', true], ['10.0.0.1', '10.0.0.200', true]],
  ['addExcludeRouteByRange', 'VpnManger', 'addExcludeRouteByRange', ['1.1.1.1', '1.1.1.9', false], ['1.1.1.1', '1.1.1.9', false]],
  ['addDnsAddress', 'VpnManger', 'addDnsAddress', ['8.8.8.8'], ['8.8.8.8']],
  ['addDnsAddress', 'VpnManger', 'addDnsAddress', [null], ['']],
  ['setMtu', 'VpnManger', 'setMtu', [1400], [1400]],
  ['reStartVpn', 'VpnManger', 'restartVpn', [], []],
  ['tunnelUpdateStatus', 'Tunnel', 'tunnelUpdateStatus', ['t0', 3, 7], ['t0', 3, 7]],
  ['tunnelUpdateStatus', 'Tunnel', 'tunnelUpdateStatus', [null, -1, 2147483647], ['', -1, 2147483647]],
  ['tunnelConnectFinish', 'Tunnel', 'tunnelConnectFinish', [], []],
];

const logDir = fs.mkdtempSync(path.join(os.tmpdir(), 'zanto-tunnel-'));
const logFile = path.join(logDir, 'engine.log');
host.setLogPath(logFile);
host.hilogEcho(false);
host.hilogCapture();

// Wrong spellings and the other manager: registered, never called.
const received = entryPointSuite('every entry point', cases, [
  ['VpnManger', 'createVPN'],
  ['VpnManger', 'reStartVpn'],
  ['VpnManger', 'tunnelUpdateStatus'],
  ['Tunnel', 'createVpn'],
  ['Tunnel', 'setMtu'],
]);
test.after(() => fs.rmSync(logDir, { recursive: true, force: true }));

test('the managers are independent: mainThreadId of one does not move the other', async () => {
  host.setMainThreadId('VpnManger', host.jsThreadId());
  host.setMainThreadId('Tunnel', 0);
  const connect = received.get('Tunnel/tunnelConnectFinish');
  const create = received.get('VpnManger/createVpn');
  connect.calls.splice(0);
  create.calls.splice(0);
  const tunnelRecord = host.callOnJsThread(['tunnelConnectFinish']);
  const vpnRecord = host.callOnJsThread(['createVPN']);
  assert.ok(tunnelRecord.end - tunnelRecord.start >= 99, 'Tunnel took the thread-safe form');
  assert.equal(create.calls.length, 1, 'VpnManger called directly');
  assert.ok(vpnRecord.end - vpnRecord.start < 50);
  await waitFor(() => connect.calls.length === 1);
});

// Each note reaches HiLog as its whole format, with no arguments: the
// captured format is the text itself.
test('setMtu notes its form in HiLog: after a direct call, before a thread-safe one', async () => {
  const seenDuringCallback = [];
  const mtu = received.get('VpnManger/setMtu');
  const original = mtu.calls.push.bind(mtu.calls);
  mtu.calls.push = (call) => {
    seenDuringCallback.push(takeLines('quenra_log').map((l) => [l.format, l.text]));
    return original(call);
  };
  takeLines('quenra_log');
  host.setMainThreadId('VpnManger', host.jsThreadId());
  host.callOnJsThread(['setMtu', 1400]);
  const afterDirect = host.hilogTake().filter((l) => l.tag === 'quenra_log');
  assert.deepEqual(seenDuringCallback, [[]], 'nothing noted before the direct call returned');
  assert.deepEqual(afterDirect.map((l) => [l.level, l.domain, l.format, l.text]),
    [[LOG.INFO, 0x3200, 'VPNManger 主线程 setMtu', 'VPNManger 主线程 setMtu']]);

  host.setMainThreadId('VpnManger', 0);
  await host.engineRun([[['setMtu', 1280]]]);
  await waitFor(() => seenDuringCallback.length === 2);
  assert.deepEqual(seenDuringCallback[1], [['VPNManger 子线程 setMtu', 'VPNManger 子线程 setMtu']],
    'noted before the thread-safe call');
  mtu.calls.push = original;
});

test('setMtu with nothing registered: the note, then the missing-callback error', () => {
  const result = runNode(`
    h.host.hilogCapture(); h.host.hilogEcho(false);
    h.host.engineRun([[['setMtu', 1400]]]).then(() =>
      console.log(JSON.stringify(h.host.hilogTake().map((l) => [l.tag, l.format, l.text]))));
  `);
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(JSON.parse(result.stdout), [
    ['quenra_log', 'VPNManger 子线程 setMtu', 'VPNManger 子线程 setMtu'],
    ['JsFunction', '错误: env 或 funcRef 无效', '错误: env 或 funcRef 无效'],
  ]);
});

test('tunnelUpdateStatus writes its report to the log file, registered or not', async () => {
  host.setMainThreadId('Tunnel', host.jsThreadId());
  fs.rmSync(logFile, { force: true });
  host.callOnJsThread(['tunnelUpdateStatus', 'wg0', 3, 7]);
  const unregistered = runNode(`
    h.host.setLogPath(${JSON.stringify(logFile)});
    h.host.engineRun([[['tunnelUpdateStatus', 'tun9', 5, 6]]]);
  `);
  assert.equal(unregistered.status, 0, unregistered.stderr);
  const lines = fs.readFileSync(logFile, 'utf8').trimEnd().split('\n');
  assert.equal(lines.length, 2);
  assert.match(lines[0], /^\[\w{3} [ \d]\d \d\d:\d\d:\d\d\]\[\d+\]\[\d+\] VPNTunnelManager tunnelaName wg0 status 3$/);
  assert.match(lines[1], /\] VPNTunnelManager tunnelaName tun9 status 5$/);
});

test('createVPN, reStartVpn and tunnelConnectFinish share one lock', async () => {
  host.setMainThreadId('VpnManger', 0);
  host.setMainThreadId('Tunnel', 0);
  const runs = await host.engineRun([[['createVPN']], [['reStartVpn']], [['tunnelConnectFinish']]]);
  const ends = runs.map(([r]) => r.end).sort((a, b) => a - b);
  assert.ok(ends[1] - ends[0] >= 95 && ends[2] - ends[1] >= 95, `ends ${ends.map((e) => e - ends[0])}`);
});
