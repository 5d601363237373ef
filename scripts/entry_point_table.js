// The bridge's table of entry points (bridge/entry_points.def) as JavaScript
// reads it: every entry point with its manager, callback name, parameters,
// example arguments and the argument signature of its call form (calls of
// one signature share a lock), for the demo, the typed declarations and the
// tests that call all of them.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const TABLE_FILE = path.join(__dirname, '..', 'bridge', 'entry_points.def');
// A parameter's kind: its JavaScript kind and its part of a signature.
const KINDS = {
  TEXT: { type: 'text', signature: 'text' },
  MUTABLE_TEXT: { type: 'text', signature: 'char*' },
  INT: { type: 'int', signature: 'int' },
  LONG: { type: 'long', signature: 'long' },
  BOOL: { type: 'bool', signature: 'bool' },
};

// The fields of `a, b(c, d), "e, f"`, split at the commas outside
// parentheses and string literals; null when the parentheses or quotes do
// not close.
function fieldsOf(text) {
  const fields = [];
  let depth = 0;
  let quoted = false;
  let current = '';
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (quoted) {
      if (c === '\\') { current += c + (text[i + 1] ?? ''); i += 1; continue; }
      if (c === '"') quoted = false;
    } else if (c === '"') {
      quoted = true;
    } else if (c === '(') {
      depth += 1;
    } else if (c === ')') {
      depth -= 1;
      if (depth < 0) return null;
    } else if (c === ',' && depth === 0) {
      fields.push(current.trim());
      current = '';
      continue;
    }
    current += c;
  }
  if (quoted || depth !== 0) return null;
  if (current.trim() !== '') fields.push(current.trim());
  return fields;
}

// A parameter's example, a C literal, as a JavaScript value of its kind: a
// string for a text (a plain C string: no escapes but \" and \\), a number
// for an int (32 bits) or a long (64 bits; a BigInt beyond 2^31), true or
// false for a bool. Anything else throws, naming the row.
function valueOf(literal, kind, where) {
  const fail = () => { throw new Error(`${where}: ${literal} is no example of a ${kind} parameter`); };
  if (kind === 'TEXT' || kind === 'MUTABLE_TEXT') {
    if (!/^"(?:[^"\\]|\\["\\])*"$/.test(literal)) fail();
    return JSON.parse(literal);
  }
  if (kind === 'BOOL') {
    if (literal !== 'true' && literal !== 'false') fail();
    return literal === 'true';
  }
  if (!/^-?\d+$/.test(literal)) fail();
  const n = BigInt(literal);
  const bits = kind === 'INT' ? 31n : 63n;
  if (n < -(2n ** bits) || n >= 2n ** bits) fail();
  return kind === 'LONG' && (n >= 2n ** 31n || n < -(2n ** 31n)) ? n : Number(n);
}

// The table's rows: {managers: [{name, library, carries}], entries: [...]},
// an entry being {entry, manager, callback, linkage ('C' or 'C++'),
// parameters: [{kind, type, name, example}], signature, line}. A row it
// cannot read throws, naming its line.
function parseTable(text, file = TABLE_FILE) {
  const managers = [];
  const entries = [];
  text.split('\n').forEach((raw, index) => {
    const where = `${file}:${index + 1}`;
    // A row is one whole line, from its first column to its closing
    // parenthesis: anything else that starts like a row is refused, as the
    // build's and the ABI check's readers refuse it.
    if (!/^(MANAGER|ENTRY_POINT|CXX_ENTRY_POINT)\(/.test(raw.trim())) return;
    const row = /^(MANAGER|ENTRY_POINT|CXX_ENTRY_POINT)\((.*)\)$/.exec(raw);
    const fields = row && fieldsOf(row[2]);
    if (fields === null) throw new Error(`${where}: a row is one line, MACRO(fields), nothing after it: ${raw}`);
    if (row[1] === 'MANAGER') {
      const [name, library, carries, ...rest] = fields;
      if (!/^\w+$/.test(name || '') || !/^\w+$/.test(library || '') || !/^"[^"\\]*"$/.test(carries || '') ||
          rest.length > 0) {
        throw new Error(`${where}: bad row: ${raw}`);
      }
      managers.push({ name, library, carries: JSON.parse(carries), line: index + 1 });
      return;
    }
    const [entry, manager, callback, quoted, ...params] = fields;
    const signature = /^"(.*)"$/.exec(quoted || '');
    if (!/^\w+$/.test(entry || '') || !/^\w+$/.test(callback || '') || signature === null) {
      throw new Error(`${where}: bad row: ${raw}`);
    }
    if (!managers.some((m) => m.name === manager)) throw new Error(`${where}: ${entry}: no MANAGER row for ${manager} above it`);
    const parameters = params.map((param) => {
      const parts = /^(\w+)\((\w+), (.*)\)$/s.exec(param);
      if (parts === null || !KINDS[parts[1]]) throw new Error(`${where}: bad parameter: ${param}`);
      return { kind: parts[1], type: KINDS[parts[1]].type, name: parts[2], example: valueOf(parts[3], parts[1], where) };
    });
    entries.push({
      entry, manager, callback, linkage: row[1] === 'ENTRY_POINT' ? 'C' : 'C++', parameters,
      signature: signature[1] || parameters.map((p) => KINDS[p.kind].signature).join(','), line: index + 1,
    });
  });
  return { managers, entries };
}

const TABLE = parseTable(fs.readFileSync(TABLE_FILE, 'utf8'));

// Every entry point as [entry, manager, callbackName, types, signature], in the table's order.
const ENTRY_POINTS = TABLE.entries.map((e) => [e.entry, e.manager, e.callback, e.parameters.map((p) => p.type),
  e.signature]);

const MANAGERS = TABLE.managers.map((m) => m.name);

// The library that holds each manager.
const LIBRARY_OF = Object.fromEntries(TABLE.managers.map((m) => [m.name, m.library]));

// The argument signature of an entry point's call form.
function signatureOf(entry) {
  return TABLE.entries.find((e) => e.entry === entry).signature;
}

// An entry point's example call: [entry, ...example arguments].
function exampleCall(entry) {
  const row = TABLE.entries.find((e) => e.entry === entry);
  return [entry, ...row.parameters.map((p) => p.example)];
}

module.exports = { TABLE, TABLE_FILE, ENTRY_POINTS, MANAGERS, LIBRARY_OF, signatureOf, exampleCall, parseTable };
