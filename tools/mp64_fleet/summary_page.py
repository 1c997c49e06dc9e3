"""The fleet's summary page: one table row per recording (recording, status,
frames, first difference), sorted by a click on a column's head, each row
linking to the recording's own page when there is one. One file, no
resources from elsewhere."""

import html

_STYLE = """
body { font: 14px sans-serif; margin: 1.5em; }
h1 { font-size: 1.3em; }
table { border-collapse: collapse; width: 100%; }
th, td { border: 1px solid #ccc; padding: 4px 8px; text-align: left; vertical-align: top; }
th { background: #eee; cursor: pointer; user-select: none; }
th.up::after { content: " \\25B2"; } th.down::after { content: " \\25BC"; }
td.n { white-space: nowrap; text-align: right; font-variant-numeric: tabular-nums; }
tr.passed td.s { color: #176c1f; } tr.bad td.s { color: #b00020; font-weight: bold; }
pre { margin: 4px 0 0; font-size: 12px; white-space: pre-wrap; }
"""

# Sorts the rows by the clicked column: numbers as numbers, a second click reverses.
_SCRIPT = """
document.querySelectorAll("th").forEach((th, column) => th.addEventListener("click", () => {
  const body = th.closest("table").tBodies[0];
  const up = !th.classList.contains("up");
  th.parentNode.querySelectorAll("th").forEach(h => h.classList.remove("up", "down"));
  th.classList.add(up ? "up" : "down");
  const key = row => row.cells[column].dataset.key ?? row.cells[column].textContent;
  const rows = [...body.rows].sort((a, b) => {
    const x = key(a), y = key(b), nx = parseFloat(x), ny = parseFloat(y);
    const order = !isNaN(nx) && !isNaN(ny) ? nx - ny : x.localeCompare(y);
    return up ? order : -order;
  });
  rows.forEach(row => body.appendChild(row));
}));
"""


def _difference_cell(summary):
    if "same" not in summary or summary["status"] in ("unreadable", "error"):
        return '<td data-key="">&ndash;</td>'
    if summary["same"]:
        return '<td data-key="">same</td>'
    parts = []
    for label, diff in (("frame", summary.get("frame_difference")),
                        ("change", summary.get("change_difference"))):
        if not diff:
            continue
        context = "\n".join(
            ["new build:"] + ["  " + line for line in diff["new_context"]] +
            ["old build:"] + ["  " + line for line in diff["old_context"]])
        side = {"new": diff["new"] or "(none)", "old": diff["old"] or "(none)"}
        parts.append(f"{label} {diff['position']}: new <code>{html.escape(side['new'])}</code>, "
                     f"old <code>{html.escape(side['old'])}</code>"
                     f"<pre>{html.escape(context)}</pre>")
    first = (summary.get("frame_difference") or summary.get("change_difference"))["position"]
    return f'<td data-key="{first}">{"".join(parts)}</td>'


def write(path, title, summaries, pages):
    """pages: a recording's index to its page's address relative to the summary."""
    counts = {}
    for s in summaries:
        key = s["status"] if s.get("same", True) or s["status"] != "passed" else "differs"
        counts[key] = counts.get(key, 0) + 1
    rows = []
    for s in sorted(summaries, key=lambda s: s["index"]):
        good = s["status"] == "passed" and s.get("same", True)
        name = html.escape(s["name"])
        if s["index"] in pages:
            name = f'<a href="{html.escape(pages[s["index"]])}">{name}</a>'
        sent = f' ({s["frames_sent"]} sent)' if s["frames_sent"] is not None else ""
        shown = "differs" if s["status"] == "passed" and not good else s["status"]
        status = html.escape(shown)
        if s["detail"]:
            status += f'<pre>{html.escape(s["detail"])}</pre>'
        rows.append(
            f'<tr class="{"passed" if good else "bad"}"><td>{name}</td>'
            f'<td class="s" data-key="{html.escape(shown)}">{status}</td>'
            f'<td class="n" data-key="{s["frames"]}">{s["frames"]}{sent}</td>'
            f'{_difference_cell(s)}</tr>')
    tally = ", ".join(f"{n} {status}" for status, n in sorted(counts.items()))
    document = (
        f'<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">'
        f"<title>{html.escape(title)}</title><style>{_STYLE}</style></head><body>\n"
        f"<h1>{html.escape(title)}</h1>\n<p>{len(summaries)} recordings: {tally}</p>\n"
        f"<table><thead><tr><th>recording</th><th>status</th><th>frames</th>"
        f"<th>first difference</th></tr></thead><tbody>\n" + "\n".join(rows) +
        f"\n</tbody></table>\n<script>{_SCRIPT}</script></body></html>\n")
    with open(path, "w", encoding="utf-8") as f:
        f.write(document)
