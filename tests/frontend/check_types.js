#!/usr/bin/env node
// Type-checks the front end's TypeScript against the module's declarations
// (integrator_kit/frontend/index.d.ts) with the TypeScript pinned in
// tests/engines/package-lock.json (`npm ci` there installs it):
//
//   all_callbacks.ts   compiles under --strict with no output, registers
//                      every callback of every manager, and none of its
//                      unannotated callback parameters is left `any`;
//   mistakes.ts        fails with exactly its three errors: TS2561 at the
//                      misspelt callback name (naming the right one),
//                      TS2322 at the callback whose parameter has the wrong
//                      type, and TS2345 at the engine call of a misspelt entry point;
//   README.md, docs/   every ```ts block of README.md and of each docs/*.md
//                      page compiles, each on its own (README.md must hold
//                      one: its example of using the kit in an app);
//   integrator_kit/frontend/app.ts, the try-it app, compiles under --strict with
//                      its own tsconfig.json, and its package.json pins the
//                      TypeScript and node types the lock file pins.
//
//   node tests/frontend/check_types.js
//
// Prints one line per check; exits 1 when any fails.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const here = __dirname;
const root = path.join(here, '..', '..');
const enginesDir = path.join(root, 'tests', 'engines');
const tsDir = path.join(enginesDir, 'node_modules', 'typescript');
const tsc = path.join(tsDir, 'bin', 'tsc');
const declarations = path.join(root, 'integrator_kit', 'frontend', 'index.d.ts');
// The pages whose TypeScript is compiled: README.md and every docs/*.md.
function documentationPages() {
  const docs = path.join(root, 'docs');
  const pages = fs.existsSync(docs)
    ? fs.readdirSync(docs).filter((f) => f.endsWith('.md')).sort().map((f) => path.join('docs', f))
    : [];
  return ['README.md', ...pages];
}

let failures = 0;
function pass(what) {
  console.log(`ok    ${what}`);
}
function fail(what, details) {
  failures += 1;
  console.log(`FAIL  ${what}`);
  for (const line of [].concat(details || [])) console.log(`      ${line}`);
}

// The TypeScript in node_modules must be the one the lock file pins.
function pinnedVersion() {
  const lock = JSON.parse(fs.readFileSync(path.join(enginesDir, 'package-lock.json'), 'utf8'));
  const entry = lock.packages && lock.packages['node_modules/typescript'];
  if (!entry) throw new Error('tests/engines/package-lock.json pins no typescript');
  let installed;
  try {
    installed = JSON.parse(fs.readFileSync(path.join(tsDir, 'package.json'), 'utf8')).version;
  } catch {
    throw new Error(`TypeScript is not installed in ${path.relative(root, tsDir)}: run \`npm ci\` in tests/engines`);
  }
  if (installed !== entry.version) {
    throw new Error(`TypeScript ${installed} is installed, the lock file pins ${entry.version}: run \`npm ci\` in tests/engines`);
  }
  return installed;
}

// Runs tsc on a project file; splits its output into diagnostics
// (`file(line,col): error TSnnnn: message`, with any indented lines that
// follow joined to the message) and the lines that are not.
function runTsc(project, cwd) {
  const result = spawnSync(process.execPath, [tsc, '-p', project, '--pretty', 'false'], {
    cwd,
    encoding: 'utf8',
    maxBuffer: 16 * 1024 * 1024,
  });
  if (result.error) throw result.error;
  if (result.signal) throw new Error(`tsc ended by ${result.signal}`);
  const output = `${result.stdout}${result.stderr}`;
  const diagnostics = [];
  const other = [];
  for (const line of output.split('\n')) {
    if (line.trim() === '') continue;
    const m = /^(.+)\((\d+),(\d+)\): error (TS\d+): (.*)$/.exec(line);
    if (m) {
      diagnostics.push({ file: m[1], line: Number(m[2]), column: Number(m[3]), code: m[4], message: m[5], text: line });
    } else if (/^\s/.test(line) && diagnostics.length > 0) {
      const last = diagnostics[diagnostics.length - 1];
      last.message += `\n${line.trim()}`;
      last.text += `\n${line}`;
    } else {
      other.push(line);
    }
  }
  return { status: result.status, output, diagnostics, other };
}

// 1-based line and column where `pattern` (which must match once) starts
// in `file`; the pattern's first group, when it has one, marks the column.
function positionOf(file, pattern) {
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  const found = [];
  lines.forEach((text, index) => {
    const m = pattern.exec(text);
    if (m) found.push({ line: index + 1, column: m.index + (m[1] === undefined ? 0 : m[0].indexOf(m[1])) + 1 });
  });
  if (found.length !== 1) throw new Error(`${path.basename(file)}: ${found.length} lines match ${pattern}, expected 1`);
  return found[0];
}

function checkAllCallbacks() {
  const what = 'all_callbacks.ts compiles under --strict with no output';
  const run = runTsc(path.join(here, 'tsconfig.json'), here);
  if (run.status === 0 && run.output.trim() === '') pass(what);
  else fail(what, [`tsc exited ${run.status}`, ...run.output.trimEnd().split('\n')]);
}

// Through the compiler's API: every manager registered with all its
// callbacks, LogHelper and NapiHelper registered into, and every
// unannotated callback parameter given a type by the declarations.
function checkCoverage() {
  const ts = require(tsDir);
  const host = {
    ...ts.sys,
    onUnRecoverableConfigFileDiagnostic(d) {
      throw new Error(ts.flattenDiagnosticMessageText(d.messageText, '\n'));
    },
  };
  const config = ts.getParsedCommandLineOfConfigFile(path.join(here, 'tsconfig.json'), {}, host);
  const program = ts.createProgram(config.fileNames, config.options);
  const checker = program.getTypeChecker();
  const sample = program.getSourceFile(path.join(here, 'all_callbacks.ts'));
  const dts = program.getSourceFile(declarations);
  if (!sample || !dts) throw new Error('the compiler did not load all_callbacks.ts and index.d.ts');

  const exported = new Map(checker.getExportsOfModule(checker.getSymbolAtLocation(dts)).map((s) => [s.name, s]));
  const propertiesOf = (type) => checker.getPropertiesOfType(type).map((p) => p.name);
  const managers = checker.getDeclaredTypeOfSymbol(exported.get('ManagerCallbacks'));
  const expected = new Map(
    checker.getPropertiesOfType(managers).map((m) => [m.name, propertiesOf(checker.getTypeOfSymbol(m)).sort()]),
  );
  const registries = propertiesOf(checker.getDeclaredTypeOfSymbol(exported.get('Registries')));

  const seen = new Map();
  const problems = [];
  const where = (node) => {
    const { line, character } = sample.getLineAndCharacterOfPosition(node.getStart(sample));
    return `all_callbacks.ts(${line + 1},${character + 1})`;
  };
  const visit = (node) => {
    if (ts.isCallExpression(node) && node.expression.getText(sample) === 'registerCallbacks') {
      const [registry, callbacks] = node.arguments;
      if (!registry || !ts.isStringLiteral(registry) || !callbacks || !ts.isObjectLiteralExpression(callbacks)) {
        problems.push(`${where(node)}: registerCallbacks without a registry name and an object literal`);
      } else {
        const names = seen.get(registry.text) || [];
        seen.set(registry.text, names);
        for (const property of callbacks.properties) {
          const name = property.name ? property.name.getText(sample) : property.getText(sample);
          names.push(name);
          let fn = property;
          if (ts.isPropertyAssignment(property)) fn = property.initializer;
          if (!ts.isMethodDeclaration(fn) && !ts.isArrowFunction(fn) && !ts.isFunctionExpression(fn)) continue;
          for (const parameter of fn.parameters) {
            if (parameter.type) continue;
            const type = checker.getTypeAtLocation(parameter);
            if (type.flags & ts.TypeFlags.Any) {
              problems.push(`${where(parameter)}: ${registry.text}.${name}'s parameter ${parameter.name.getText(sample)} is any`);
            }
          }
        }
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(sample);

  let total = 0;
  for (const [manager, names] of expected) {
    total += names.length;
    const got = [...new Set(seen.get(manager) || [])].sort();
    const missing = names.filter((n) => !got.includes(n));
    const extra = got.filter((n) => !names.includes(n));
    if (missing.length > 0) problems.push(`${manager}: not registered: ${missing.join(', ')}`);
    if (extra.length > 0) problems.push(`${manager}: not its callbacks: ${extra.join(', ')}`);
  }
  for (const registry of registries) {
    if (!expected.has(registry) && !(seen.get(registry) || []).length) problems.push(`${registry}: nothing registered`);
  }
  const what = `all_callbacks.ts registers all ${total} callbacks of the ${expected.size} managers, ` +
    `and into ${registries.filter((r) => !expected.has(r)).join(' and ')}, with typed parameters`;
  if (expected.size === 0 || total === 0) fail(what, 'no managers or callbacks found in index.d.ts');
  else if (problems.length === 0) pass(what);
  else fail(what, problems);
}

function checkMistakes() {
  const sample = path.join(here, 'mistakes.ts');
  const misspelt = positionOf(sample, /^\s*(syncIntegrationToTop)\s*[(:]/);
  const wrongType = positionOf(sample, /^\s*(setMtu)\s*\(\s*mtu\s*:\s*string\b/);
  const wrongEntry = positionOf(sample, /^void call\(('setMTU')/);
  const run = runTsc(path.join(here, 'tsconfig.mistakes.json'), here);
  const shown = run.output.trimEnd().split('\n');

  const at = (d, p) => d.file === 'mistakes.ts' && d.line === p.line && d.column === p.column;
  const named = run.diagnostics.filter((d) => d.code === 'TS2561' && at(d, misspelt));
  const typed = run.diagnostics.filter((d) => d.code === 'TS2322' && at(d, wrongType));
  const entry = run.diagnostics.filter((d) => d.code === 'TS2345' && at(d, wrongEntry));

  let what = `mistakes.ts: TS2561 at (${misspelt.line},${misspelt.column}) naming syncIntergationToTop`;
  if (named.length === 1 && named[0].message.includes("'syncIntergationToTop'")) pass(what);
  else fail(what, shown);

  what = `mistakes.ts: TS2322 at (${wrongType.line},${wrongType.column}), the setMtu of the wrong type`;
  if (typed.length === 1) pass(what);
  else fail(what, shown);

  what = `mistakes.ts: TS2345 at (${wrongEntry.line},${wrongEntry.column}), the engine call of 'setMTU'`;
  if (entry.length === 1 && entry[0].message.includes("'\"setMTU\"'")) pass(what);
  else fail(what, shown);

  what = 'mistakes.ts: tsc fails with those three errors and nothing else';
  const others = run.diagnostics.filter((d) => !named.includes(d) && !typed.includes(d) && !entry.includes(d));
  if (run.status !== 0 && others.length === 0 && run.other.length === 0 && run.diagnostics.length === 3) pass(what);
  else fail(what, [`tsc exited ${run.status}`, ...others.map((d) => d.text), ...run.other]);
}

// The ```ts (or ```typescript) blocks of a page, each with the line of its
// first line of code.
function typescriptBlocks(text, page) {
  const lines = text.split('\n');
  const blocks = [];
  let fence = null;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (fence) {
      const close = /^ {0,3}(`{3,}|~{3,})\s*$/.exec(line);
      if (close && close[1][0] === fence.marker[0] && close[1].length >= fence.marker.length) {
        if (fence.block) blocks.push(fence.block);
        fence = null;
      } else if (fence.block) {
        fence.block.code.push(line);
      }
      continue;
    }
    const open = /^ {0,3}(`{3,}|~{3,})\s*([^\s`]*)/.exec(line);
    if (open) {
      const ts = /^(ts|typescript)$/i.test(open[2]);
      fence = { marker: open[1], block: ts ? { line: i + 2, code: [] } : null };
    }
  }
  if (fence && fence.block) throw new Error(`${page}:${fence.block.line - 1}: the code block is never closed`);
  return blocks;
}

function checkDocumentation() {
  const blocks = [];
  for (const page of documentationPages()) {
    const file = path.join(root, page);
    if (!fs.existsSync(file)) {
      fail(`${page} exists`, 'it is missing');
      continue;
    }
    for (const block of typescriptBlocks(fs.readFileSync(file, 'utf8'), page)) blocks.push({ page, ...block });
  }
  if (!blocks.some((b) => b.page === 'README.md')) {
    fail('README.md holds a TypeScript example', 'README.md has no ```ts block');
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zanto-frontend-docs-'));
  try {
    blocks.forEach((block, index) => {
      const file = `block_${index + 1}.ts`;
      fs.writeFileSync(path.join(dir, file), `${block.code.join('\n')}\n`);
      const project = path.join(dir, `tsconfig.${index + 1}.json`);
      fs.writeFileSync(project, JSON.stringify({ extends: path.join(here, 'tsconfig.json'), files: [file] }));
      const run = runTsc(project, dir);
      const what = `${block.page}:${block.line}: the example compiles under --strict`;
      if (run.status === 0 && run.output.trim() === '') {
        pass(what);
        return;
      }
      // Errors in the block are shown at their lines in the page.
      const shown = run.diagnostics.map((d) =>
        d.file === file
          ? `${block.page}(${block.line + d.line - 1},${d.column}): error ${d.code}: ${d.message}`
          : d.text,
      );
      fail(what, [`tsc exited ${run.status}`, ...shown, ...run.other]);
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const example = path.join(root, 'integrator_kit', 'frontend');

function checkTryItApp() {
  const lock = JSON.parse(fs.readFileSync(path.join(enginesDir, 'package-lock.json'), 'utf8'));
  const pins = JSON.parse(fs.readFileSync(path.join(example, 'package.json'), 'utf8')).devDependencies || {};
  let what = 'integrator_kit/frontend/package.json pins the lock file\'s typescript and @types/node';
  const differ = ['typescript', '@types/node'].filter((name) => {
    const locked = lock.packages[`node_modules/${name}`];
    return !locked || pins[name] !== locked.version;
  });
  if (differ.length === 0) pass(what);
  else fail(what, differ.map((name) => `${name}: ${pins[name]} in package.json`));

  // Its tsconfig.json as it is, but emitting nothing and taking the node
  // types from tests/engines (the app's own npm install is not here).
  what = 'integrator_kit/frontend/app.ts compiles under --strict with its tsconfig.json';
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zanto-try-it-'));
  try {
    const project = path.join(dir, 'tsconfig.json');
    fs.writeFileSync(project, JSON.stringify({
      extends: path.join(example, 'tsconfig.json'),
      compilerOptions: { noEmit: true, typeRoots: [path.join(enginesDir, 'node_modules', '@types')] },
      files: [path.join(example, 'app.ts')],
    }));
    const run = runTsc(project, dir);
    if (run.status === 0 && run.output.trim() === '') pass(what);
    else fail(what, [`tsc exited ${run.status}`, ...run.output.trimEnd().split('\n')]);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function main() {
  let version;
  try {
    version = pinnedVersion();
  } catch (e) {
    fail('the pinned TypeScript is installed', e.message);
    return 1;
  }
  console.log(`TypeScript ${version}, node ${process.version}`);
  for (const check of [checkAllCallbacks, checkCoverage, checkMistakes, checkDocumentation, checkTryItApp]) {
    try {
      check();
    } catch (e) {
      fail(`${check.name} could not run`, e instanceof Error ? e.message : String(e));
    }
  }
  if (failures > 0) {
    console.log(`${failures} check(s) failed`);
    return 1;
  }
  console.log('all front-end type checks passed');
  return 0;
}

process.exitCode = main();
