"""mp64-fleet: every recording of a fleet through a plug-in, one Dask task per
recording, on every core or on a cluster; with --against, each recording also
through the old build, and the first difference named.

    mp64-fleet PLUGIN RECORDING_OR_FOLDER... [--scenario S] [--against OLD_PLUGIN]
               [--scheduler ADDRESS] [--workers N] [--junit F.xml] [--report F.html]
               [--pages] [--host-simulator PROGRAM]

Each task runs `host-simulator run PLUGIN --replay RECORDING` (and the
scenario's steps after it). A recording is passed, failed (an expectation of
the scenario), faulted (the ability and its fault), host problems, or
unreadable; with --against, its transmitted frames (identifier, kind, DLC,
data, virtual time) and its system variables' changes are compared with the
old build's. Exit status 0 when all passed and nothing differs, 1 otherwise,
2 for a mistake in the command (or a scheduler out of reach).
"""
import argparse
import os
import sys

from . import builds, fleet, junit, recordings, summary_page
from .recordings import Mistake


def arguments(argv):
    parser = argparse.ArgumentParser(prog="mp64-fleet", description=__doc__.split("\n\n")[0])
    parser.add_argument("plugin", metavar="PLUGIN", help="the plug-in file (.mp64), its new build")
    parser.add_argument("recordings", metavar="RECORDING_OR_FOLDER", nargs="+",
                        help="recordings (any format the host simulator replays, told by "
                             "content), or folders of them")
    parser.add_argument("--scenario", metavar="S",
                        help="steps run after each recording's replay starts (expectations)")
    parser.add_argument("--against", metavar="OLD_PLUGIN",
                        help="the last build: each recording's frames and variables compared")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="an existing cluster's scheduler (tcp://host:8786); default: a "
                             "local cluster")
    parser.add_argument("--workers", metavar="N", type=int, default=os.cpu_count() or 1,
                        help="worker processes of the local cluster (default: one per core)")
    parser.add_argument("--junit", metavar="F.xml", help="writes one JUnit test case a recording")
    parser.add_argument("--report", metavar="F.html", help="writes the sortable summary page")
    parser.add_argument("--pages", action="store_true",
                        help="each recording's own report page too, linked from --report's")
    parser.add_argument("--host-simulator", metavar="PROGRAM",
                        help="the host simulator to send to the workers (default: the SDK's, "
                             "host-simulator.exe under Wine for a Windows plug-in)")
    options = parser.parse_args(argv)
    if options.workers < 1:
        parser.error("--workers must be 1 or more")
    if options.pages and not options.report:
        parser.error("--pages needs --report")
    if options.scheduler and "--workers" in " ".join(argv or []):
        parser.error("--workers is for the local cluster; a scheduler's cluster has its own")
    return options


def _line(summary):
    status = summary["status"]
    if status == "passed" and not summary.get("same", True):
        status = "differs"
    text = f"{status.upper():13} {summary['name']}"
    if summary["detail"]:
        text += f": {summary['detail']}"
    if summary.get("difference"):
        text += f"\n{'':14}differs from the old build: {summary['difference']}"
    return text


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    options = arguments(argv)
    try:
        found = recordings.collect(options.recordings)
        new_programs = builds.load(options.plugin, options.host_simulator)
        old_programs = None
        if options.against:
            old_programs = builds.load(options.against, options.host_simulator)
        scenario_text = None
        if options.scenario:
            try:
                with open(options.scenario, "r", encoding="utf-8") as f:
                    scenario_text = f.read()
            except OSError as error:
                raise Mistake(f"cannot read the scenario {options.scenario}: "
                              f"{error.strerror}") from error
        client = fleet.connect(options.scheduler, options.workers)
    except Mistake as mistake:
        print(f"mp64-fleet: {mistake}", file=sys.stderr)
        return 2

    pages_folder = None
    if options.pages:
        stem = os.path.splitext(options.report)[0]
        pages_folder = stem + "-pages"
    summaries, pages = [], {}
    progress = fleet.Progress(len(found))

    def on_result(summary):
        if pages_folder:
            page = fleet.write_page(summary, pages_folder)
            if page:
                pages[summary["index"]] = os.path.basename(pages_folder) + "/" + page
        summary.pop("page", None)
        summaries.append(summary)
        ok = fleet.passed(summary)
        if not ok:
            progress.clear()
            print(_line(summary), flush=True)
        progress.advance(ok)

    try:
        fleet.run(client, found, new_programs, old_programs, scenario_text, options.pages,
                  on_result)
    except KeyboardInterrupt:
        progress.end()
        print("mp64-fleet: interrupted", file=sys.stderr)
        return 1
    except Mistake as mistake:  # a build unreadable when it was to be sent
        progress.end()
        print(f"mp64-fleet: {mistake}", file=sys.stderr)
        return 2
    finally:
        cluster = client.cluster
        client.close()
        if cluster is not None:
            cluster.close()
    progress.end()

    summaries.sort(key=lambda s: s["index"])
    title = f"mp64-fleet: {os.path.basename(options.plugin)}"
    if options.against:
        title += f" against {os.path.basename(options.against)}"
    if options.junit:
        junit.write(options.junit, "mp64-fleet", summaries)
    if options.report:
        summary_page.write(options.report, title, summaries, pages)
    good = sum(1 for s in summaries if fleet.passed(s))
    differ = sum(1 for s in summaries if not s.get("same", True))
    text = f"{len(summaries)} recordings: {good} passed, {len(summaries) - good} not passed"
    if options.against:
        text += f", {differ} differ from the old build"
    print(text)
    return 0 if good == len(summaries) else 1
