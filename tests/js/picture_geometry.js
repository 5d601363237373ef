// Reads the demo's SVG picture as geometry, for the tests that check it is
// readable: nothing cut at the picture's edge, no text on another text, a
// bar or an arrow.
'use strict';
const assert = require('node:assert/strict');

// What the picture draws, as convex polygons: each text's box (a monospace
// font's advance, 0.6 of its size; ascent 0.8, descent 0.25), turned as its
// transform says; each bar (a rect with a tooltip) and each arrow.
function pictureGeometry(svg) {
  const attributesOf = (tag) => Object.fromEntries([...tag.matchAll(/([\w:-]+)="([^"]*)"/g)].map(([, k, v]) => [k, v]));
  const unescape = (t) => t.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'")
    .replace(/&amp;/g, '&');
  const [, width, height] = /<svg [^>]*width="([\d.]+)" height="([\d.]+)"/.exec(svg).map(Number);
  const texts = [...svg.matchAll(/<text([^>]*)>(?:<title>[^<]*<\/title>)?([^<]*)<\/text>/g)].map(([, tag, body]) => {
    const a = attributesOf(tag);
    const content = unescape(body);
    const size = Number(a['font-size']);
    const w = [...content].length * 0.6 * size;
    const x = Number(a.x) - ({ middle: w / 2, end: w }[a['text-anchor']] || 0);
    const y = Number(a.y);
    let polygon = [[x, y - 0.8 * size], [x + w, y - 0.8 * size], [x + w, y + 0.25 * size], [x, y + 0.25 * size]];
    const turn = /rotate\(([-\d.]+) ([-\d.]+) ([-\d.]+)\)/.exec(a.transform || '');
    if (turn) {
      const [angle, cx, cy] = [Number(turn[1]) * Math.PI / 180, Number(turn[2]), Number(turn[3])];
      polygon = polygon.map(([px, py]) => [cx + (px - cx) * Math.cos(angle) - (py - cy) * Math.sin(angle),
        cy + (px - cx) * Math.sin(angle) + (py - cy) * Math.cos(angle)]);
    }
    return { content, polygon, turned: Boolean(turn) };
  });
  const bars = [...svg.matchAll(/<rect([^>]*)><title>([^<]*)<\/title><\/rect>/g)].map(([, tag, title]) => {
    const { x, y, width: w, height: h } = Object.fromEntries(Object.entries(attributesOf(tag)).map(([k, v]) => [k, Number(v)]));
    return { title, polygon: [[x, y], [x + w, y], [x + w, y + h], [x, y + h]] };
  });
  const arrows = [...svg.matchAll(/<line([^>]*marker-end[^>]*)\/>/g)].map(([, tag]) => {
    const { x1, y1, x2, y2 } = attributesOf(tag);
    return { polygon: [[Number(x1), Number(y1)], [Number(x2), Number(y2)]] };
  });
  return { width, height, texts, bars, arrows };
}

// Whether two convex polygons (a segment is one) are apart along some edge's normal.
function apart(a, b) {
  for (const polygon of [a, b]) {
    for (let i = 0; i < polygon.length; i += 1) {
      const [[x1, y1], [x2, y2]] = [polygon[i], polygon[(i + 1) % polygon.length]];
      const axis = [y1 - y2, x2 - x1];
      const project = (points) => points.map(([x, y]) => x * axis[0] + y * axis[1]);
      const [pa, pb] = [project(a), project(b)];
      if (Math.min(...pb) > Math.max(...pa) || Math.min(...pa) > Math.max(...pb)) return true;
    }
  }
  return false;
}

// Every text inside the picture, no two texts overlapping, and none on a bar or an arrow.
function assertReadable(svg) {
  const { width, height, texts, bars, arrows } = pictureGeometry(svg);
  for (const { content, polygon } of texts) {
    assert.ok(polygon.every(([x, y]) => x >= 0 && x <= width && y >= 0 && y <= height), `"${content}" is cut at the edge`);
  }
  texts.forEach((a, i) => {
    for (const b of texts.slice(i + 1)) assert.ok(apart(a.polygon, b.polygon), `"${a.content}" overlaps "${b.content}"`);
    for (const bar of bars) assert.ok(apart(a.polygon, bar.polygon), `"${a.content}" lies on the bar of ${bar.title}`);
    for (const arrow of arrows) assert.ok(apart(a.polygon, arrow.polygon), `"${a.content}" lies on an arrow`);
  });
  return { texts };
}

module.exports = { pictureGeometry, assertReadable };
