#!/usr/bin/python3
"""Runs `host-simulator validate` with --json and --junit and checks that the
two reports parse, agree with each other, with the printed last line and with
the exit status.

Usage: report_formats.py NAME COMMAND...   (NAME prefixes the report files)
"""
import json
import subprocess
import sys
import xml.etree.ElementTree as ElementTree


def main():
    name, command = sys.argv[1], sys.argv[2:]
    json_file, junit_file = f"{name}.json", f"{name}.xml"
    run = subprocess.run(command + ["--seed", "11", "--json", json_file, "--junit", junit_file],
                         capture_output=True, text=True)
    problems = []
    with open(json_file, encoding="utf-8") as f:
        report = json.load(f)
    statuses = [c["status"] for c in report["checks"]]
    passed = sum(s in ("passed", "warning") for s in statuses)
    failed = sum(s in ("failed", "crashed") for s in statuses)
    if (report["passed"], report["failed"]) != (passed, failed):
        problems.append(f"JSON counts {report['passed']}/{report['failed']} disagree with its checks")
    if report["seed"] != 11:
        problems.append(f"JSON seed {report['seed']}")
    last = run.stdout.strip().splitlines()[-1]
    if last != f"{passed} passed, {failed} failed":
        problems.append(f"last line {last!r} disagrees with the JSON report")
    if (run.returncode == 0) != (failed == 0) or run.returncode not in (0, 1):
        problems.append(f"exit status {run.returncode} with {failed} failed")
    suite = ElementTree.parse(junit_file).getroot().find("testsuite")
    cases = suite.findall("testcase")
    junit = {
        "tests": len(cases),
        "failures": sum(c.find("failure") is not None for c in cases),
        "errors": sum(c.find("error") is not None for c in cases),
        "skipped": sum(c.find("skipped") is not None for c in cases),
    }
    expected = {"tests": len(statuses), "failures": statuses.count("failed"),
                "errors": statuses.count("crashed"), "skipped": statuses.count("skipped")}
    if junit != expected or any(int(suite.get(k)) != v for k, v in expected.items()):
        problems.append(f"JUnit {junit} / {dict(suite.attrib)} disagree with JSON {expected}")
    seed = suite.find("properties/property[@name='seed']")
    if seed is None or seed.get("value") != "11":
        problems.append("JUnit report without the seed")
    for p in problems:
        print(p)
    print(f"{name}: {len(statuses)} checks, {passed} passed, {failed} failed; "
          f"{len(problems)} problems with the reports")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
