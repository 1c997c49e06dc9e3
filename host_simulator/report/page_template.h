// The report page around its data: styles and script inline, nothing fetched,
// the plots drawn as SVG by the script. The data goes between the two halves.
#pragma once

namespace host_simulator::report {

// Everything up to the opening of a JSON script element, so the data written after it is inert
// text until the page script parses it. The .row height of 20px must equal ROW in the tail's
// script: the timeline places rows by multiplying by ROW, so a different CSS height would misplace
// the rows. The .step grid gives line, result and text their own columns; .msg then takes the
// whole third column on a row of its own.
constexpr const char* kPageHead = R"PAGE(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>host-simulator run</title>
<style>
body{font:13px/1.35 system-ui,sans-serif;margin:0;color:#1d232b;background:#f4f6f8}
header{background:#22303f;color:#fff;padding:10px 16px}
header h1{font-size:17px;margin:0 0 4px}
.badge{display:inline-block;padding:2px 10px;border-radius:10px;font-weight:600;margin-left:8px}
.badge.passed{background:#2e8b57}.badge.failed{background:#c62828}
section{background:#fff;margin:10px 14px;padding:8px 12px;border-radius:6px;box-shadow:0 1px 2px #0002}
section h2{font-size:14px;margin:2px 0 6px}
.note{color:#555;font-size:12px}
.abilities{columns:3;font-size:12px;margin:4px 0;padding-left:18px}
#steps{max-height:230px;overflow:auto}
.step{display:grid;grid-template-columns:64px 70px 1fr;gap:6px;padding:1px 4px;cursor:pointer;border-bottom:1px solid #eef}
.step:hover{background:#eef4ff}
.step .result{font-weight:600;color:#2e7d32}
.step.failed{background:#ffebee}.step.failed .result,.step.failed .msg{color:#c62828}
.step .msg{grid-column:3;color:#37474f;font-family:monospace;font-size:12px;white-space:pre-wrap}
.mono{font-family:ui-monospace,monospace}
#plots{display:grid;grid-template-columns:repeat(auto-fill,minmax(380px,1fr));gap:8px}
.plot{border:1px solid #dde3ea;border-radius:4px;padding:2px 4px}
.plot .name{font-size:12px;font-weight:600;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.plot svg{width:100%;height:110px;display:block}
.controls{margin:4px 0 6px;display:flex;gap:12px;flex-wrap:wrap;align-items:center}
#timeline{height:55vh;overflow:auto;position:relative;border:1px solid #dde3ea;font-family:ui-monospace,monospace;font-size:12px}
#rows{position:absolute;left:0;right:0;top:0}
.row{height:20px;line-height:20px;white-space:nowrap;padding:0 4px;display:flex;gap:10px}
.row:nth-child(odd){background:#fafbfc}
.row span{flex:none}.row .t{width:86px;text-align:right;color:#555}.row .k{width:34px;font-weight:600}
.row .id{width:120px}.row .dlc{width:14px}.row .d{width:190px}.row .x{flex:1 1 auto}
.row.tx .k{color:#1565c0}.row.rx .k{color:#6a1b9a}.row.app .k{color:#ef6c00}.row.test .k{color:#00838f}.row.var .k{color:#2e7d32}
.row.gap{color:#888;font-style:italic}.row.fail{background:#ffcdd2!important}
.sig{color:#37474f}.sig b{font-weight:600;color:#000}
</style></head><body>
<script type="application/json" id="run-data">)PAGE";

// The script reads positional arrays: a step is [line, text, failed, fault, message, t0], and [6]
// is the time used for its timeline failure row. A series is [name, unit, samples, kind, flat],
// where flat alternates time and value. Each value is drawn as a step held until the next sample:
// flat [0,1, 10,3] gives the points x(0),y(1) x(10),y(1) x(10),y(3), then the right edge at y(3).
// A skipped frame number becomes a gap row: frames 2 then 50 give "47 frames left out". Timeline
// rows sort by time, then kind order, then frame number. A change with q = c[3] - 0.5 = 4.5 falls
// between frames 4 and 5. The original index keeps equal rows stable. Only rows near the scroll
// position are built.
constexpr const char* kPageTail = R"PAGE(</script>
<header><h1 id="title"></h1><div id="summary"></div></header>
<section><h2>Plug-in</h2><div id="plugin"></div></section>
<section><h2>Steps</h2><div id="steps"></div></section>
<section><h2>Signals and variables over time</h2>
<div class="controls"><input id="plot-filter" placeholder="filter by name" size="30">
<span class="note" id="plot-note"></span></div><div id="plots"></div></section>
<section><h2>Timeline</h2>
<div class="controls">
<label><input type="checkbox" data-kind="frame" checked> frames</label>
<label><input type="checkbox" data-kind="app" checked> application log</label>
<label><input type="checkbox" data-kind="test" checked> test log</label>
<label><input type="checkbox" data-kind="var" checked> variable changes</label>
<input id="row-filter" placeholder="filter rows (text)" size="30">
<span class="note" id="row-note"></span></div>
<div id="timeline"><div id="spacer"></div><div id="rows"></div></div>
<p class="note" id="kept"></p></section>
<script>
"use strict";
const D = JSON.parse(document.getElementById("run-data").textContent);
const $ = (id) => document.getElementById(id);
const el = (tag, cls, text) => { const e = document.createElement(tag); if (cls) e.className = cls; if (text !== undefined) e.textContent = text; return e; };
const sec = (us) => (us / 1e6).toFixed(6);
const num = (v) => Number.isInteger(v) ? String(v) : String(+v.toPrecision(10));
const hexId = (id, ext) => id.toString(16).toUpperCase().padStart(ext ? 8 : 3, "0");

document.title = D.title + " - " + D.plugin;
$("title").textContent = D.plugin.split(/[\\/]/).pop();
const badge = el("span", "badge " + (D.failed ? "failed" : "passed"), D.failed ? "FAILED" : "passed");
badge.id = "result";
$("title").appendChild(badge);
$("summary").textContent = D.plugin + ": " + D.steps.length + " steps, " + D.frameCount + " frames, run time " + sec(D.endTime) + " s" +
  (D.databases.length ? ", decoded with " + D.databases.join(", ") : ", no database given");

{ const p = $("plugin");
  const ul = el("ul", "abilities"); D.abilities.forEach((a) => ul.appendChild(el("li", "", a))); p.appendChild(ul);
  D.problems.forEach((x) => p.appendChild(el("div", "step failed", x)));
  const v = Object.keys(D.variables).map((k) => k + " = " + D.variables[k]).join(", ");
  p.appendChild(el("div", "note", "Variables at the end: " + (v || "none")));
  D.replays.forEach((r) => p.appendChild(el("div", "note", r)));
  if (D.terminate) p.appendChild(el("div", "step failed", "The plug-in asked the host to terminate the application (" + D.terminate + " times)."));
}

// Steps: line, text, result; a failure shows what the tool says.
D.steps.forEach((s) => {
  const [line, text, failed, fault, message, t0] = s;
  const r = el("div", "step" + (failed ? " failed" : ""));
  r.appendChild(el("span", "mono", line ? "line " + line : ""));
  r.appendChild(el("span", "result", failed ? (fault ? "CRASHED" : "FAILED") : "ok"));
  r.appendChild(el("span", "mono", (line ? text : "after the last step") + "   @ " + sec(t0) + " s"));
  if (message) r.appendChild(el("span", "msg", message));
  r.title = "show in the timeline";
  r.onclick = () => scrollToTime(t0);
  $("steps").appendChild(r);
});
if (!D.steps.length) $("steps").textContent = "No steps.";

// Plots: one small SVG per series over the run's whole time, the steps marked.
const W = 600, H = 110, L = 52, R = 6, T = 6, B = 16;
const tEnd = Math.max(D.endTime, 1);
function plot(series) {
  const [name, unit, samples, kind, flat] = series;
  const box = el("div", "plot");
  box.appendChild(el("div", "name", name + (unit ? " [" + unit + "]" : "") + (kind === "variable" ? " (variable)" : "")));
  let lo = Infinity, hi = -Infinity;
  for (let i = 1; i < flat.length; i += 2) { lo = Math.min(lo, flat[i]); hi = Math.max(hi, flat[i]); }
  if (lo === hi) { lo -= 1; hi += 1; }
  // A run that took no virtual time is drawn sample by sample.
  const byOrder = D.endTime <= 0, n = flat.length / 2;
  const x = (t, i) => L + (W - L - R) * (byOrder ? i / Math.max(n - 1, 1) : t / tEnd);
  const y = (v) => T + (H - T - B) * (hi - v) / (hi - lo);
  const ns = "http://www.w3.org/2000/svg";
  const svg = document.createElementNS(ns, "svg");
  svg.setAttribute("viewBox", "0 0 " + W + " " + H); svg.setAttribute("preserveAspectRatio", "none");
  const add = (tag, attrs, text) => { const e = document.createElementNS(ns, tag); for (const k in attrs) e.setAttribute(k, attrs[k]); if (text !== undefined) e.textContent = text; svg.appendChild(e); return e; };
  add("rect", {x: L, y: T, width: W - L - R, height: H - T - B, fill: "#fbfcfd", stroke: "#cfd8dc"});
  if (!byOrder) D.steps.forEach((s) => add("line", {x1: x(s[5]), x2: x(s[5]), y1: T, y2: H - B, stroke: s[2] ? "#e53935" : "#b0bec5", "stroke-width": s[2] ? 1.5 : 0.6, class: s[2] ? "step-mark failed" : "step-mark"}));
  let pts = "";
  for (let i = 0; i < flat.length; i += 2) {
    const px = x(flat[i], i / 2).toFixed(1), py = y(flat[i + 1]).toFixed(1);
    if (i > 0) pts += px + "," + y(flat[i - 1]).toFixed(1) + " ";
    pts += px + "," + py + " ";
  }
  if (flat.length) pts += (byOrder && n > 1 ? "" : (W - R) + "," + y(flat[flat.length - 1]).toFixed(1));
  add("polyline", {points: pts, fill: "none", stroke: kind === "variable" ? "#2e7d32" : "#1565c0", "stroke-width": 1.3, "vector-effect": "non-scaling-stroke"});
  add("text", {x: L - 3, y: T + 9, "text-anchor": "end", "font-size": 10}, num(hi));
  add("text", {x: L - 3, y: H - B, "text-anchor": "end", "font-size": 10}, num(lo));
  add("text", {x: L, y: H - 3, "font-size": 10}, byOrder ? "first sample" : "0 s");
  add("text", {x: W - R, y: H - 3, "text-anchor": "end", "font-size": 10}, byOrder ? "last (no virtual time passed)" : sec(D.endTime) + " s");
  box.appendChild(svg);
  box.title = samples + " samples" + (samples * 2 > flat.length / 2 + 2 && flat.length / 2 < samples ? ", drawn as " + flat.length / 2 + " points (lowest and highest of each stretch of time)" : "");
  return box;
}
const MAX_PLOTS = 60;
function drawPlots() {
  const f = $("plot-filter").value.toLowerCase();
  const chosen = D.series.filter((s) => s[0].toLowerCase().includes(f));
  $("plots").replaceChildren(...chosen.slice(0, MAX_PLOTS).map(plot));
  $("plot-note").textContent = D.series.length === 0 ? "No decoded signals or integer variables." :
    chosen.length + " of " + D.series.length + " series" + (chosen.length > MAX_PLOTS ? ", the first " + MAX_PLOTS + " drawn: filter to see others" : "") +
    "; vertical lines mark the steps (red: failed)";
}
$("plot-filter").oninput = drawPlots;
drawPlots();

// The timeline: frames, log lines and variable changes in time order; only
// the rows in view are in the document, so a long run scrolls as fast as a short one.
const rows = [];
{ let prev = -1;
  D.frames.forEach((f) => {
    if (f[0] > prev + 1) rows.push({t: f[1], o: 0, q: 0, kind: "gap", n: f[0] - prev - 1});
    prev = f[0];
    rows.push({t: f[1], o: 1, q: f[0], kind: "frame", f: f});
  });
  if (D.frameCount > prev + 1) rows.push({t: D.endTime, o: 0, q: 0, kind: "gap", n: D.frameCount - prev - 1});
  // At one time: frames and variable changes in the order they came, then log lines, then failures.
  D.changes.forEach((c) => rows.push({t: c[0], o: 1, q: c[3] - 0.5, kind: "var", c: c}));
  D.logs.forEach((l) => rows.push({t: l[0], o: 2, q: 0, kind: l[1], l: l}));
  D.steps.forEach((s) => { if (s[2]) rows.push({t: s[6], o: 3, q: 0, kind: "fail", s: s}); });
  rows.forEach((r, i) => r.i = i);
  rows.sort((a, b) => a.t - b.t || a.o - b.o || a.q - b.q || a.i - b.i);
}
function decoded(f) {
  if (f[8] < 0) return "";
  const m = D.messages[f[8]];
  let s = m[0] + ":";
  f[9].forEach((v, k) => { if (v !== null) s += " " + m[1][k][0] + "=" + num(v) + (m[1][k][1] ? " " + m[1][k][1] : ""); });
  return s;
}
function cells(r) {
  if (r.kind === "frame") {
    const f = r.f;
    return [["k", f[4] ? "Tx" : "Rx"], ["id", hexId(f[2], f[3]) + (f[3] ? " ext" : " std")], ["dlc", String(f[5])],
      ["d", f[6].replace(/(..)(?=.)/g, "$1 ")], ["x", (f[7] ? "(replayed) " : "") + decoded(f)]];
  }
  if (r.kind === "gap") return [["x", "... " + r.n + " frames left out here (the page keeps the first and last frames and those around each failed step)"]];
  if (r.kind === "var") return [["k", "var"], ["x", r.c[1] + " = " + (typeof r.c[2] === "string" ? JSON.stringify(r.c[2]) : r.c[2])]];
  if (r.kind === "fail") return [["k", "FAIL"], ["x", "line " + r.s[0] + ": " + r.s[1] + "  ->  " + r.s[4]]];
  const l = r.l;
  return [["k", l[1]], ["x", (l[3] ? l[3] + ":" + l[5] + " " + l[4] + "() " : "") + "level " + l[2] + ": " + l[6]]];
}
const ROW = 20;
let view = rows;
const enabled = () => { const on = {}; document.querySelectorAll("input[data-kind]").forEach((c) => on[c.dataset.kind] = c.checked); return on; };
function refilter() {
  const on = enabled(), f = $("row-filter").value.toLowerCase();
  view = rows.filter((r) => (r.kind === "gap" || r.kind === "fail" ? true : on[r.kind]) &&
    (!f || cells(r).some((c) => c[1].toLowerCase().includes(f))));
  $("spacer").style.height = view.length * ROW + "px";
  $("row-note").textContent = view.length + " rows";
  draw();
}
function draw() {
  const box = $("timeline"), first = Math.max(0, Math.floor(box.scrollTop / ROW) - 5);
  const last = Math.min(view.length, first + Math.ceil(box.clientHeight / ROW) + 10);
  const out = [];
  for (let i = first; i < last; ++i) {
    const r = view[i], e = el("div", "row " + (r.kind === "frame" ? (r.f[4] ? "tx" : "rx") : r.kind));
    e.appendChild(el("span", "t", sec(r.t)));
    cells(r).forEach((c) => { const s = el("span", c[0], c[1]); if (c[0] === "x") s.title = c[1]; e.appendChild(s); });
    out.push(e);
  }
  $("rows").style.top = first * ROW + "px";
  $("rows").replaceChildren(...out);
}
function scrollToTime(t) {
  let lo = 0, hi = view.length;
  while (lo < hi) { const mid = (lo + hi) >> 1; if (view[mid].t < t) lo = mid + 1; else hi = mid; }
  $("timeline").scrollTop = lo * ROW;
  $("timeline").scrollIntoView({block: "nearest"});
}
$("timeline").onscroll = draw;
$("row-filter").oninput = refilter;
document.querySelectorAll("input[data-kind]").forEach((c) => c.onchange = refilter);
refilter();
$("kept").textContent = D.kept;
</script></body></html>
)PAGE";

}  // namespace host_simulator::report
