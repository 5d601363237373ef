// Loads the host addon (build/lib/zanto_host.node) for the demo, the tests
// and the benchmarks. ZANTO_BUILD_DIR names another build folder.
'use strict';
const path = require('node:path');

const buildDir = process.env.ZANTO_BUILD_DIR || path.join(__dirname, '..', 'build');
const host = require(path.join(buildDir, 'lib', 'zanto_host.node'));

module.exports = { host, buildDir };
