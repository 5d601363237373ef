// Loads a front-end module that registers through the manager's header code
// alone (built with ZANTO_REGISTER_ONLY and --as-needed), then the installed
// engine stand-in, which calls setMtu from an engine thread and from the JS
// thread: both must reach the callback, so the module's registrations went
// into the instance the entry points read.
//   node run_as_needed.js MODULE.node ENGINE.node
'use strict';
const assert = require('node:assert');
const path = require('node:path');
const frontend = require(process.argv[2]);
const engine = require(process.argv[3]);
const seen = [];
let arrived;
const first = new Promise((resolve) => { arrived = resolve; });
frontend.registerVpnCallback('setMtu', (mtu) => { seen.push(mtu); arrived(); });
// The callback is delivered on the JS thread, by the time the call returns
// or soon after; the timer keeps the loop alive meanwhile, and bounds it.
const timer = setTimeout(() => assert.fail(`no callback within 10 s (got ${JSON.stringify(seen)})`), 10000);
Promise.all([engine.call('setMtu', 1400), first]).then(() => {
  clearTimeout(timer);
  engine.callOnThisThread('setMtu', 1500);
  assert.deepStrictEqual(seen, [1400, 1500]);
  console.log(`${path.basename(process.argv[2])}: setMtu(1400) from an engine thread and setMtu(1500) ` +
    'from the JS thread reached the callback');
});
