"use strict";
const D = JSON.parse(document.getElementById("run-data").textContent);
document.getElementById("unfinished").remove();
const $ = (id) => document.getElementById(id);
const el = (tag, cls, text) => { const e = document.createElement(tag); if (cls) e.className = cls; if (text !== undefined) e.textContent = text; return e; };
const sec = (us) => (us / 1e6).toFixed(6);
const num = (v) => Number.isInteger(v) ? String(v) : String(+v.toPrecision(10));
const hexId = (id, ext) => id.toString(16).toUpperCase().padStart(ext ? 8 : 3, "0");

// A run the plug-in ended (a crash, a time-out, an exit) gets its cut-short step as a step of its own.
if (D.ended) {
  const e = D.ended;
  D.steps.push([e.line, e.line ? e.step : "", 1, 1, e.what, e.started, D.endTime, 0, D.frameCount, Infinity, e.kind]);
}
const failures = D.steps.map((s, i) => i).filter((i) => D.steps[i][2]);

document.title = (D.failed ? "FAILED " : "") + D.title + " - " + D.plugin;
$("title").textContent = D.plugin.split(/[\\/]/).pop();
const badge = el("span", "badge " + (D.failed ? "failed" : "passed"),
  D.ended ? D.ended.kind.toUpperCase() : D.failed ? "FAILED" : "passed");
badge.id = "result";
$("title").appendChild(badge);
$("summary").textContent = D.plugin + ": " + D.steps.length + " steps" +
  (failures.length ? " (" + failures.length + " failed)" : "") + ", " + D.frameCount + " frames, run time " + sec(D.endTime) + " s" +
  (D.databases.length ? ", decoded with " + D.databases.join(", ") : ", no database given");
if (D.ended) {
  $("ended").style.display = "block";
  $("ended").textContent = (D.ended.kind === "did not load" ? "The plug-in did not load: " : "The run " + D.ended.kind + ": ") +
    D.ended.what + ". The page shows the run up to there.";
}

{ const p = $("plugin");
  const ul = el("ul", "abilities"); D.abilities.forEach((a) => ul.appendChild(el("li", "", a))); p.appendChild(ul);
  D.problems.forEach((x) => p.appendChild(el("div", "step failed", x)));
  const v = D.variables.map((x) => x[0] + " = " + (typeof x[1] === "string" ? JSON.stringify(x[1]) : x[1])).join(", ");
  p.appendChild(el("div", "note", "Variables " + (D.ended ? "when the run ended" : "at the end") + ": " + (v || "none")));
  D.replays.forEach((r) => p.appendChild(el("div", "note", r[0] + " frames replayed from " + r[1])));
  if (D.terminate) p.appendChild(el("div", "step failed", "The plug-in asked the host to terminate the application (" + D.terminate + " times)."));
}

// Steps: line, text, result; a failure shows what the tool says.
const stepText = (s) => s[0] ? s[1] : (s[10] ? "while loading or after the last step" : "after the last step");
D.steps.forEach((s, i) => {
  const [line, , failed, fault, message, t0] = s;
  const r = el("div", "step" + (failed ? " failed" : ""));
  r.id = "step-" + i;
  r.appendChild(el("span", "mono", line ? "line " + line : ""));
  r.appendChild(el("span", "result", failed ? (s[10] ? s[10].toUpperCase() : fault ? "CRASHED" : "FAILED") : "ok"));
  r.appendChild(el("span", "mono", stepText(s) + "   @ " + sec(t0) + " s"));
  if (message) r.appendChild(el("span", "msg", message));
  r.title = "show in the timeline";
  r.onclick = () => showStep(i);
  $("steps").appendChild(r);
});
if (!D.steps.length) $("steps").textContent = "No steps.";

// The header lists the failed steps, each a link to the step and its moment in the timeline.
if (failures.length) {
  const box = $("failures");
  box.appendChild(el("h3", "", failures.length + (failures.length === 1 ? " failed step" : " failed steps")));
  const ol = el("ol");
  failures.forEach((i) => {
    const s = D.steps[i], li = el("li"), a = el("a", "", (s[0] ? "line " + s[0] + ": " : "") + stepText(s));
    a.href = "#step-" + i;
    a.onclick = (ev) => { ev.preventDefault(); showStep(i); };
    li.appendChild(a);
    if (s[4]) li.appendChild(el("span", "msg", "  " + s[4].split("\n")[0]));
    ol.appendChild(li);
  });
  box.appendChild(ol);
}

// The host's and the registration problems, in the header too: a run they fail has no failed step to show.
if (D.problems.length) {
  const box = $("problems");
  box.appendChild(el("h3", "", D.problems.length + (D.problems.length === 1 ? " problem" : " problems")));
  const ol = el("ol");
  D.problems.forEach((x) => ol.appendChild(el("li", "msg", x)));
  box.appendChild(ol);
}

// Plots: one small SVG per series over the run's whole time, the steps marked.
const W = 600, H = 118, L = 52, R = 6, T = 6, B = 24;
const tEnd = Math.max(D.endTime, 1);
// Round times for the axis: 1, 2 or 5 times a power of ten, about six marks.
function ticks(end) {
  const raw = end / 6, p = Math.pow(10, Math.floor(Math.log10(raw))), f = raw / p;
  const step = (f < 1.5 ? 1 : f < 3.5 ? 2 : f < 7.5 ? 5 : 10) * p, out = [];
  for (let t = 0; t <= end * 1.0001; t += step) out.push(t);
  return out;
}
const timeText = (us, step) => { const s = us / 1e6, d = Math.max(0, Math.ceil(-Math.log10(step / 1e6))); return s.toFixed(Math.min(d, 6)) + " s"; };
function plot(series) {
  const [name, unit, samples, kind, flat] = series;
  const box = el("div", "plot"), head = el("div", "head");
  head.appendChild(el("div", "name", name + (unit ? " [" + unit + "]" : "") + (kind === "variable" ? " (variable)" : "")));
  if (flat.length) head.appendChild(el("span", "last", "last " + num(flat[flat.length - 1]) + (unit ? " " + unit : "")));
  box.appendChild(head);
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
  if (!byOrder) {
    const marks = ticks(D.endTime > 0 ? D.endTime : 1), step = marks.length > 1 ? marks[1] : 1;
    marks.forEach((t, k) => {
      add("line", {x1: x(t), x2: x(t), y1: H - B, y2: H - B + 3, stroke: "#90a4ae", class: "tick"});
      const anchor = k === 0 ? "start" : x(t) > W - R - 20 ? "end" : "middle";
      add("text", {x: x(t), y: H - 8, "text-anchor": anchor, "font-size": 9, class: "tick-label"}, timeText(t, step));
    });
    D.steps.forEach((s) => add("line", {x1: x(s[5]), x2: x(s[5]), y1: T, y2: H - B, stroke: s[2] ? "#e53935" : "#b0bec5", "stroke-width": s[2] ? 1.5 : 0.6, class: s[2] ? "step-mark failed" : "step-mark"}));
  }
  // A step line through the points in the order they came: several values at one
  // instant are vertical strokes in their order, and the line ends at the last.
  let pts = "";
  for (let i = 0; i < flat.length; i += 2) {
    const px = x(flat[i], i / 2).toFixed(1), py = y(flat[i + 1]).toFixed(1);
    if (i > 0) pts += px + "," + y(flat[i - 1]).toFixed(1) + " ";
    pts += px + "," + py + " ";
  }
  if (flat.length) pts += (byOrder && n > 1 ? "" : (W - R) + "," + y(flat[flat.length - 1]).toFixed(1));
  add("polyline", {points: pts.trim(), fill: "none", stroke: kind === "variable" ? "#2e7d32" : "#1565c0", "stroke-width": 1.3, "vector-effect": "non-scaling-stroke"});
  add("text", {x: L - 3, y: T + 9, "text-anchor": "end", "font-size": 10}, num(hi));
  add("text", {x: L - 3, y: H - B, "text-anchor": "end", "font-size": 10}, num(lo));
  if (byOrder) {
    add("text", {x: L, y: H - 8, "font-size": 10}, "first sample");
    add("text", {x: W - R, y: H - 8, "text-anchor": "end", "font-size": 10}, "last (no virtual time passed)");
  }
  box.appendChild(svg);
  box.title = samples + " samples" + (flat.length / 2 < samples ? ", drawn as " + flat.length / 2 + " points (the first, lowest, highest and last of each stretch of time, in their order)" : "");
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

// The timeline: frames, log lines, variable changes, calls and failures in the
// order they happened; only the rows in view are in the document, so a long run
// scrolls as fast as a short one. `p` places a row among the frames (a frame's
// number; what came between frames k-1 and k: k - 0.5), `m` among its neighbours.
const rows = [];
{ let prev = -1;
  D.frames.forEach((f) => {
    if (f[0] > prev + 1) rows.push({t: f[1], p: f[0] - 0.75, m: -1, kind: "gap", n: f[0] - prev - 1});
    prev = f[0];
    rows.push({t: f[1], p: f[0], m: 0, kind: "frame", f: f});
  });
  if (D.frameCount > prev + 1) rows.push({t: D.endTime, p: D.frameCount - 0.75, m: -1, kind: "gap", n: D.frameCount - prev - 1});
  D.changes.forEach((c) => rows.push({t: c[0], p: c[3] - 0.5, m: c[4], kind: "var", c: c}));
  D.logs.forEach((l) => rows.push({t: l[0], p: l[7] - 0.5, m: l[8], kind: l[1], l: l}));
  D.steps.forEach((s, i) => {
    const at = {t: s[6], p: s[8] - 0.5, m: s[9], s: s, i: i};
    if (s[7]) rows.push(Object.assign({kind: "call"}, at));
    if (s[2] && !s[7]) rows.push(Object.assign({kind: s[10] ? "crash" : "fail"}, at));
    else if (s[2]) rows.push(Object.assign({kind: "fail"}, at, {m: s[9] + 0.5}));
  });
  rows.forEach((r, i) => r.o = i);
  rows.sort((a, b) => a.t - b.t || a.p - b.p || a.m - b.m || a.o - b.o);
}
function decoded(f) {
  if (f[8] < 0) return "";
  const m = D.messages[f[8]];
  let s = m[0] + ":";
  const not = [];
  f[9].forEach((v, k) => {
    if (v !== null) s += " " + m[1][k][0] + "=" + num(v) + (m[1][k][1] ? " " + m[1][k][1] : "");
    else if (!m[1][k][2]) not.push(m[1][k][0]);
  });
  if (not.length) s += " (" + not.join(", ") + ": not decoded, its field does not fit the host's signal reader)";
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
  if (r.kind === "call") return [["k", "call"], ["x", (r.s[0] ? "line " + r.s[0] + ": " : "") + r.s[1] + "  ->  " + (r.s[4] || "no result")]];
  if (r.kind === "fail" || r.kind === "crash") return [["k", r.kind === "crash" ? "END" : "FAIL"], ["x", (r.s[0] ? "line " + r.s[0] + ": " : "") + stepText(r.s) + "  ->  " + r.s[4]]];
  const l = r.l;
  return [["k", l[1]], ["x", (l[3] ? l[3] + ":" + l[5] + " " + l[4] + "() " : "") + "level " + l[2] + ": " + l[6]]];
}
const ROW = 20;
let view = rows;
const enabled = () => { const on = {}; document.querySelectorAll("input[data-kind]").forEach((c) => on[c.dataset.kind] = c.checked); return on; };
function refilter() {
  const on = enabled(), f = $("row-filter").value.toLowerCase();
  view = rows.filter((r) => (r.kind === "gap" || r.kind === "fail" || r.kind === "crash" ? true : on[r.kind]) &&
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
// The timeline at a step's end: its failure row (or its last row) near the top.
function scrollToStep(i, intoView) {
  let k = view.findIndex((r) => r.s && r.i === i);
  if (k < 0) {
    const t = D.steps[i][6];
    k = view.findIndex((r) => r.t >= t);
    if (k < 0) k = view.length - 1;
  }
  $("timeline").scrollTop = Math.max(0, k - 4) * ROW;
  draw();
  if (intoView) $("timeline").scrollIntoView({block: "nearest"});
}
// A step in view in the steps box, marked, and the timeline at its moment.
function showStep(i, intoView = true) {
  document.querySelectorAll(".step.current").forEach((e) => e.classList.remove("current"));
  const row = $("step-" + i);
  if (row) {
    row.classList.add("current");
    $("steps").scrollTop = row.offsetTop - $("steps").offsetTop - 40;
  }
  scrollToStep(i, intoView);
}
$("timeline").onscroll = draw;
$("row-filter").oninput = refilter;
document.querySelectorAll("input[data-kind]").forEach((c) => c.onchange = refilter);
refilter();
{ const k = D.kept;
  let text = "This page keeps " + D.framesKept + " of the run's " + D.frameCount + " frames";
  if (D.framesKept < D.frameCount) text += " (the first and the last " + k.endFrames + ", and " + k.aroundFailure +
    " before and after each failed step, for the first " + k.failuresWithFrames + " failures; host-simulator run --trace FILE writes every frame)";
  text += ". The plots show every frame of the run: each series keeps every sample up to " + k.buckets +
    " stretches of time, and past that the first, lowest, highest and last sample of each.";
  if (k.logsLeft) text += " " + k.logsLeft + " log lines were left out (each log keeps its first and its newest lines).";
  if (k.changesLeft) text += " " + k.changesLeft + " variable changes were left out (the first and the newest are kept).";
  $("kept").textContent = text;
}
// A failed run opens at its first failure: in the steps box and in the timeline.
if (failures.length) showStep(failures[0], false);
