// Loads the consumer's front-end module and checks that the tunnel library's
// entry point reaches the callback registered through the installed headers.
'use strict';
const assert = require('node:assert');
const module_ = require(process.argv[2]);
const seen = [];
module_.registerVpnCallback('setMtu', (mtu) => seen.push(mtu));
module_.setMtu(1400);
assert.deepStrictEqual(seen, [1400]);
console.log(`${require('node:path').basename(process.argv[2])}: setMtu(1400) reached the callback`);
