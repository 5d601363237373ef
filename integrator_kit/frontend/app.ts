// The try-it app: on a host, the front end's module (built from this folder)
// and the package's engine stand-in in one node process. It registers
// callbacks (one manager's as a class instance, one's as an object literal),
// records the JS thread, then plays the engine: five entry points, each
// called from an engine thread of its own, and it waits until their five
// callbacks have arrived. `npm start` compiles it with the pinned TypeScript
// and runs it; docs/try-it.md shows what it prints.
//
// ZANTO_MODULES names the JSON file that says where the two modules are
// (default: build/zanto_modules.json, which this folder's CMake build writes).
import type * as Frontend from 'zanto_frontend';
import type * as Engine from 'zanto_engine';
import * as fs from 'node:fs';
import * as path from 'node:path';

const modulesFile = process.env.ZANTO_MODULES ?? path.join(__dirname, '..', 'build', 'zanto_modules.json');
const modules = JSON.parse(fs.readFileSync(modulesFile, 'utf8')) as { frontend: string; engine: string };
// The front end's module first: the libraries share the state of the module
// that loads them first (the engine stand-in refuses to load before it).
const frontend: typeof Frontend = require(modules.frontend);
const engine: typeof Engine = require(modules.engine);

// Each callback says it arrived; the app ends once all it expects have.
const expected = new Set(['createVpn', 'addAddress', 'setMtu', 'restartVpn', 'tunnelUpdateStatus']);
const arrived: string[] = [];
let allArrived = (): void => {};
const everyCallback = new Promise<void>((resolve) => { allArrived = resolve; });
function callback(manager: string, name: string, ...args: unknown[]): void {
  console.log(`callback ${manager}.${name}(${args.map((a) => JSON.stringify(a)).join(', ')})`);
  arrived.push(name);
  if ([...expected].every((n) => arrived.includes(n))) allArrived();
}

// A class instance: its methods are registered, and each runs with `this`
// = the instance. Its state is in #private fields, which are not properties
// (a public field would be refused as a callback it is not).
class Vpn {
  #addresses: string[] = [];
  #mtu = 1500;
  createVpn(): void { callback('VpnManger', 'createVpn'); }
  addAddress(address: string, prefixLength: number): void {
    this.#addresses.push(`${address}/${prefixLength}`);
    callback('VpnManger', 'addAddress', address, prefixLength);
  }
  setMtu(mtu: number): void {
    this.#mtu = mtu;
    callback('VpnManger', 'setMtu', mtu);
  }
  restartVpn(): void {
    callback('VpnManger', 'restartVpn');
    console.log(`  the VPN now: ${this.#addresses.join(', ')}, MTU ${this.#mtu}`);
  }
}

const vpn = frontend.registerCallbacks('VpnManger', new Vpn());
const tunnel = frontend.registerCallbacks('Tunnel', {
  tunnelUpdateStatus: (tunnelName, status, value) => callback('Tunnel', 'tunnelUpdateStatus', tunnelName, status, value),
});
console.log(`registered VpnManger: ${vpn.registered.join(', ')}; Tunnel: ${tunnel.registered.join(', ')}`);
frontend.useThisThreadAsJsThread();

// One engine call, from an engine thread of its own.
async function play<E extends Engine.EntryPointName>(entryPoint: E, ...args: Engine.EntryPointArguments[E]): Promise<void> {
  console.log(`engine thread: ${entryPoint}(${args.map((a) => JSON.stringify(a)).join(', ')})`);
  await engine.call(entryPoint, ...args);
}

async function main(): Promise<void> {
  // The engine: each call from an engine thread of its own, one after another.
  // Each entry point's name and arguments are typed: a misspelt name, or an
  // argument of the wrong type, does not compile.
  await play('createVPN');
  await play('addAddress', '10.8.0.2', 24);
  await play('setMtu', 1400);
  await play('tunnelUpdateStatus', 'tun0', 1, 0);
  await play('reStartVpn');
  // The runner does not keep node's loop alive: this timer does, until every
  // callback has arrived (it has by now, unless a call gave up).
  let timer: NodeJS.Timeout | undefined;
  const late = new Promise<'late'>((resolve) => { timer = setTimeout(() => resolve('late'), 5000); });
  const outcome = await Promise.race([everyCallback.then(() => 'arrived' as const), late]);
  clearTimeout(timer);
  if (outcome === 'late') {
    const missing = [...expected].filter((n) => !arrived.includes(n));
    console.log(`FAILED: no callback ${missing.join(', ')} within 5 s (see the HiLog lines on stderr)`);
    process.exitCode = 1;
    return;
  }
  console.log(`done: ${arrived.length} of ${expected.size} callbacks arrived on the JS thread`);
}

main().catch((error: unknown) => {
  console.error(error);
  process.exitCode = 1;
});
