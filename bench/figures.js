// The lines a benchmark prints for each figure, read back by bench/run.js:
//   figure NAME<TAB>UNIT<TAB>COMPARED WITH<TAB>TARGET   what the figure is
//   bench NAME VALUE                                   the figure itself
// log_bench.cpp prints the same two lines. A target is "≥ N", "≤ N" or "—"
// (none).
'use strict';

const NO_TARGET = '—';

// ZANTO_BENCH_SMOKE=1: every benchmark runs with short settings, to show
// that it still builds, runs and prints every figure (CI); the figures
// then mean nothing and no target is judged.
const SMOKE = process.env.ZANTO_BENCH_SMOKE === '1';

// `full` normally, `smoke` in a smoke run.
const setting = (full, smoke) => (SMOKE ? smoke : full);

// Prints the figure's description, then its `bench NAME VALUE` line.
function report(name, value, { unit, comparedWith, target = NO_TARGET }) {
  console.log(`figure ${name}\t${unit}\t${comparedWith}\t${target}`);
  console.log(`bench ${name} ${value}`);
}

// Every figure of `text`, in order: {name, value (text as printed), unit,
// comparedWith, target}; a `bench` line without a description keeps "?"
// there. Other lines are ignored.
function parseFigures(text) {
  const described = new Map();
  const figures = [];
  for (const line of text.split('\n')) {
    let match = /^figure (\S+)\t([^\t]*)\t([^\t]*)\t([^\t]*)$/.exec(line);
    if (match) {
      const [, name, unit, comparedWith, target] = match;
      described.set(name, { unit, comparedWith, target });
      continue;
    }
    match = /^bench (\S+) (\S+)$/.exec(line);
    if (match) {
      const [, name, value] = match;
      figures.push({ name, value, line, ...(described.get(name) || { unit: '?', comparedWith: '?', target: '?' }) });
    }
  }
  return figures;
}

// Whether `value` meets `target`: true, false, or null when there is no
// target (or it cannot be read, or the value is not a number).
function targetMet(target, value) {
  const match = /^(≥|≤)\s*(-?[\d.]+)/.exec(target);
  const number = Number(value);
  if (!match || !Number.isFinite(number)) return null;
  const bound = Number(match[2]);
  return match[1] === '≥' ? number >= bound : number <= bound;
}

module.exports = { NO_TARGET, SMOKE, setting, report, parseFigures, targetMet };
