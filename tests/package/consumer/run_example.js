// Loads the example front-end module built outside the tree, then the
// consumer's module (which calls the tunnel library's setMtu on the JS
// thread), and checks that a callback registered through the example reaches
// JavaScript in the direct form. The example loads first: the libraries
// share its instances.
//   node run_example.js EXAMPLE.node CONSUMER.node
'use strict';
const assert = require('node:assert');
const path = require('node:path');
const frontend = require(process.argv[2]);
const engine = require(process.argv[3]);
const seen = [];
assert.deepStrictEqual(frontend.registerCallbacks('VpnManger', { setMtu: (mtu) => seen.push(mtu) }),
  { registered: ['setMtu'], alreadyRegistered: [] });
assert.throws(() => frontend.registerCallbacks('UserManager', { syncIntegrationToTop() {} }),
  { code: 'ERR_ZANTO_UNKNOWN_CALLBACK' });
frontend.useThisThreadAsJsThread();
engine.setMtu(1400);
assert.deepStrictEqual(seen, [1400]);
console.log(`${path.basename(process.argv[2])}: registered setMtu, setMtu(1400) reached the callback`);
