"""The database's messages and signals as JSON, for readers that cannot read
the database's own format (host-simulator's report decodes frames with it):
per message its identifier and kind, name and size; per signal the field as
the host's descriptor places it (start bit as the signal setter reads it),
signedness, factor, offset, unit and multiplexing."""
import json
import os

from .database import start_bit
from .names import Plan

FORMAT = "mp64-database"


def number(value):
    """A whole number as an int, otherwise a float: 1 rather than 1.0."""
    value = float(value)
    return int(value) if value.is_integer() and abs(value) < 2 ** 53 else value


def signal_entry(plan, signal):
    muxer, ranges = plan.multiplexer(signal)
    entry = {
        "name": signal.name,
        "start_bit": start_bit(signal),
        "length": int(signal.size),
        "intel": bool(signal.is_little_endian),
        "signed": bool(signal.is_signed),
        "float": bool(signal.is_float),
        "factor": number(signal.factor),
        "offset": number(signal.offset),
        "unit": signal.unit or "",
        "multiplexer": bool(signal.is_multiplexer),
    }
    if muxer is not None:
        entry["multiplexed_by"] = muxer.name
        entry["mux_values"] = [[int(low), int(high)] for low, high in ranges]
    return entry


def database_json(frames, source):
    messages = []
    for frame in frames:
        plan = Plan(frame, "", 1, {}, lambda signal: False)
        messages.append({
            "id": int(frame.arbitration_id.id),
            "extended": bool(frame.arbitration_id.extended),
            "name": frame.name,
            "size": int(frame.size),
            "signals": [signal_entry(plan, s) for s in frame.signals],
        })
    document = {"format": FORMAT, "version": 1, "source": os.path.basename(source),
                "messages": messages}
    return json.dumps(document, ensure_ascii=False, indent=1) + "\n"
