// Loads the native modules from build/lib for the demo, the tests and the
// benchmarks: the host addon (zanto_host.node, the engine's role and the
// tests' probes), the front end's module (integrator_kit/frontend,
// zanto_frontend.node) and the installed engine stand-in (integrator_kit/engine,
// zanto_engine.node, which must load after a module that loads the
// libraries). ZANTO_BUILD_DIR names another build folder.
//
// Each is loaded on first use. Node loads a module into a lookup scope of
// its own, and each module carries its own weak copy of the libraries'
// shared state (the managers' instances among it): the libraries bind to the
// copies of the module that loaded them first. Where the front end's module
// registers and the host addon plays the engine, take `frontend` first.
'use strict';
const path = require('node:path');

const buildDir = process.env.ZANTO_BUILD_DIR || path.join(__dirname, '..', 'build');
const loaded = {};
const order = [];
function load(name) {
  if (!loaded[name]) {
    loaded[name] = require(path.join(buildDir, 'lib', `${name}.node`));
    order.push(name);
  }
  return loaded[name];
}

module.exports = {
  buildDir,
  get host() { return load('zanto_host'); },
  get frontend() { return load('zanto_frontend'); },
  get engine() { return load('zanto_engine'); },
  // The modules loaded so far, first loaded first.
  get loadOrder() { return [...order]; },
};
