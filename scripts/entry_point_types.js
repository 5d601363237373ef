#!/usr/bin/env node
// Writes or checks the front end's typed declarations of the entry points
// (integrator_kit/frontend/entry_points.d.ts), made from the bridge's table of
// entry points (bridge/entry_points.def): each manager's callbacks, and each
// entry point's arguments as the engine stand-in's call() takes them.
//
//   node scripts/entry_point_types.js [--check] [FILE]
//
// --check: fails, naming the table's row, when FILE is not what the table makes.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { TABLE, TABLE_FILE } = require('./entry_point_table');

const DEFAULT_FILE = path.join(__dirname, '..', 'integrator_kit', 'frontend', 'entry_points.d.ts');
// A parameter's TypeScript type: as a callback receives it, as call() takes it.
const RECEIVED = { text: 'string', int: 'number', long: 'number', bool: 'boolean' };
const PASSED = { text: 'string | null', int: 'number', long: 'number | bigint', bool: 'boolean' };

const HEADER = `// Made from bridge/entry_points.def by scripts/entry_point_types.js: do not
// edit. The JavaScript callbacks the engine's entry points call, one
// interface per manager, each under the exact name the libraries look up; and
// each entry point's arguments, for the engine stand-in's call(). A callback
// name spelt otherwise, or a parameter of the wrong type, does not compile.
//
// Callbacks are declared as function-typed properties, not methods, so that
// \`--strict\` checks their parameters exactly (methods would be bivariant).
// Every callback runs on the JS thread that registered it; its result is
// ignored.
`;

// The lines each row makes, with the row it comes from: [[line, row], ...].
function declarations() {
  const lines = [];
  const add = (line, row = null) => lines.push([line, row]);
  for (const line of HEADER.trimEnd().split('\n')) add(line);
  for (const manager of TABLE.managers) {
    add('');
    add(`/** ${manager.name}: ${manager.carries} (libzanto_${manager.library}). */`, manager);
    add(`export interface ${manager.name}Callbacks {`, manager);
    for (const row of TABLE.entries.filter((e) => e.manager === manager.name)) {
      const notes = [];
      if (row.entry !== row.callback) notes.push(`Called by the entry point ${row.entry}.`);
      for (const p of row.parameters.filter((q) => q.kind === 'LONG')) {
        notes.push(`\`${p.name}\` is a 64-bit integer: beyond 2^53 it arrives rounded to the nearest double.`);
      }
      if (notes.length > 0) add(`  /** ${notes.join(' ')} */`, row);
      const params = row.parameters.map((p) => `${p.name}: ${RECEIVED[p.type]}`).join(', ');
      add(`  ${row.callback}: (${params}) => void;`, row);
    }
    add('}', manager);
  }
  add('');
  add('/** The managers whose callbacks the engine\'s entry points call, by name. */');
  add('export interface ManagerCallbacks {');
  for (const manager of TABLE.managers) add(`  ${manager.name}: ${manager.name}Callbacks;`, manager);
  add('}');
  add('');
  add('export type ManagerName = keyof ManagerCallbacks;');
  add('');
  add('/**');
  add(' * Each entry point\'s arguments, as the engine stand-in\'s call() takes them:');
  add(' * a text may be null (the engine\'s null pointer), a long a bigint.');
  add(' */');
  add('export interface EntryPointArguments {');
  for (const row of TABLE.entries) {
    const params = row.parameters.map((p) => `${p.name}: ${PASSED[p.type]}`).join(', ');
    add(`  ${row.entry}: [${params}];`, row);
  }
  add('}');
  add('');
  add('export type EntryPointName = keyof EntryPointArguments;');
  return lines;
}

function main() {
  const args = process.argv.slice(2);
  const check = args.includes('--check');
  const file = args.find((a) => a !== '--check') || DEFAULT_FILE;
  const lines = declarations();
  const text = `${lines.map(([line]) => line).join('\n')}\n`;
  if (!check) {
    fs.writeFileSync(file, text);
    return 0;
  }
  const written = fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n') : [];
  for (let i = 0; i < lines.length; i += 1) {
    if (written[i] === lines[i][0]) continue;
    const row = lines[i][1];
    const origin = row ? `the row of ${row.entry || row.name} (${path.relative(process.cwd(), TABLE_FILE)}:${row.line})`
      : 'the table';
    console.error(`${file}:${i + 1}: not what ${origin} makes:\n  has:    ${written[i] ?? '(nothing)'}\n` +
      `  wanted: ${lines[i][0]}\nrun: node scripts/entry_point_types.js`);
    return 1;
  }
  if (written.length !== lines.length + 1) {
    console.error(`${file}: has lines the table does not make, from line ${lines.length + 1}`);
    return 1;
  }
  console.log(`${path.relative(process.cwd(), file)}: made from ${TABLE.entries.length} entry points`);
  return 0;
}

process.exitCode = main();
