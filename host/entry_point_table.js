// Every entry point of the five entry-point libraries with its manager,
// callback name, parameter types and the C++ argument signature of its call
// form (calls of one signature share a lock), for the demo and the tests that
// call all of them. The rows come from platform/engine/entry_points.def, the
// table the engine stand-in and the host engine's glue are built from.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const KINDS = { TEXT: 'text', INT: 'int', LONG: 'long', BOOL: 'bool' };

// The ENTRY_POINT rows of a .def text, as [entry, manager, callbackName,
// types, signature]; a row's signature is its types joined, unless given.
function parseRows(text) {
  const rows = [];
  for (const line of text.split('\n')) {
    const row = /^ENTRY_POINT\((.*)\)\s*$/.exec(line.replace(/\/\/.*$/, '').trim());
    if (row === null) continue;
    const [entry, manager, callbackName, quoted, ...kinds] = row[1].split(',').map((field) => field.trim());
    const signature = /^"(.*)"$/.exec(quoted);
    const types = kinds.map((kind) => KINDS[kind]);
    if (signature === null || types.includes(undefined)) throw new Error(`entry_points.def: bad row: ${line}`);
    rows.push([entry, manager, callbackName, types, signature[1] || types.join(',')]);
  }
  return rows;
}

const ENTRY_POINTS = parseRows(fs.readFileSync(path.join(__dirname, '..', 'platform', 'engine', 'entry_points.def'), 'utf8'));

const MANAGERS = [...new Set(ENTRY_POINTS.map((e) => e[1]))];

// The library that holds each manager.
const LIBRARY_OF = { VpnManger: 'tunnel', Tunnel: 'tunnel', ConfigManager: 'config', AuthManager: 'auth',
  UserManager: 'user', SpaManager: 'spa' };

// The argument signature of an entry point's call form.
function signatureOf(entry) {
  return ENTRY_POINTS.find((e) => e[0] === entry)[4];
}

module.exports = { ENTRY_POINTS, MANAGERS, LIBRARY_OF, signatureOf };
