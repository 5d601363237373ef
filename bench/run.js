// `make bench`: runs every benchmark, then prints a table of their figures
// (value, unit, what each is compared with, its target and whether it is
// met), then their `bench NAME VALUE` lines unchanged, for scripts. Each
// figure's unit, comparison and target are printed by the benchmark that
// measures it (bench/figures.js). ZANTO_BUILD_DIR names the build folder
// (default build/); ZANTO_LIBSTDCXX_BUILD_DIR, when set (make bench-libcxx),
// a libstdc++ build to compare the libc++ one with (bench/runtimes.js).
// Exits 0 whatever the figures; 1 when a benchmark crashed (or printed none
// of its figures).
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { NO_TARGET, SMOKE, parseFigures, targetMet } = require('./figures');

const buildDir = path.resolve(process.env.ZANTO_BUILD_DIR || path.join(__dirname, '..', 'build'));
// A benchmark still running after this long is stuck: it counts as crashed.
const BENCHMARK_TIME_LIMIT_MS = 10 * 60 * 1000;
// Far above what a benchmark prints (a few kilobytes).
const OUTPUT_LIMIT_BYTES = 16 * 1024 * 1024;

const benchmarks = [
  {
    name: 'log_bench',
    needs: path.join(buildDir, 'bin', 'log_bench'),
    whyAbsent: 'no spdlog in this build; libc++ builds never have it',
    command: path.join(buildDir, 'bin', 'log_bench'),
    args: [],
  },
  {
    name: 'bridge_bench',
    needs: path.join(buildDir, 'lib', 'zanto_host.node'),
    whyAbsent: 'the host addon is not built',
    command: process.execPath,
    args: [path.join(__dirname, 'bridge_bench.js')],
  },
  {
    name: 'trace_cost',
    needs: path.join(`${buildDir}-untraced`, 'lib', 'zanto_host.node'),
    whyAbsent: 'no build without trace points beside this one (make bench makes <build>-untraced)',
    command: process.execPath,
    args: [path.join(__dirname, 'trace_cost.js')],
  },
];
// make bench-libcxx: the example producer on both C++ runtimes' builds, side by side.
if (process.env.ZANTO_LIBSTDCXX_BUILD_DIR) {
  benchmarks.push({
    name: 'runtimes',
    needs: path.join(path.resolve(process.env.ZANTO_LIBSTDCXX_BUILD_DIR), 'lib', 'zanto_host.node'),
    whyAbsent: 'the libstdc++ build is not built',
    command: process.execPath,
    args: [path.join(__dirname, 'runtimes.js')],
  });
}

// Runs one benchmark; its stderr goes straight through. Returns its figures
// and, when it did not end well, what went wrong.
function run(benchmark) {
  if (!fs.existsSync(benchmark.needs)) {
    return {
      figures: [],
      state: 'skipped',
      note: `${benchmark.name}: skipped, ${benchmark.needs} is absent (${benchmark.whyAbsent})`,
    };
  }
  process.stderr.write(`running ${benchmark.name}...\n`);
  const result = spawnSync(benchmark.command, benchmark.args, {
    env: { ...process.env, ZANTO_BUILD_DIR: buildDir },
    stdio: ['ignore', 'pipe', 'inherit'],
    encoding: 'utf8',
    timeout: BENCHMARK_TIME_LIMIT_MS,
    maxBuffer: OUTPUT_LIMIT_BYTES,
  });
  const figures = parseFigures(result.stdout || '');
  let failure = null;
  if (result.error) failure = result.error.message;
  else if (result.signal) failure = `killed by ${result.signal}`;
  else if (result.status !== 0) failure = `exit status ${result.status}`;
  else if (figures.length === 0) failure = 'no figures printed';
  if (!failure) return { figures };
  return {
    figures,
    failure,
    state: 'CRASHED',
    note: `${benchmark.name}: CRASHED (${failure}); the figures it printed before are shown`,
  };
}

function metMark(figure) {
  if (figure.target === NO_TARGET || SMOKE) return '';
  const met = targetMet(figure.target, figure.value);
  if (met === null) return '?';
  return met ? 'yes' : 'NOT MET';
}

function printTable(groups) {
  const header = ['figure', 'value', 'unit', 'compared with', 'target', 'met?'];
  const rows = [];
  for (const { benchmark, figures, state } of groups) {
    rows.push({ title: state ? `${benchmark.name}: ${state}` : benchmark.name });
    for (const f of figures) rows.push({ cells: [f.name, f.value, f.unit, f.comparedWith, f.target, metMark(f)] });
  }
  const widths = header.map((h, i) => Math.max(h.length, ...rows.filter((r) => r.cells).map((r) => r.cells[i].length)));
  const line = (cells) =>
    cells
      .map((cell, i) => (i === 1 ? cell.padStart(widths[i]) : cell.padEnd(widths[i])))
      .join('  ')
      .trimEnd();
  console.log(line(header));
  console.log(line(widths.map((w) => '-'.repeat(w))));
  for (const row of rows) console.log(row.title ? `[${row.title}]` : line(row.cells));
}

function main() {
  const groups = benchmarks.map((benchmark) => ({ benchmark, ...run(benchmark) }));
  printTable(groups);
  const notes = groups.map((g) => g.note).filter(Boolean);
  if (SMOKE) notes.push('smoke run (ZANTO_BENCH_SMOKE=1): short settings, the figures mean nothing, no target judged');
  const unmet = groups.flatMap((g) => g.figures).filter((f) => metMark(f) === 'NOT MET');
  if (unmet.length > 0) notes.push(`targets not met: ${unmet.map((f) => f.name).join(', ')}`);
  if (notes.length > 0) console.log(`\n${notes.join('\n')}`);
  console.log('');
  for (const { figures } of groups) for (const f of figures) console.log(f.line);
  process.exitCode = groups.some((g) => g.failure) ? 1 : 0;
}

main();
