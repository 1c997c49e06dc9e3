"""Reading the database through canmatrix, one reason per problem it reports,
and checking each message against what the host's 8-byte frame and integer
signal descriptor can carry; the frame bits each signal's field covers."""
import ast
import contextlib
import io
import logging
import math
import os
import re


class Refused(Exception):
    """A message the header cannot describe faithfully."""


class Unreadable(Exception):
    """A database canmatrix does not read cleanly: one reason per problem."""

    def __init__(self, *reasons):
        super().__init__("; ".join(reasons))
        self.reasons = list(reasons)


class Reports(logging.Handler, io.TextIOBase):
    """What canmatrix says while it reads, logged or printed, in order, one
    entry per record or printed line, instead of on the terminal."""

    def __init__(self):
        logging.Handler.__init__(self, logging.WARNING)
        io.TextIOBase.__init__(self)
        self.entries, self.pending = [], ""

    def emit(self, record):
        self.entries.append(record.getMessage())

    def write(self, text):
        lines = (self.pending + text).split("\n")
        self.pending = lines.pop()
        self.entries.extend(lines)
        return len(text)


LINE_NUMBER = re.compile(r"\bline(?: no)?:? *(\d+)", re.IGNORECASE)


def quoted_line(text):
    """canmatrix prints a line it could not read as the repr of its bytes."""
    text = text.strip()
    if text[:2] in ("b'", 'b"'):
        try:
            text = ast.literal_eval(text).decode("latin-1")
        except (ValueError, SyntaxError):
            pass
    return text.strip()


def problems(entries):
    """One reason per problem: an entry with a line number starts one, and
    the entry right after it, when it has no number, is that line's text."""
    found = []  # [line number or None, what canmatrix said, the line's text or None]
    for entry in (e.strip() for e in entries if e.strip()):
        number = LINE_NUMBER.search(entry)
        if number:
            found.append([int(number.group(1)), entry, None])
        elif found and found[-1][0] is not None and found[-1][2] is None:
            found[-1][2] = quoted_line(entry)
        else:
            found.append([None, entry, None])
    reasons = []
    for number, said, line in found:
        if number is None:
            reasons.append(f"canmatrix: {said}")
        else:
            reasons.append(f"line {number}: canmatrix: {said}" if line is None
                           else f"line {number} does not parse: {line}")
    return reasons


def text_encoding(path, forced):
    """The encoding the database's text is read in: the forced one, which
    must decode it, or the first of UTF-8, Windows-1252, Latin-1 that does."""
    with open(path, "rb") as database:
        data = database.read()
    for encoding in [forced] if forced else ["utf-8", "cp1252", "latin-1"]:
        try:
            data.decode(encoding)
            return encoding
        except UnicodeDecodeError as error:
            failure = error
    line = data.count(b"\n", 0, failure.start) + 1
    raise Unreadable(f"it is not {forced} text: line {line} holds byte 0x{data[failure.start]:02X}")


def load_database(path, forced_encoding=None):
    """The database's frames; Unreadable with one reason per problem."""
    reports = Reports()
    canmatrix_log = logging.getLogger("canmatrix")
    canmatrix_log.addHandler(reports)
    canmatrix_log.propagate = False  # nothing reaches the terminal through the root logger
    import canmatrix.formats  # pylint: disable=import-outside-toplevel

    reports.entries.clear()  # formats canmatrix cannot offer here: not about this file
    if os.path.isdir(path):
        raise Unreadable("it is a folder, not a database")
    if not os.path.isfile(path):
        raise Unreadable("no such file")
    encoding = text_encoding(path, forced_encoding)
    options = {"dbcImportEncoding": encoding, "dbcImportCommentEncoding": encoding,
               "symImportEncoding": encoding}
    try:
        with contextlib.redirect_stdout(reports):  # the DBC parser prints the lines it fails on
            matrices = canmatrix.formats.loadp(path, **options)
    except Exception as error:  # canmatrix raises whatever its parsers raise
        raise Unreadable(f"{type(error).__name__}: {error}") from error
    reports.write("\n")
    reasons = problems(reports.entries)
    if reasons:
        raise Unreadable(*reasons)
    if not matrices:
        raise Unreadable("canmatrix read no network from it (unknown format or empty)")
    frames = []
    for matrix in matrices.values():
        frames.extend(matrix.frames)
    if not frames:
        raise Unreadable("the database holds no messages")
    return frames


def start_bit(signal):
    """Intel: the frame bit of the least significant bit. Motorola: the frame
    bit of the most significant bit (frame bit n is bit n % 8 of byte n / 8),
    as the database's own start bit counts and our signal setter reads it."""
    if signal.is_little_endian:
        return int(signal.start_bit)
    return int(signal.get_startbit(bit_numbering=1))


def field_bits(signal):
    """The frame bits the field covers, to check that it lies in 8 bytes."""
    size = int(signal.size)
    start = start_bit(signal)
    if signal.is_little_endian:
        return [start + k for k in range(size)]
    bits, bit = [], start
    for _ in range(size):
        bits.append(bit)
        bit = bit - 1 if bit % 8 != 0 else bit + 15
    return bits


def field_pieces(signal):
    """The field as (data byte, its lowest bit, width, position in the raw
    value) pieces, one per byte it touches: in both orders the bits of one
    byte are neighbours in the raw value too."""
    bits = field_bits(signal)
    positions = range(len(bits)) if signal.is_little_endian else reversed(range(len(bits)))
    by_byte = {}
    for bit, position in zip(bits, positions):
        by_byte.setdefault(bit // 8, []).append((bit % 8, position))
    pieces = []
    for byte, entries in by_byte.items():
        low, lowest = min(entries)  # the byte's lowest bit holds its lowest raw bit
        pieces.append((byte, low, len(entries), lowest))
    return sorted(pieces, key=lambda piece: piece[3])


MAX_SIGNED_SETTER_BITS = 53  # framework::kMaxSignedSetterLength: exact in a double


def long_field_parts(signal):
    """A signed field over 53 bits as (start bit, length) of its high part and
    of its low 32 bits, each a field of the same order."""
    size, start = int(signal.size), start_bit(signal)
    if signal.is_little_endian:
        return (start + 32, size - 32), (start, 32)
    return (start, size - 32), (field_bits(signal)[size - 32], 32)  # Motorola: from the top


def no_setter_reason(signal):
    """Why the signal cannot have a setter, or None when it can."""
    if float(signal.factor) == 0.0:
        return "factor 0 gives every raw value the same physical value"
    return None


def unplaced_holder(frame):
    """Databases keep signals that belong to no message in a message of zero
    data bytes; it is not a message any frame carries."""
    return int(frame.size) == 0 and len(frame.signals) > 0


def check(frame, explicit_setter):
    """Refused: what the host's 8-byte frame and integer descriptor cannot carry."""
    name = frame.name
    if int(frame.size) > 8:
        raise Refused(f"message {name}: a {frame.size}-byte payload; "
                      "the host's frame record carries 8 data bytes")
    for signal in frame.signals:
        if int(signal.size) < 1:
            raise Refused(f"message {name}: signal {signal.name} has length {signal.size}; "
                          "a field holds at least one bit")
        if int(signal.size) > 64:
            raise Refused(f"message {name}: signal {signal.name} is {signal.size} bits long; "
                          "a raw value holds at most 64")
        if signal.is_float:
            raise Refused(f"message {name}: signal {signal.name} is floating-point; "
                          "the host's descriptor holds integer fields")
        for what in ("factor", "offset"):
            if not math.isfinite(float(getattr(signal, what))):
                raise Refused(f"message {name}: signal {signal.name} has {what} "
                              f"{getattr(signal, what)}")
        reason = no_setter_reason(signal)
        if reason and explicit_setter(signal):
            raise Refused(f"message {name}: --setter {signal.name}: {reason}")
        limit = 8 * int(frame.size)
        if any(b < 0 or b >= limit for b in field_bits(signal)):
            raise Refused(f"message {name}: signal {signal.name} reaches past the message's "
                          f"{frame.size} data bytes")
