// `make demo`: one callback registered by the front end, called through the
// bridge from an engine thread (thread-safe form) and from the JS thread
// (direct form). Prints what arrived and exits by itself.
'use strict';
const path = require('node:path');

const buildDir = process.env.ZANTO_BUILD_DIR || path.join(__dirname, '..', '..', 'build');
const host = require(path.join(buildDir, 'lib', 'zanto_host.node'));

const started = host.nowMs();
const stamp = () => `${(host.nowMs() - started).toFixed(1).padStart(7)} ms`;
const jsThread = host.jsThreadId();

host.hilogEcho(false);
host.hilogCapture();

// Front end: register the callback and name the JS thread.
host.register('TestManager', 'spineTextInt', function onAddress(address, prefix) {
  const where = host.jsThreadId() === jsThread ? 'JS thread' : 'another thread?!';
  console.log(`${stamp()}  callback spineTextInt(${JSON.stringify(address)}, ${prefix}) on the ${where}, this is global: ${this === globalThis}`);
});
host.setMainThreadId('TestManager', jsThread);
console.log(`${stamp()}  front end registered "spineTextInt"; JS thread id ${jsThread}`);

// Engine: one call from a native thread, then one from the JS thread.
host.engineRun([[['spineTextInt', '10.0.0.2', 24]]]).then(([[record]]) => {
  console.log(`${stamp()}  engine thread ${record.threadId}: spineTextInt returned after ${(record.end - record.start).toFixed(1)} ms (thread-safe form)`);
  const direct = host.callOnJsThread(['spineTextInt', 'fd00::2', 64]);
  console.log(`${stamp()}  JS thread: spineTextInt returned after ${(direct.end - direct.start).toFixed(3)} ms (direct form)`);
  const lines = host.hilogTake();
  console.log(`${stamp()}  HiLog lines from the bridge: ${lines.length}`);
  console.log(`${stamp()}  done; node exits by itself`);
});
console.log(`${stamp()}  engine thread started`);
