// The front-end module's table of callback names, made from index.d.ts at
// configure time (examples/frontend/callback_table.cmake): for each variant
// of index.d.ts TypeScript reads alike, the table holds the same callbacks,
// and for each the table cannot read, configuring stops. A table that
// silently lost or gained a callback would make the module refuse a right
// name or take a wrong one.
//
//   CMAKE=<cmake> node --test tests/frontend/callback_table.test.js
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const cmake = process.env.CMAKE || 'cmake';
const examples = path.join(__dirname, '..', '..', 'examples', 'frontend');
const original = fs.readFileSync(path.join(examples, 'index.d.ts'), 'utf8');
const MTU = '  setMtu: (mtu: number) => void;\n';

// The table made from `text`: its ZANTO_CALLBACK lines, or null when configuring stopped.
function tableOf(text, dir) {
  const dts = path.join(dir, 'index.d.ts');
  const out = path.join(dir, 'table.inc');
  const script = path.join(dir, 'make_table.cmake');
  fs.writeFileSync(dts, text);
  fs.rmSync(out, { force: true });
  fs.writeFileSync(script, `include(${JSON.stringify(path.join(examples, 'callback_table.cmake'))})\n` +
    'zanto_frontend_callback_table(${DTS} ${OUT})\n');
  const run = spawnSync(cmake, [`-DDTS=${dts}`, `-DOUT=${out}`, '-P', script], { encoding: 'utf8' });
  if (run.error) throw run.error;
  if (run.status !== 0) return null;
  return fs.readFileSync(out, 'utf8').split('\n').filter((line) => line.startsWith('ZANTO_CALLBACK('));
}

// [what, the change to index.d.ts]: each replaces one text of it.
const READ_ALIKE = [
  ['a "[" in a comment', [MTU, `  /** The MTU, in [576, 65535). */\n${MTU}`]],
  ['a comment line ending in a backslash', [MTU, `  // see C:\\\n${MTU}`]],
  ['a member ending in a comment with a backslash', ['  addDnsAddress: (address: string) => void;',
    '  addDnsAddress: (address: string) => void; // e.g. C:\\']],
  ['a block comment whose lines start without "*"', [MTU, `${MTU}  /**\n  oldMtu: (mtu: number) => void\n  */\n`]],
  ['a commented-out interface', ['export interface ManagerCallbacks {',
    '/*\nexport interface FooCallbacks {\n  foo: () => void;\n}\n*/\nexport interface ManagerCallbacks {']],
  ['CRLF line ends', ['\n', '\r\n', 'all']],
];
const UNREADABLE = [
  ['a member indented by four', [MTU, '    setMtu: (mtu: number) => void;\n']],
  ['an optional member', [MTU, '  setMtu?: (mtu: number) => void;\n']],
  ['a method', [MTU, '  setMtu(mtu: number): void;\n']],
  ['a quoted name', [MTU, "  'setMtu': (mtu: number) => void;\n"]],
  ['a member over two lines', [MTU, '  setMtu: (\n    mtu: number) => void;\n']],
  ['code after a block comment', [MTU, '  /* old */ setMtu: (mtu: number) => void;\n']],
  ['a manager listed under another\'s interface', ['  Tunnel: TunnelCallbacks;', '  Tunnel: VpnMangerCallbacks;']],
  ['a manager missing from ManagerCallbacks', ['  SpaManager: SpaManagerCallbacks;\n', '']],
];

function changed([from, to, all]) {
  assert.ok(original.includes(from), `index.d.ts holds ${JSON.stringify(from)}`);
  return all ? original.split(from).join(to) : original.replace(from, to);
}

test('the table holds every callback of index.d.ts, and the same for variants TypeScript reads alike', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zanto-table-'));
  try {
    const table = tableOf(original, dir);
    assert.ok(table, 'index.d.ts configures');
    assert.equal(table.length, 37);
    assert.ok(table.includes('ZANTO_CALLBACK(VpnManger, "restartVpn", "reStartVpn")'), 'an entry point named in a comment');
    assert.ok(table.includes('ZANTO_CALLBACK(VpnManger, "setMtu", "")'));
    for (const [what, change] of READ_ALIKE) assert.deepEqual(tableOf(changed(change), dir), table, what);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a line the table cannot read stops the configuration', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zanto-table-'));
  try {
    for (const [what, change] of UNREADABLE) assert.equal(tableOf(changed(change), dir), null, what);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
