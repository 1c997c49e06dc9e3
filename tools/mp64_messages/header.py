"""The header's text: per message its descriptors, template and wrapper, then
the table of every signal; written all or nothing."""
import contextlib
import os
import re

from .database import (MAX_SIGNED_SETTER_BITS, Unreadable, field_pieces, long_field_parts,
                       no_setter_reason, start_bit)


def number(value):
    """A double literal that reads back as the same double."""
    text = repr(float(value))
    return text if any(c in text for c in ".e") else text + ".0"


def comment_text(text):
    """Database text inside a // comment: no control characters (a line
    break would end the comment early)."""
    return re.sub(r"[\x00-\x1f\x7f]", " ", str(text))


def c_string(text):
    """A C++ string literal of the text's UTF-8 bytes; octal escapes for
    anything but plain characters (? too: no trigraph warnings)."""
    out = []
    for byte in str(text).encode("utf-8"):
        char = chr(byte)
        out.append(char if 0x20 <= byte < 0x7F and char not in '"\\?' else f"\\{byte:03o}")
    return '"' + "".join(out) + '"'


def values_text(ranges):
    return " or ".join(str(low) if low == high else f"{low}..{high}" for low, high in ranges)


def signal_comment(plan, signal):
    order = "Intel" if signal.is_little_endian else "Motorola"
    kind = ", signed" if signal.is_signed else ""
    unit = f', unit "{signal.unit}"' if signal.unit else ""
    word = plan.words[id(signal)]
    called = "" if word == signal.name else f" (set_{word}, get_{word})"
    lines = [f"// {signal.name}{called}: {order}{kind}, start bit {start_bit(signal)}, "
             f"{signal.size} bit{'s' if int(signal.size) != 1 else ''}, factor {number(signal.factor)}, "
             f"offset {number(signal.offset)}, range [{signal.min}|{signal.max}]{unit}."]
    muxer, ranges = plan.multiplexer(signal)
    roles = []
    if signal.is_multiplexer:
        roles.append("a multiplexer")
    if ranges:
        of = f"{muxer.name} (set_{plan.words[id(muxer)]})" if muxer else "the multiplexer"
        roles.append(f"present when {of} is {values_text(ranges)}, which the author sets")
    if roles:
        lines.append(f"//   {'; '.join(roles)}.")
    if signal.is_signed and plan.setter[id(signal)]:
        half = 1 << (int(signal.size) - 1)
        through = (f"through {plan.descriptor(signal)} (factor 1, offset 0)"
                   if int(signal.size) <= MAX_SIGNED_SETTER_BITS else
                   "in two host calls, its high part and its low 32 bits (factor 1, offset 0)")
        lines.append(f"//   set_{word} writes the raw field: (value - offset) / factor rounded "
                     f"half away from zero, held to {-half}..{half - 1}, in two's complement "
                     f"{through}; NaN writes nothing.")
    elif not plan.setter[id(signal)] and no_setter_reason(signal):
        lines.append(f"//   no setter: {no_setter_reason(signal)}.")
    return [comment_text(line) for line in lines]


def emit_descriptor(plan, signal, out):
    """Unsigned: the database's field as the host scales it. Signed: its raw
    field (factor 1, offset 0), which the setter fills in two's complement."""
    factor, offset = (signal.factor, signal.offset) if not signal.is_signed else (1, 0)
    out.append(f"constexpr TMPSignalLayout {plan.descriptor(signal)} = "
               f"{{0, {1 if signal.is_little_endian else 0}, {start_bit(signal)}, "
               f"{int(signal.size)}, {number(factor)}, {number(offset)}}};")


def emit_setter(plan, signal, out):
    word = plan.words[id(signal)]
    out.append(f"  void set_{word}(double value) {{")
    if signal.is_signed and int(signal.size) > MAX_SIGNED_SETTER_BITS:
        intel = 1 if signal.is_little_endian else 0
        (high, high_length), (low, low_length) = long_field_parts(signal)
        out.append("    // Its high part and its low 32 bits: each raw value exact in a double.")
        out.append(f"    static constexpr TMPSignalLayout kHigh = {{0, {intel}, {high}, {high_length}, "
                   "1.0, 0.0};")
        out.append(f"    static constexpr TMPSignalLayout kLow = {{0, {intel}, {low}, {low_length}, "
                   "1.0, 0.0};")
        out.append(f"    framework::set_long_signed_can_signal(kHigh, kLow, {number(signal.factor)}, "
                   f"{number(signal.offset)}, frame.data, value);")
    elif signal.is_signed:
        out.append(f"    framework::set_signed_can_signal(::{plan.descriptor(signal)}, "
                   f"{number(signal.factor)}, {number(signal.offset)}, frame.data, value);")
    else:
        out.append(f"    framework::set_can_signal(::{plan.descriptor(signal)}, frame.data, value);")
    out.append("  }")


def emit_getter(plan, signal, out):
    """Decodes the field from the wrapper's own bytes: no host needed."""
    terms = []
    for byte, low, width, position in field_pieces(signal):
        term = f"std::uint64_t{{frame.data[{byte}]}}"
        if low:
            term = f"({term} >> {low}U)"
        if low + width < 8:
            term = f"({term} & 0x{(1 << width) - 1:X}U)"
        if position:
            term = f"({term} << {position}U)"
        terms.append(term)
    size = int(signal.size)
    out.append(f"  [[nodiscard]] double get_{plan.words[id(signal)]}() const {{")
    out.append("    const std::uint64_t raw = " + " |\n                              ".join(terms) + ";")
    value = "raw"
    if signal.is_signed:
        if size == 64:
            out.append("    const auto value = static_cast<std::int64_t>(raw);  // two's complement")
        else:
            sign = f"0x{1 << (size - 1):X}"
            out.append(f"    // two's complement over {size} bit{'s' if size > 1 else ''}")
            out.append(f"    const auto value = static_cast<std::int64_t>(raw ^ {sign}U) - "
                       f"std::int64_t{{{sign}}};")
        value = "value"
    expression = f"static_cast<double>({value})"
    factor, offset = float(signal.factor), float(signal.offset)
    if factor != 1.0:
        expression += f" * {number(factor)}"
    if offset != 0.0:
        expression += f" {'-' if offset < 0 else '+'} {number(abs(offset))}"
    out.append(f"    return {expression};")
    out.append("  }")


def emit_message(plan, channel, getters, out):
    frame, wrapper = plan.frame, plan.wrapper
    extended = bool(frame.arbitration_id.extended)
    ident = int(frame.arbitration_id.id)
    dlc = int(frame.size)
    kind = "extended" if extended else "standard"
    called = "" if plan.word == frame.name else f" (_{wrapper})"
    out.append(comment_text(f"// {frame.name}{called}: identifier 0x{ident:X} ({kind}), DLC {dlc}."))
    for signal in frame.signals:
        out.extend(signal_comment(plan, signal))
        emit_descriptor(plan, signal, out)
    flags = "_TCAN::kExtendedBit" if extended else "0"
    out.append(f"constexpr _TCAN k{wrapper}_template = "
               f"{{{channel - 1}, {flags}, {dlc}, 0, 0x{ident:X}, 0, {{0, 0, 0, 0, 0, 0, 0, 0}}}};")
    out.append("")
    out.append("#pragma pack(push, 1)")
    out.append(f"struct _{wrapper} {{")
    out.append("  _TCAN frame;")
    out.append("")
    out.append("  // A new wrapper holding the template; reads nothing of this one.")
    out.append(f"  [[nodiscard]] _{wrapper} create() const {{ return _{wrapper}{{::k{wrapper}_template}}; }}")
    out.append("  void init() { *this = create(); }")
    for signal in frame.signals:
        if plan.setter[id(signal)]:
            emit_setter(plan, signal, out)
    if getters:
        for signal in frame.signals:
            emit_getter(plan, signal, out)
    out.append("};")
    out.append("#pragma pack(pop)")
    out.append(f'static_assert(sizeof(_{wrapper}) == 24, "_{wrapper} is one 24-byte frame");')
    out.append(f'static_assert(alignof(_{wrapper}) == 1, "_{wrapper} is packed");')
    out.append("")


def table_entry(plan, signal, getters):
    wrapper, word = plan.wrapper, plan.words[id(signal)]
    lines = [f"    {{{c_string(plan.frame.name)}, {c_string(signal.name)}, "
             f"&::{plan.descriptor(signal)}, {'true' if signal.is_signed else 'false'}, "
             f"{number(signal.factor)}, {number(signal.offset)},"]
    chain = plan.selection(signal)
    if chain:
        lines.append("     [](_TCAN& f) {")
        lines.append(f"       ::_{wrapper} m{{f}};")
        for muxer, raw in chain:
            physical = raw * float(muxer.factor) + float(muxer.offset)
            lines.append(f"       m.set_{plan.words[id(muxer)]}({number(physical)});")
        lines.append("       f = m.frame;")
        lines.append("     },")
    else:
        lines.append("     nullptr,")
    if plan.setter[id(signal)]:
        lines.append("     [](_TCAN& f, double v) {")
        lines.append(f"       ::_{wrapper} m{{f}};")
        lines.append(f"       m.set_{word}(v);")
        lines.append("       f = m.frame;")
        lines.append("     },")
    else:
        lines.append("     nullptr,")
    if getters:
        lines.append(f"     [](const _TCAN& f) {{ return ::_{wrapper}{{f}}.get_{word}(); }}}},")
    else:
        lines.append("     nullptr},")
    return lines


def emit_table(plans, getters, namespace, out):
    out.append("// Every signal of this header, with its setter and getter on a whole frame,")
    out.append("// for code that goes through them all (tests, tools).")
    out.append(f"namespace {namespace} {{")
    out.append("struct Signal {")
    out.append("  const char* message;  // as the database names them")
    out.append("  const char* name;")
    out.append("  const TMPSignalLayout* layout;  // the descriptor: of a signed signal, its raw field")
    out.append("  bool is_signed;")
    out.append("  double factor;  // physical = raw * factor + offset")
    out.append("  double offset;")
    out.append("  void (*select)(_TCAN& frame);  // sets the multiplexers it needs; nullptr: none")
    out.append("  void (*set)(_TCAN& frame, double value);  // nullptr: no setter")
    out.append("  double (*get)(const _TCAN& frame);        // nullptr: no getter")
    out.append("};")
    out.append("inline constexpr Signal kSignals[] = {")
    for plan in plans:
        for signal in plan.frame.signals:
            out.extend(table_entry(plan, signal, getters))
    out.append("};")
    out.append(f"}}  // namespace {namespace}")


def header(plans, channel, database, namespace, getters):
    out = [
        comment_text(f"// Generated by mp64-messages from {os.path.basename(database)} "
                     f"(channel {channel}); do not edit, generate again."),
        "// Descriptors: value_type 0 (unsigned integer field), is_intel 1 for Intel order,",
        "// 0 for Motorola order. start_bit counts frame bits, bit n being bit n % 8 of data",
        "// byte n / 8: for Intel the field's least significant bit, for Motorola its most",
        "// significant bit, the next lower bits following down the byte, then from bit 7 of the",
        "// next byte. Setters write through com.set_can_signal_value and raise",
        "// framework::MissingHostEntry while the host has not handed its tables over; a signed",
        "// signal's setter works out the raw two's complement itself and hands the host its",
        "// raw field (factor 1, offset 0). Getters decode the wrapper's own data bytes",
        "// (raw * factor + offset, signed fields in two's complement) without the host.",
        "// Names: a database name that is not a C++ identifier has _ for each other character",
        "// (x before a leading digit); names that stand as they are come first, then in the",
        "// database's order a name whose C++ names are taken gets _2, _3, ...",
        f"// Templates: received data frames on channel {channel - 1} (the host counts from 0), zero data.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        '#include "framework/records.h"',
        '#include "framework/signal_layout.h"',
        '#include "framework/signal_setter.h"',
        "",
    ]
    for plan in plans:
        emit_message(plan, channel, getters, out)
    emit_table(plans, getters, namespace, out)
    return "\n".join(out) + "\n"


def write(path, text):
    """All or nothing: a half-written header never stands in the build."""
    part = path + ".part"
    try:
        with open(part, "w", encoding="utf-8", newline="\n") as out:
            out.write(text)
        os.replace(part, path)
    except OSError as error:
        with contextlib.suppress(OSError):
            os.remove(part)
        raise Unreadable(error.strerror or str(error)) from error
