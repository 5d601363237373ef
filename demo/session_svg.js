// The demo session as a self-contained SVG picture: one lane per thread, a
// time axis in ms that ends with the session, a legend, and a second panel
// that widens the session's last milliseconds (the JS thread's direct calls
// and the dispatcher), which the whole-session panel squeezes into a few
// pixels. Each call is labelled with its entry point and, where named
// otherwise, the callback it reaches; no label overlaps another, a bar or an
// arrow, or leaves the picture. Plain SVG with inline styles: no fonts,
// scripts or links to fetch.
'use strict';

const WIDTH = 1400;
const PLOT_LEFT = 130; // lane names to the left
const RIGHT_MARGIN = 20; // right of the plot, unless labels need more room
const EDGE_PAD = 4; // nothing is drawn closer to the picture's edge
const FONT_FAMILY = 'DejaVu Sans Mono, Menlo, Consolas, monospace';
const CHAR_WIDTH_PER_SIZE = 0.6; // a monospace font's advance, per unit of font size
const LABEL_SIZE = 10;
const LEGEND_SIZE = 11;
// A label's glyphs above and below its baseline, and its lines' spacing.
const LABEL_ASCENT = 0.8 * LABEL_SIZE;
const LABEL_DESCENT = 0.25 * LABEL_SIZE;
const LABEL_LINE_HEIGHT = 11;
// Labels run at 45° from their span's start, away from the bar: at the
// calls' density (one per 100 ms hold, about 40 px) level labels would need
// a dozen rows and leader lines crossing them.
const LABEL_ANGLE = Math.PI / 4;
const LABEL_GAP = 3; // between labels, and between a label and its bar (the halo takes 1.5)
const MIN_LEADER = 2; // a label pushed further along than this gets a line to its span
const BAR_HEIGHT = 14;
const ARROW_ROOM = 16; // beside a bar where arrows leave or arrive
const CALLBACK_INSET = 3; // callbacks drawn thinner than the calls around them
const LANE_PADDING = 8;
const CAPTION_HEIGHT = 24;
const AXIS_HEIGHT = 22;
const MIN_TICK_SPACING = 90;
const MIN_SPAN_WIDTH = 1.5;
const MIN_CALL_MARK_WIDTH = 2;
const MIN_MARKED_WIDTH = 4;
// The detail panel spans the session's last part plus this share of it on
// each side.
const DETAIL_PADDING_SHARE = 0.08;
const MIN_DETAIL_PADDING_MS = 0.05;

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

// A span's label: its name, and where its callback is named otherwise, a
// second line "→ callback" (an entry point and the JS name it reaches).
function labelLines(span) {
  return span.callback && span.callback !== span.name ? [span.name, `→ ${span.callback}`] : [span.name];
}

const rotate = (angle, [x, y]) => [x * Math.cos(angle) - y * Math.sin(angle), x * Math.sin(angle) + y * Math.cos(angle)];
const shifted = (points, dx, dy) => points.map(([x, y]) => [x + dx, y + dy]);

// The corners of a label's lines in text space (baseline of the first line
// at y 0, lines below one another), turned by `angle` about the origin.
function labelCorners(lines, angle) {
  const width = Math.max(...lines.map((line) => textWidth(line)));
  const bottom = (lines.length - 1) * LABEL_LINE_HEIGHT + LABEL_DESCENT;
  return [[0, -LABEL_ASCENT], [width, -LABEL_ASCENT], [width, bottom], [0, bottom]].map((p) => rotate(angle, p));
}

// Whether two convex polygons stay at least `gap` apart along one of their
// edges' normals (separating axes; enough for the rectangles drawn here).
function apart(a, b, gap) {
  for (const polygon of [a, b]) {
    for (let i = 0; i < polygon.length; i += 1) {
      const [x1, y1] = polygon[i];
      const [x2, y2] = polygon[(i + 1) % polygon.length];
      const length = Math.hypot(x2 - x1, y2 - y1);
      if (length === 0) continue;
      const axis = [(y1 - y2) / length, (x2 - x1) / length];
      const project = (points) => points.map(([x, y]) => x * axis[0] + y * axis[1]);
      const pa = project(a);
      const pb = project(b);
      if (Math.min(...pb) - Math.max(...pa) >= gap || Math.min(...pa) - Math.max(...pb) >= gap) return true;
    }
  }
  return false;
}

// Places a lane's labels, in time order, relative to the bar's edge (y 0)
// on `side` ('above': labels at y < 0, rising to the right; 'below': falling
// to the right). Each starts where its span does, the corner nearest the bar
// there, pushed right only as far as it must to clear the labels before it,
// the `obstacles` (polygons, segments among them, in the same coordinates)
// and the plot's left edge. Returns the labels and how far they reach from
// the bar (which does not depend on where they start).
function placeLabels(items, side, obstacles = []) {
  const angle = side === 'above' ? -LABEL_ANGLE : LABEL_ANGLE;
  const placed = [];
  const blocked = (polygon) => obstacles.some((o) => !apart(polygon, o, LABEL_GAP)) ||
    placed.some((other) => !apart(polygon, other.polygon, LABEL_GAP));
  for (const { x, lines, tooltip } of [...items].sort((a, b) => a.x - b.x)) {
    const corners = labelCorners(lines, angle);
    const foot = corners.reduce((best, p) => ((side === 'above' ? p[1] > best[1] : p[1] < best[1]) ? p : best));
    const ax = Math.max(x - foot[0], PLOT_LEFT - Math.min(...corners.map((p) => p[0])));
    const ay = (side === 'above' ? -LABEL_GAP : LABEL_GAP) - foot[1];
    let dx = 0;
    while (blocked(shifted(corners, ax + dx, ay)) && dx < WIDTH) dx += 0.5;
    placed.push({ x, lines, tooltip, angle, anchor: [ax + dx, ay], foot: [ax + dx + foot[0], ay + foot[1]],
      polygon: shifted(corners, ax + dx, ay) });
  }
  const reach = placed.length ? Math.max(...placed.flatMap((l) => l.polygon.map(([, y]) => Math.abs(y)))) : 0;
  return { labels: placed, reach, right: Math.max(-Infinity, ...placed.flatMap((l) => l.polygon.map(([x]) => x))) };
}

// The sides of each lane's bar that arrows leave or reach (the side that
// faces the other lane): {top, bottom} per thread id.
function arrowSides(panel, flows) {
  const index = new Map(panel.threads.map((t, i) => [t.tid, i]));
  const sides = new Map(panel.threads.map((t) => [t.tid, { top: false, bottom: false }]));
  for (const { from, to } of flows) {
    const down = index.get(from.tid) < index.get(to.tid);
    sides.get(from.tid)[down ? 'bottom' : 'top'] = true;
    sides.get(to.tid)[down ? 'top' : 'bottom'] = true;
  }
  return sides;
}

// The arrows a panel draws: between spans it shows on two different lanes
// (a direct call's callback runs inside it, on its lane).
function panelFlows(model, panel) {
  if (!panel.arrows) return [];
  const lanes = new Set(panel.threads.map((t) => t.tid));
  return model.flows.filter(({ from, to }) => from.tid !== to.tid && lanes.has(from.tid) && lanes.has(to.tid) &&
    panel.spans.includes(from) && panel.spans.includes(to));
}

// The panel's scale and lanes for a plot ending at plotRight, y counted
// from the lanes' top: per lane its label band, its bar, its labels (placed
// relative to the bar's edge, clear of the arrows that cross the lane); and
// the arrows.
function layoutPanel(model, panel, plotRight) {
  const scale = (plotRight - PLOT_LEFT) / (panel.end - panel.start);
  const x = (t) => PLOT_LEFT + (t - panel.start) * scale;
  const spans = model.spans.filter((s) => s.end >= panel.start && s.start <= panel.end);
  const flows = panelFlows(model, { ...panel, spans });
  const touched = arrowSides(panel, flows);
  let y = 0;
  const lanes = panel.threads.map((thread) => {
    // Labels away from the arrows; room for the arrows on their side.
    const side = touched.get(thread.tid).top ? 'below' : 'above';
    const items = spans.filter((s) => s.tid === thread.tid && panel.labelKinds.includes(s.kind))
      .map((s) => ({ x: x(Math.max(s.start, panel.start)), lines: labelLines(s), tooltip: s.detail }));
    const band = items.length ? placeLabels(items, side).reach : 0;
    const room = (near) => (near ? ARROW_ROOM : 0);
    const above = LANE_PADDING / 2 + (side === 'above' ? band : room(touched.get(thread.tid).top));
    const below = LANE_PADDING / 2 + (side === 'below' ? band : room(touched.get(thread.tid).bottom));
    const lane = { thread, side, items, top: y, barTop: y + above, height: above + BAR_HEIGHT + below };
    lane.edge = side === 'above' ? lane.barTop : lane.barTop + BAR_HEIGHT;
    y += lane.height;
    return lane;
  });
  const laneOf = new Map(lanes.map((lane) => [lane.thread.tid, lane]));
  const arrows = flows.map(({ from, to }) => {
    const [a, b] = [laneOf.get(from.tid), laneOf.get(to.tid)];
    const down = b.barTop > a.barTop;
    // The producer's call and the JS thread's hand-off pass the call on as they end.
    const leaves = from.kind === 'dispatcher-queue' || from.kind === 'dispatcher-handoff' ? from.end : from.start;
    return [[x(leaves), a.barTop + (down ? BAR_HEIGHT : 0)], [x(to.start), b.barTop + (down ? 0 : BAR_HEIGHT)]];
  });
  for (const lane of lanes) {
    Object.assign(lane, placeLabels(lane.items, lane.side, arrows.map((segment) => shifted(segment, 0, -lane.edge))));
  }
  return { plotRight, x, spans, lanes, arrows, height: y, right: Math.max(...lanes.map((lane) => lane.right)) };
}

// The plot's right end that keeps every label of these panels inside the
// picture: labels at the session's end reach past the plot.
function fittedPlotRight(model, panels) {
  let plotRight = WIDTH - RIGHT_MARGIN;
  for (let round = 0; round < 30; round += 1) {
    const over = Math.max(...panels.map((panel) => layoutPanel(model, panel, plotRight).right)) - (WIDTH - EDGE_PAD);
    if (over <= 0) break;
    plotRight -= over + 1;
  }
  return plotRight;
}

// One panel: caption, lanes with their spans and labels, grid and axis.
// panel: {caption, start, end, threads, labelKinds, arrows, marks?, endTick?, lanesClass?}.
function renderPanel(model, panel, top, plotRight) {
  const out = [];
  const layout = layoutPanel(model, panel, plotRight);
  const { x: xOf, spans } = layout;
  out.push(text({ x: PLOT_LEFT, y: top + 14, 'font-size': 13, 'font-weight': 'bold' }, panel.caption));
  const lanesTop = top + CAPTION_HEIGHT;
  const lanes = layout.lanes.map((lane) => ({ ...lane, top: lanesTop + lane.top, barTop: lanesTop + lane.barTop,
    edge: lanesTop + lane.edge }));
  const lanesBottom = lanesTop + layout.height;
  const laneOf = new Map(lanes.map((lane) => [lane.thread.tid, lane]));
  const plotWidth = plotRight - PLOT_LEFT;

  lanes.forEach((lane, i) => {
    out.push(element('rect', { x: PLOT_LEFT, y: lane.top, width: plotWidth, height: lane.height, fill: i % 2 ? '#ffffff' : '#f3f4f6' }));
  });
  const step = tickStep(panel.end - panel.start, plotWidth);
  const decimals = decimalsOf(step);
  out.push(element('line', { x1: PLOT_LEFT, y1: lanesBottom, x2: plotRight, y2: lanesBottom, stroke: MUTED }));
  // The axis ends with the session, its last tick the session's end.
  const endText = panel.endTick ? panel.end.toFixed(0) : '';
  const lastLabelRight = plotRight - textWidth(endText) - MIN_TICK_SPACING / 3;
  const tick = (t, label, anchor) => {
    const x = xOf(t);
    out.push(element('line', { x1: x, y1: lanesTop, x2: x, y2: lanesBottom, stroke: '#d1d5db', 'stroke-width': 0.6 }));
    out.push(element('line', { x1: x, y1: lanesBottom, x2: x, y2: lanesBottom + 4, stroke: MUTED }));
    if (label) out.push(text({ x, y: lanesBottom + 15, 'font-size': 10, 'text-anchor': anchor, fill: MUTED }, label));
  };
  for (let t = Math.ceil(panel.start / step - 1e-9) * step; t <= panel.end + 1e-9; t += step) {
    const label = t.toFixed(decimals);
    tick(t, !endText || xOf(t) + textWidth(label) / 2 <= lastLabelRight ? label : '', 'middle');
  }
  if (endText) tick(panel.end, endText, 'end');
  // Left of the first tick's label, which may sit on the plot's edge.
  out.push(text({ x: PLOT_LEFT - 26, y: lanesBottom + 15, 'font-size': 10, 'text-anchor': 'end', fill: MUTED }, 'ms'));

  // Where the other panel widens the session.
  if (panel.marks) {
    const width = Math.max(MIN_MARKED_WIDTH, xOf(panel.marks.end) - xOf(panel.marks.start));
    const x = Math.min(xOf(panel.marks.start), plotRight - width);
    out.push(element('rect', { x, y: lanesTop, width, height: lanesBottom - lanesTop, fill: '#fde68a',
      'fill-opacity': 0.7, stroke: '#d97706', 'stroke-width': 0.8 }));
    out.push(text({ x: x - 4, y: top + 14, 'font-size': 10, 'text-anchor': 'end', fill: '#92400e' }, panel.marks.text));
  }

  for (const kind of Object.keys(KINDS)) {
    for (const s of spans.filter((span) => span.kind === kind && laneOf.has(span.tid))) {
      const lane = laneOf.get(s.tid);
      // A thread-safe call shows until queued; its hold is a span of its own.
      const end = kind === 'thread-safe' && s.end - s.start >= model.holdMs ? s.end - model.holdMs : Math.min(s.end, panel.end);
      const x = xOf(Math.max(s.start, panel.start));
      const width = Math.max(kind === 'thread-safe' ? MIN_CALL_MARK_WIDTH : MIN_SPAN_WIDTH, xOf(end) - x);
      const inset = kind === 'callback' || kind === 'dispatcher' ? CALLBACK_INSET : 0;
      out.push(swatch(kind, x, lane.barTop + inset, width, BAR_HEIGHT - 2 * inset,
        `${s.detail} — ${lane.thread.name}, ${s.start.toFixed(2)}–${s.end.toFixed(2)} ms`));
    }
  }

  for (const [[x1, y1], [x2, y2]] of layout.arrows) {
    out.push(element('line', { x1, y1: lanesTop + y1, x2, y2: lanesTop + y2, stroke: INK, 'marker-end': 'url(#arrow)' }));
  }

  // Labels, each with a white halo so lines behind stay readable; a label
  // pushed along by the one before it gets a line back to its span.
  for (const lane of lanes) {
    for (const label of lane.labels) {
      const [fx, fy] = label.foot;
      if (fx - label.x > MIN_LEADER) {
        out.push(element('line', { x1: label.x, y1: lane.edge, x2: fx, y2: lane.edge + fy, stroke: '#9ca3af', 'stroke-width': 0.6 }));
      }
      const degrees = round((label.angle * 180) / Math.PI);
      label.lines.forEach((line, i) => {
        const [ox, oy] = rotate(label.angle, [0, i * LABEL_LINE_HEIGHT]);
        const ax = round(label.anchor[0] + ox);
        const ay = round(lane.edge + label.anchor[1] + oy);
        out.push(text({ x: ax, y: ay, transform: `rotate(${degrees} ${ax} ${ay})`, 'font-size': LABEL_SIZE,
          stroke: '#ffffff', 'stroke-width': 3, 'paint-order': 'stroke' }, line, label.tooltip));
      });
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
    if (x + width > WIDTH - RIGHT_MARGIN) {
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

// model: {title, durationMs, startMs?, holdMs, threads: [{tid, name}] in lane
// order, spans: [{tid, kind, name, callback?, start, end, detail}], flows:
// [{from, to}] (spans)}, times in ms since the session started (at startMs
// on the monotonic clock). Returns the SVG document. The whole-session
// panel's lanes are <g class="lane" data-tid="…">.
function sessionSvg(model) {
  const parts = [];
  let y = 10;
  parts.push(text({ x: 8, y: y + 14, 'font-size': 16, 'font-weight': 'bold' }, model.title));
  const clock = model.startMs === undefined ? ''
    : ` (at ${(model.startMs / 1000).toFixed(6)} s on the monotonic clock, the clock of session.systrace and session.trace.json)`;
  const notes = [
    `One lane per thread; time in ms since the session started${clock}.`,
    'A call\'s label: its entry point, and under it "→ name" where the JS callback it reaches is named otherwise. ' +
      'Each callback runs on the JS thread right under its call. Hover a bar for its call and times.',
  ];
  notes.forEach((note, i) => parts.push(text({ x: 8, y: y + 32 + i * 14, 'font-size': 11, fill: '#4b5563' }, note)));
  y += 30 + notes.length * 14;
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
  const panels = [{
    caption: `The whole session, ${(model.durationMs / 1000).toFixed(2)} s`,
    start: 0, end: model.durationMs, threads: model.threads, labelKinds: ['thread-safe', 'log'],
    arrows: false, marks: detail && { ...detail, text: 'widened below' }, endTick: true, lanesClass: 'lane',
  }];
  if (detail) {
    panels.push({
      caption: `Detail, ${detail.start.toFixed(1)}–${detail.end.toFixed(1)} ms: direct calls on the JS thread, then the dispatcher`,
      ...detail, labelKinds: DETAIL_LABEL_KINDS, arrows: true,
    });
  }
  // One plot width for both panels, so that their lanes line up.
  const plotRight = fittedPlotRight(model, panels);
  for (const panel of panels) {
    const rendered = renderPanel(model, panel, y, plotRight);
    parts.push(rendered.svg);
    y += rendered.height + 16;
  }
  const height = Math.ceil(y - 6);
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
