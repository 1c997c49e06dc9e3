"""The fleet as JUnit XML for CI: one test case per recording."""

import re
import xml.etree.ElementTree as ET

_NOT_XML = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]")


def _clean(text):
    """What a plug-in printed may hold characters XML cannot carry."""
    return _NOT_XML.sub("\ufffd", text)


def _text(summary):
    lines = [summary["detail"]] if summary["detail"] else []
    lines += summary["failed_steps"][1:]
    lines += [f"host problem: {p}" for p in summary["host_problems"]]
    if summary.get("difference"):
        lines.append("differs from the old build: " + summary["difference"])
        for label, diff in (("frames", summary.get("frame_difference")),
                            ("changes", summary.get("change_difference"))):
            if diff:
                lines.append(f"new build's {label}:")
                lines += ["  " + line for line in diff["new_context"]]
                lines.append(f"old build's {label}:")
                lines += ["  " + line for line in diff["old_context"]]
    return "\n".join(lines)


def write(path, suite_name, summaries):
    failures = sum(1 for s in summaries if s["status"] in ("failed", "host problems")
                   or (s["status"] == "passed" and not s.get("same", True)))
    errors = sum(1 for s in summaries if s["status"] in ("faulted", "unreadable", "error"))
    suite = ET.Element("testsuite", name=suite_name, tests=str(len(summaries)),
                       failures=str(failures), errors=str(errors),
                       time=f"{sum(s['seconds'] for s in summaries):.3f}")
    for s in summaries:
        case = ET.SubElement(suite, "testcase", classname=suite_name, name=_clean(s["name"]),
                             time=f"{s['seconds']:.3f}")
        if s["status"] in ("faulted", "unreadable", "error"):
            element = ET.SubElement(case, "error", type=s["status"], message=_clean(s["detail"]))
            element.text = _clean(_text(s))
        elif s["status"] != "passed" or not s.get("same", True):
            kind = s["status"] if s["status"] != "passed" else "differs"
            message = s["detail"] or s.get("difference", "")
            element = ET.SubElement(case, "failure", type=kind, message=_clean(message))
            element.text = _clean(_text(s))
    ET.ElementTree(suite).write(path, encoding="utf-8", xml_declaration=True)
