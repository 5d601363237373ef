// Reads a systrace text capture (what the libraries' trace points leave,
// through the host's trace library or a device capture) into spans.
//
//   parseSystrace(text) -> events {thread, tid, pid, ms, kind: B|E|S|F|C, name, id, value}
//     thread      the thread's name when the event was recorded
//   pairSpans(events)   -> {spans, asyncSpans, counters, problems}
//     spans       {tid, thread, name, start, end, depth}   from B/E pairs per thread
//     asyncSpans  {name, id, start, end, startTid, endTid}   from S/F pairs
//     counters    {tid, name, ms, value}
//     problems    what does not pair: an E without a B, a span never ended,
//                 an async id started twice or finished unstarted
// Times are milliseconds on the capture's monotonic clock.
'use strict';

const LINE = /^\s*(.*)-(\d+)\s+(?:\(\s*[\d-]+\)\s+)?\[\d+\]\s+\S+\s+(\d+)\.(\d{6}): tracing_mark_write: (.*)$/;

function parseSystrace(text) {
  const events = [];
  for (const line of text.split('\n')) {
    if (line === '' || line.startsWith('#')) continue;
    const m = LINE.exec(line);
    if (m === null) throw new Error(`not a systrace line: ${line}`);
    const [kind, pid, ...rest] = m[5].split('|');
    const event = { thread: m[1].trim(), tid: Number(m[2]), pid: Number(pid), ms: Number(m[3]) * 1e3 + Number(m[4]) / 1e3, kind };
    if (kind === 'B') event.name = rest.join('|');
    if (kind === 'S' || kind === 'F') Object.assign(event, { name: rest.slice(0, -1).join('|'), id: Number(rest.at(-1)) });
    if (kind === 'C') Object.assign(event, { name: rest.slice(0, -1).join('|'), value: Number(rest.at(-1)) });
    events.push(event);
  }
  return events;
}

function pairSpans(events) {
  const spans = [];
  const asyncSpans = [];
  const counters = [];
  const problems = [];
  const open = new Map();
  const started = new Map();
  const used = new Set();
  for (const e of events) {
    if (e.kind === 'B' || e.kind === 'E') {
      if (!open.has(e.tid)) open.set(e.tid, []);
      const stack = open.get(e.tid);
      if (e.kind === 'B') {
        stack.push({ tid: e.tid, thread: e.thread, name: e.name, start: e.ms, depth: stack.length });
      } else if (stack.length === 0) {
        problems.push(`an end without a begin on thread ${e.tid}`);
      } else {
        spans.push({ ...stack.pop(), end: e.ms });
      }
    } else if (e.kind === 'S' || e.kind === 'F') {
      const key = `${e.name}#${e.id}`;
      if (e.kind === 'S') {
        if (started.has(key) || used.has(key)) problems.push(`${key}: an id used twice`);
        started.set(key, e);
        used.add(key);
      } else if (!started.has(key)) {
        problems.push(`${key} finished without a start`);
      } else {
        const s = started.get(key);
        started.delete(key);
        asyncSpans.push({ name: e.name, id: e.id, start: s.ms, end: e.ms, startTid: s.tid, endTid: e.tid });
      }
    } else if (e.kind === 'C') {
      counters.push({ tid: e.tid, name: e.name, ms: e.ms, value: e.value });
    }
  }
  for (const [tid, stack] of open) {
    for (const s of stack) problems.push(`"${s.name}" never ended on thread ${tid}`);
  }
  for (const key of started.keys()) problems.push(`${key} never finished`);
  spans.sort((a, b) => a.start - b.start || a.depth - b.depth);
  return { spans, asyncSpans, counters, problems };
}

module.exports = { parseSystrace, pairSpans };
