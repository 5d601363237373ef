// libzanto_spa: SpaManager's seed entry point.
'use strict';

const { entryPointSuite } = require('./entry_points');

const M = 'SpaManager';
const cases = [
  ['updateRequestSeed', M, 'updateRequestSeed', ['3f2a9c0d'], ['3f2a9c0d']],
  ['updateRequestSeed', M, 'updateRequestSeed', [''], ['']],
  ['updateRequestSeed', M, 'updateRequestSeed', [null], ['']],
];

// Wrong spellings, and the right name with another manager: never called.
entryPointSuite('updateRequestSeed', cases, [
  [M, 'updateRequestseed'],
  ['ConfigManager', 'updateRequestSeed'],
]);
