"""mp64-messages: message wrappers and signal descriptors for a plug-in, from
the network's database (any format canmatrix reads: DBC, SYM, JSON, ...).

    mp64-messages DATABASE -o HEADER [--channel N] [--message NAME]...
                  [--setter SIGNAL]... [--no-setters] [--no-getters]
                  [--skip-unsupported] [--encoding NAME]
    mp64-messages DATABASE --json -o FILE [--encoding NAME]

Writes one header: per message a packed 24-byte wrapper _<Message>_<N>
holding one _TCAN, its constant template, create(), init(), a setter
set_<Signal>(double) per signal (only the --setter ones when given) and a
getter double get_<Signal>() const per signal that decodes the wrapper's own
bytes; per signal a constexpr TMPSignalLayout <Signal>_<Message>_<N> (of a
signed signal, its raw field: its setter works out the two's complement).
Multiplexed signals are all there, the multiplexer value in their comment.
A message the host's frame cannot carry (payload over 8 bytes,
floating-point signals) is refused with a one-line reason and exit status 1,
or left out with --skip-unsupported; the database's holder of unplaced
signals (0 data bytes) is left out with a line. Every problem canmatrix
reports while reading the database is one line with its line number, and
exit status 1. Nothing is written when anything is refused. A text database
(DBC, SYM) is read as UTF-8 when it is valid UTF-8, as Windows-1252 (or
Latin-1, which takes any byte) otherwise; --encoding forces one.
--json writes the database's messages and signals as JSON instead (every
message, as read; what host-simulator's --report --database reads).
"""
import argparse
import codecs
import os
import re
import sys

from .database import Refused, Unreadable, check, load_database, unplaced_holder
from .export import database_json
from .header import header, write
from .names import plan_messages


def arguments(argv):
    parser = argparse.ArgumentParser(prog="mp64-messages", description=__doc__.split("\n\n")[0])
    parser.add_argument("database")
    parser.add_argument("-o", "--output", required=True, help="the header to write")
    parser.add_argument("--channel", type=int, default=1, help="N in _<Message>_<N> (default 1)")
    parser.add_argument("--message", action="append", default=[], help="only these messages")
    setters = parser.add_mutually_exclusive_group()
    setters.add_argument("--setter", action="append", metavar="SIGNAL",
                         help="setters for these signals only (default: every signal)")
    setters.add_argument("--no-setters", action="store_true", help="no setters at all")
    parser.add_argument("--no-getters", action="store_true", help="no getters")
    parser.add_argument("--skip-unsupported", action="store_true",
                        help="leave out messages the host's frame cannot carry")
    parser.add_argument("--encoding", metavar="NAME",
                        help="of a DBC or SYM database (default: UTF-8 when the file is valid "
                        "UTF-8, Windows-1252 otherwise)")
    parser.add_argument("--json", action="store_true",
                        help="write the messages and signals as JSON instead of a header")
    # mp64_generate_messages runs it so: what it says names that function's keywords.
    parser.add_argument("--cmake", action="store_true", help=argparse.SUPPRESS)
    return parser.parse_args(argv)


def selected(frames, args):
    """The messages asked for, and which signals get setters: (wanted,
    named with --setter), or a reason why not."""
    if args.message:
        known = {f.name for f in frames}
        missing = [m for m in args.message if m not in known]
        if missing:
            raise Refused(f"{args.database} has no message {', '.join(missing)}")
        frames = [f for f in frames if f.name in args.message]
    if args.no_setters:
        return frames, (lambda signal: False), (lambda signal: False)
    if args.setter is None:
        return frames, (lambda signal: True), (lambda signal: False)
    known = {s.name for f in frames for s in f.signals}
    missing = [s for s in args.setter if s not in known]
    if missing:
        raise Refused(f"--setter {', '.join(missing)}: no such signal in the messages of "
                      f"{args.database}")
    chosen = set(args.setter)
    return frames, (lambda signal: signal.name in chosen), (lambda signal: signal.name in chosen)


# The options as mp64_generate_messages spells them, for --cmake.
CMAKE_KEYWORDS = {"--skip-unsupported": "SKIP_UNSUPPORTED", "--setter": "SETTERS",
                  "--encoding": "ENCODING", "--channel": "CHANNEL"}
_keywords = {}


def say(text):
    for option, keyword in _keywords.items():
        text = re.sub(re.escape(option) + r"\b", keyword, text)
    print(f"mp64-messages: {text}", file=sys.stderr)


def kept_messages(frames, explicit_setter, skip):
    """The messages the header carries; the others reported, refused ones
    as errors unless skip."""
    kept, refused = [], []
    for frame in frames:
        if unplaced_holder(frame):
            count = len(frame.signals)
            say(f"message {frame.name}: 0 data bytes holding {count} signal{'s' * (count > 1)}, "
                "the database's place for signals that belong to no message (left out)")
            continue
        try:
            check(frame, explicit_setter)
            kept.append(frame)
        except Refused as reason:
            refused.append(str(reason))
    for reason in refused:
        say(reason + (" (left out)" if skip else ""))
    if refused and not skip:
        raise Refused("nothing written; --skip-unsupported leaves such messages out")
    return kept


def main(argv=None):
    args = arguments(argv)
    _keywords.clear()
    if args.cmake:
        _keywords.update(CMAKE_KEYWORDS)
    if not 1 <= args.channel <= 256:
        say("--channel takes 1 to 256")
        return 2
    if args.encoding:
        try:
            args.encoding = codecs.lookup(args.encoding).name
        except LookupError:
            say(f"--encoding {args.encoding}: no such encoding")
            return 2
    try:
        frames = load_database(args.database, args.encoding)
    except Unreadable as error:
        for reason in error.reasons:
            say(f"cannot read {args.database}: {reason}")
        say("nothing written")
        return 1
    if args.json:
        return written(args.output, database_json(frames, args.database))
    try:
        frames, wants_setter, explicit_setter = selected(frames, args)
        kept = kept_messages(frames, explicit_setter, args.skip_unsupported)
    except Refused as reason:
        say(str(reason))
        return 1
    plans, renamed = plan_messages(kept, args.channel, wants_setter)
    for line in renamed:
        say(line)
    stem = re.sub(r"[^A-Za-z0-9_]", "_", os.path.splitext(os.path.basename(args.database))[0])
    return written(args.output,
                   header(plans, args.channel, args.database, f"mp64_{stem}", not args.no_getters))


def written(output, text):
    """0 once `text` is in `output`; 1 with a line when it cannot be written."""
    try:
        write(output, text)
    except Unreadable as error:
        say(f"cannot write {output}: {error}")
        return 1
    return 0

