// The demo session as a self-contained SVG picture: one lane per thread, a
// time axis in ms, a legend, and a second panel that widens the session's
// last milliseconds (the JS thread's direct calls and the dispatcher), which
// the whole-session panel squeezes into a few pixels. Plain SVG with inline
// styles: no fonts, scripts or links to fetch.
'use strict';

const WIDTH = 1200;
const PLOT_LEFT = 130; // lane names to the left
const PLOT_RIGHT = WIDTH - 20;
const FONT_FAMILY = 'DejaVu Sans Mono, Menlo, Consolas, monospace';
const CHAR_WIDTH_PER_SIZE = 0.6; // a monospace font's advance, per unit of font size
const LABEL_SIZE = 10;
const LEGEND_SIZE = 11;
const LABEL_ROW_HEIGHT = 12;
const MAX_LABEL_ROWS = 5;
const LABEL_GAP = 6;
// Between a label row's baseline and what is below it (underscores included).
const LABEL_DESCENT = 4;
const BAR_HEIGHT = 14;
const CALLBACK_INSET = 3; // callbacks drawn thinner than the calls around them
const LANE_PADDING = 8;
const CAPTION_HEIGHT = 24;
const AXIS_HEIGHT = 22;
const MIN_TICK_SPACING = 90;
const MIN_SPAN_WIDTH = 1.5;
const MIN_CALL_MARK_WIDTH = 2;
const MIN_MARKED_WIDTH = 4;
// The detail panel spans the session's last part plus this share of it on
// each side; the whole-session panel runs on by this share of the session,
// room for the labels of the last calls.
const DETAIL_PADDING_SHARE = 0.08;
const MIN_DETAIL_PADDING_MS = 0.05;
const LABEL_ROOM_SHARE = 0.15;

const INK = '#111827';
const MUTED = '#374151';
// How each span kind is drawn, in drawing order (later on top).
const KINDS = {
  'dispatcher-worker': { fill: '#f9c9e1', stroke: '#be185d' },
  'thread-safe': { fill: '#1d4ed8' },
  hold: { fill: '#bfdbfe', stroke: '#1d4ed8' },
  log: { fill: '#7c3aed' },
  direct: { fill: '#f59e0b', stroke: '#b45309' },
  'dispatcher-queue': { fill: '#be185d' },
  'dispatcher-handoff': { fill: '#ffffff', stroke: '#be185d' },
  callback: { fill: '#15803d' },
  dispatcher: { fill: '#15803d' },
};
// The kinds the detail panel widens, and those it labels (the hand-offs'
// arrows say what they are).
const DETAIL_KINDS = ['direct', 'dispatcher-queue', 'dispatcher-handoff', 'dispatcher-worker', 'dispatcher'];
const DETAIL_LABEL_KINDS = DETAIL_KINDS.filter((kind) => kind !== 'dispatcher-handoff');

const legendOf = (holdMs) => [
  ['thread-safe', 'thread-safe call, until queued'],
  ['hold', `the bridge holds the engine thread ${holdMs} ms after queueing`],
  ['log', 'log call'],
  ['direct', 'direct call (on the JS thread)'],
  ['callback', 'JS callback'],
  ['dispatcher-queue', 'producer queues a dispatcher call'],
  ['dispatcher-handoff', 'JS thread passes it on to the worker'],
  ['dispatcher-worker', 'dispatcher worker: hands the call to the JS thread, waits for its callback'],
  ['arrow', 'the call passes on (detail panel)'],
];

const XML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' };
const escapeXml = (text) => String(text).replace(/[&<>"']/g, (c) => XML_ESCAPES[c]);
const round = (n) => Number(n.toFixed(1));
const textWidth = (text, size = LABEL_SIZE) => [...text].length * CHAR_WIDTH_PER_SIZE * size;

// <name attributes…>content</name>, or <name attributes…/> without content.
// Attribute values are escaped (numbers rounded); `content` is markup.
function element(name, attributes, content) {
  const list = Object.entries(attributes).filter(([, value]) => value !== undefined)
    .map(([key, value]) => ` ${key}="${escapeXml(typeof value === 'number' ? round(value) : value)}"`).join('');
  return content === undefined ? `<${name}${list}/>` : `<${name}${list}>${content}</${name}>`;
}

// A text element; `tooltip` becomes its <title>.
function text(attributes, body, tooltip) {
  return element('text', { fill: INK, ...attributes }, `${tooltip ? element('title', {}, escapeXml(tooltip)) : ''}${escapeXml(body)}`);
}

function swatch(kind, x, y, width, height, tooltip) {
  const { fill, stroke } = KINDS[kind];
  const attributes = { x, y, width, height, fill, stroke, 'stroke-width': stroke && 0.5 };
  return element('rect', attributes, tooltip && element('title', {}, escapeXml(tooltip)));
}

// A tick step of 1, 2, 2.5 or 5 times a power of ten that keeps ticks MIN_TICK_SPACING apart.
function tickStep(spanMs, widthPx) {
  const raw = (spanMs * MIN_TICK_SPACING) / widthPx;
  const power = 10 ** Math.floor(Math.log10(raw));
  return [1, 2, 2.5, 5, 10].map((m) => m * power).find((step) => step >= raw);
}

function decimalsOf(step) {
  let decimals = 0;
  while (decimals < 6 && Math.abs(Math.round(step * 10 ** decimals) - step * 10 ** decimals) > 1e-6) decimals += 1;
  return decimals;
}

// Places each label in the lowest row above the bar where it fits at its
// span's start (kept inside the plot); failing that, in the row that frees
// first, shifted right (a leader line then points at the span) and shortened
// if it would leave the plot.
function placeLabels(items) {
  const rowEnds = Array(MAX_LABEL_ROWS).fill(-Infinity);
  const placed = [];
  for (const { x, label: full } of [...items].sort((a, b) => a.x - b.x)) {
    let label = full;
    let at = Math.min(x, PLOT_RIGHT - textWidth(label));
    let row = rowEnds.findIndex((end) => end + LABEL_GAP <= at);
    if (row < 0) {
      row = rowEnds.indexOf(Math.min(...rowEnds));
      at = rowEnds[row] + LABEL_GAP;
      const room = Math.floor((PLOT_RIGHT - at) / (CHAR_WIDTH_PER_SIZE * LABEL_SIZE));
      if (room < [...label].length) label = room > 1 ? `${[...label].slice(0, room - 1).join('')}…` : '';
    }
    if (!label) continue;
    rowEnds[row] = at + textWidth(label);
    placed.push({ x, at, row, label });
  }
  return placed;
}

// A lane's label rows, then its bar.
function laneLayout(panel, thread, top) {
  const labelled = panel.spans.filter((s) => s.tid === thread.tid && panel.labelKinds.includes(s.kind));
  const labels = placeLabels(labelled.map((s) => ({ x: panel.x(Math.max(s.start, panel.start)), label: s.name })));
  const rows = labels.length ? Math.max(...labels.map((l) => l.row)) + 1 : 0;
  const barTop = top + LANE_PADDING / 2 + rows * LABEL_ROW_HEIGHT + (rows ? LABEL_DESCENT : 0);
  return { thread, top, barTop, labels, height: barTop - top + BAR_HEIGHT + LANE_PADDING / 2 };
}

// One panel: caption, lanes with their spans and labels, grid and axis.
// panel: {caption, start, end, threads, labelKinds, arrows, marks?, lanesClass?}.
function renderPanel(model, panel, top) {
  const out = [];
  const scale = (PLOT_RIGHT - PLOT_LEFT) / (panel.end - panel.start);
  panel.x = (t) => PLOT_LEFT + (t - panel.start) * scale;
  panel.spans = model.spans.filter((s) => s.end >= panel.start && s.start <= panel.end);
  out.push(text({ x: PLOT_LEFT, y: top + 14, 'font-size': 13, 'font-weight': 'bold' }, panel.caption));
  const lanesTop = top + CAPTION_HEIGHT;
  const lanes = [];
  let y = lanesTop;
  for (const thread of panel.threads) {
    lanes.push(laneLayout(panel, thread, y));
    y += lanes.at(-1).height;
  }
  const lanesBottom = y;
  const laneOf = new Map(lanes.map((lane) => [lane.thread.tid, lane]));
  const plotWidth = PLOT_RIGHT - PLOT_LEFT;

  lanes.forEach((lane, i) => {
    out.push(element('rect', { x: PLOT_LEFT, y: lane.top, width: plotWidth, height: lane.height, fill: i % 2 ? '#ffffff' : '#f3f4f6' }));
  });
  const step = tickStep(panel.end - panel.start, plotWidth);
  const decimals = decimalsOf(step);
  out.push(element('line', { x1: PLOT_LEFT, y1: lanesBottom, x2: PLOT_RIGHT, y2: lanesBottom, stroke: MUTED }));
  for (let t = Math.ceil(panel.start / step - 1e-9) * step; t <= panel.end + 1e-9; t += step) {
    const x = panel.x(t);
    out.push(element('line', { x1: x, y1: lanesTop, x2: x, y2: lanesBottom, stroke: '#d1d5db', 'stroke-width': 0.6 }));
    out.push(element('line', { x1: x, y1: lanesBottom, x2: x, y2: lanesBottom + 4, stroke: MUTED }));
    out.push(text({ x, y: lanesBottom + 15, 'font-size': 10, 'text-anchor': 'middle', fill: MUTED }, t.toFixed(decimals)));
  }
  // Left of the first tick's label, which may sit on the plot's edge.
  out.push(text({ x: PLOT_LEFT - 26, y: lanesBottom + 15, 'font-size': 10, 'text-anchor': 'end', fill: MUTED }, 'ms'));

  // Where the other panel widens the session.
  if (panel.marks) {
    const width = Math.max(MIN_MARKED_WIDTH, panel.x(panel.marks.end) - panel.x(panel.marks.start));
    const x = Math.min(panel.x(panel.marks.start), PLOT_RIGHT - width);
    out.push(element('rect', { x, y: lanesTop, width, height: lanesBottom - lanesTop, fill: '#fde68a',
      'fill-opacity': 0.7, stroke: '#d97706', 'stroke-width': 0.8 }));
    out.push(text({ x: x - 4, y: top + 14, 'font-size': 10, 'text-anchor': 'end', fill: '#92400e' }, panel.marks.text));
  }

  for (const kind of Object.keys(KINDS)) {
    for (const s of panel.spans.filter((span) => span.kind === kind && laneOf.has(span.tid))) {
      const lane = laneOf.get(s.tid);
      // A thread-safe call shows until queued; its hold is a span of its own.
      const end = kind === 'thread-safe' && s.end - s.start >= model.holdMs ? s.end - model.holdMs : Math.min(s.end, panel.end);
      const x = panel.x(Math.max(s.start, panel.start));
      const width = Math.max(kind === 'thread-safe' ? MIN_CALL_MARK_WIDTH : MIN_SPAN_WIDTH, panel.x(end) - x);
      const inset = kind === 'callback' || kind === 'dispatcher' ? CALLBACK_INSET : 0;
      out.push(swatch(kind, x, lane.barTop + inset, width, BAR_HEIGHT - 2 * inset,
        `${s.detail} — ${lane.thread.name}, ${s.start.toFixed(2)}–${s.end.toFixed(2)} ms`));
    }
  }

  if (panel.arrows) {
    for (const { from, to } of model.flows) {
      const a = laneOf.get(from.tid);
      const b = laneOf.get(to.tid);
      // A direct call's callback runs inside it, on its lane: no arrow needed.
      if (!a || !b || a === b || !panel.spans.includes(from) || !panel.spans.includes(to)) continue;
      const down = b.barTop > a.barTop;
      // The producer's call and the JS thread's hand-off pass the call on as they end.
      const leaves = from.kind === 'dispatcher-queue' || from.kind === 'dispatcher-handoff' ? from.end : from.start;
      out.push(element('line', { x1: panel.x(leaves), y1: a.barTop + (down ? BAR_HEIGHT : 0), x2: panel.x(to.start),
        y2: b.barTop + (down ? 0 : BAR_HEIGHT), stroke: INK, 'marker-end': 'url(#arrow)' }));
    }
  }

  // Labels over their leader lines, each with a white halo so lines behind stay readable.
  for (const lane of lanes) {
    const baselineOf = (row) => lane.barTop - LABEL_DESCENT - row * LABEL_ROW_HEIGHT;
    for (const { x, at, row } of lane.labels.filter((l) => l.row > 0 || l.at !== l.x)) {
      const y = baselineOf(row) + 3;
      out.push(element('polyline', { points: `${round(x)},${round(lane.barTop)} ${round(x)},${round(y)} ${round(at)},${round(y)}`,
        fill: 'none', stroke: '#9ca3af', 'stroke-width': 0.6 }));
    }
    for (const { at, row, label } of lane.labels) {
      out.push(text({ x: at, y: baselineOf(row), 'font-size': LABEL_SIZE, stroke: '#ffffff', 'stroke-width': 3,
        'paint-order': 'stroke' }, label));
    }
    out.push(element('g', { class: panel.lanesClass, 'data-tid': String(lane.thread.tid) },
      text({ x: 8, y: lane.barTop + BAR_HEIGHT - 3, 'font-size': 11, 'font-weight': 'bold' }, lane.thread.name,
        `thread id ${lane.thread.tid}`)));
  }
  return { svg: out.join('\n'), height: lanesBottom + AXIS_HEIGHT - top };
}

function renderLegend(top, holdMs) {
  const out = [];
  let x = PLOT_LEFT;
  let y = top;
  for (const [kind, description] of legendOf(holdMs)) {
    const width = 36 + textWidth(description, LEGEND_SIZE);
    if (x + width > PLOT_RIGHT) {
      x = PLOT_LEFT;
      y += 16;
    }
    out.push(kind === 'arrow'
      ? element('line', { x1: x, y1: y + 5, x2: x + 13, y2: y + 5, stroke: INK, 'marker-end': 'url(#arrow)' })
      : swatch(kind, x, y, 13, 10));
    out.push(text({ x: x + 18, y: y + 9, 'font-size': LEGEND_SIZE, fill: MUTED }, description));
    x += width;
  }
  return { svg: out.join('\n'), height: y + 16 - top };
}

// model: {title, durationMs, holdMs, threads: [{tid, name}] in lane order,
// spans: [{tid, kind, name, start, end, detail}], flows: [{from, to}] (spans)},
// times in ms since the session started. Returns the SVG document. The
// whole-session panel's lanes are <g class="lane" data-tid="…">.
function sessionSvg(model) {
  const parts = [];
  let y = 10;
  parts.push(text({ x: 8, y: y + 14, 'font-size': 16, 'font-weight': 'bold' }, model.title));
  parts.push(text({ x: 8, y: y + 32, 'font-size': 11, fill: '#4b5563' }, 'One lane per thread; time in ms since the ' +
    'session started. Each callback runs on the JS thread right under its call. Hover a bar for its call and times.'));
  y += 44;
  const legend = renderLegend(y, model.holdMs);
  parts.push(legend.svg);
  y += legend.height + 10;

  const late = model.spans.filter((s) => DETAIL_KINDS.includes(s.kind));
  let detail = null;
  if (late.length) {
    const start = Math.min(...late.map((s) => s.start));
    const end = Math.max(...late.map((s) => s.end));
    const pad = Math.max(MIN_DETAIL_PADDING_MS, (end - start) * DETAIL_PADDING_SHARE);
    detail = { start: start - pad, end: end + pad, threads: model.threads.filter((t) => late.some((s) => s.tid === t.tid)) };
  }
  const whole = renderPanel(model, {
    caption: `The whole session, ${(model.durationMs / 1000).toFixed(2)} s`,
    start: 0, end: model.durationMs * (1 + LABEL_ROOM_SHARE), threads: model.threads, labelKinds: ['thread-safe', 'log'],
    arrows: false, marks: detail && { ...detail, text: 'widened below' }, lanesClass: 'lane',
  }, y);
  parts.push(whole.svg);
  y += whole.height + 16;
  if (detail) {
    const widened = renderPanel(model, {
      caption: `Detail, ${detail.start.toFixed(1)}–${detail.end.toFixed(1)} ms: direct calls on the JS thread, then the dispatcher`,
      ...detail, labelKinds: DETAIL_LABEL_KINDS, arrows: true,
    }, y);
    parts.push(widened.svg);
    y += widened.height + 10;
  }
  const height = Math.ceil(y);
  const arrowHead = element('marker', { id: 'arrow', viewBox: '0 0 10 10', refX: 9, refY: 5, markerWidth: 7, markerHeight: 7,
    orient: 'auto' }, element('path', { d: 'M0,0 L10,5 L0,10 z', fill: INK }));
  return [
    '<?xml version="1.0" encoding="UTF-8"?>',
    `<svg xmlns="http://www.w3.org/2000/svg" width="${WIDTH}" height="${height}" viewBox="0 0 ${WIDTH} ${height}" ` +
      `font-family="${FONT_FAMILY}">`,
    element('defs', {}, arrowHead),
    element('rect', { x: 0, y: 0, width: WIDTH, height, fill: '#ffffff' }),
    ...parts,
    '</svg>',
    '',
  ].join('\n');
}

module.exports = { sessionSvg };
