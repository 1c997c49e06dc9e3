"""C++ names for the database's messages and signals, and each message's plan:
its names, which signals get setters, and how multiplexing selects them."""
import re

from .database import no_setter_reason


def cpp_word(name):
    """A database name as a C++ identifier: each character outside A-Z, a-z,
    0-9 and _ becomes _, and an x goes in front of a leading digit. Keywords
    need nothing: every generated name has a prefix or a suffix."""
    word = re.sub(r"[^A-Za-z0-9_]", "_", name)
    return word if re.match(r"[A-Za-z_]", word) else "x" + word


class Names:
    """C++ names. Names that are C++ identifiers as they stand come first, in
    the database's order, then the others made into one; the first holder of
    a name keeps it, and a later message or signal whose names are taken gets
    _2, _3, ... after its name, the first that is free, and is reported."""

    def __init__(self, channel):
        self.channel = channel
        self.taken = {}  # global C++ name -> what holds it
        self.renamed = []

    def _pick(self, base, clash, describe):
        word, n = base, 1
        while clash(word):
            taken = clash(word)
            n += 1
            word = f"{base}_{n}"
        if n > 1:
            self.renamed.append(f"{describe} is {word} in C++ ({taken})")
        return word

    def message(self, frame):
        def clash(word):
            for name in (f"_{word}_{self.channel}", f"k{word}_{self.channel}_template"):
                if name in self.taken:
                    return f"{name} names {self.taken[name]}"
            return None

        word = self._pick(cpp_word(frame.name), clash, f"message {frame.name}")
        self.taken[f"_{word}_{self.channel}"] = f"message {frame.name}"
        self.taken[f"k{word}_{self.channel}_template"] = f"message {frame.name}"
        return word

    def signal(self, wrapper, members, frame, signal):
        def clash(word):
            if word in members:
                return f"set_{word} names signal {members[word]} of the message"
            name = f"{word}_{wrapper}"
            return f"{name} names {self.taken[name]}" if name in self.taken else None

        word = self._pick(cpp_word(signal.name), clash, f"message {frame.name}: signal {signal.name}")
        members[word] = signal.name
        self.taken[f"{word}_{wrapper}"] = f"signal {signal.name} of message {frame.name}"
        return word


def as_they_stand_first(items, name_of):
    """Items whose names are C++ identifiers already, then the others."""
    valid, made = [], []
    for item in items:
        (valid if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name_of(item)) else made).append(item)
    return valid + made


class Plan:
    """One message as the header writes it: C++ names, setters, multiplexing."""

    def __init__(self, frame, word, channel, words, wants_setter):
        self.frame = frame
        self.word = word
        self.wrapper = f"{word}_{channel}"
        self.words = words
        self.setter = {id(s): wants_setter(s) and no_setter_reason(s) is None
                       for s in frame.signals}

    def descriptor(self, signal):
        return f"{self.words[id(signal)]}_{self.wrapper}"

    def multiplexer(self, signal):
        """(the signal's multiplexer, [(lowest, highest) value]) or (None, [])."""
        frame = self.frame
        if signal.muxer_for_signal:
            ranges = signal.mux_val_grp or [[signal.mux_val, signal.mux_val]]
            return frame.signal_by_name(signal.muxer_for_signal), [tuple(r) for r in ranges]
        value = signal.multiplex if isinstance(signal.multiplex, int) else signal.mux_val
        if value is None:
            return None, []
        # Without the database naming it: the frame's outermost multiplexer.
        muxers = [s for s in frame.signals
                  if s.is_multiplexer and s.mux_val is None and s is not signal]
        return (muxers[0] if muxers else None), [(value, value)]

    def selection(self, signal):
        """The (multiplexer, raw value) settings, outermost first, under which
        the signal is present; None when a multiplexer has no setter."""
        chain, seen = [], {signal.name}
        muxer, ranges = self.multiplexer(signal)
        while muxer is not None and ranges and muxer.name not in seen:
            if not self.setter[id(muxer)]:
                return None
            chain.insert(0, (muxer, int(ranges[0][0])))
            seen.add(muxer.name)
            muxer, ranges = self.multiplexer(muxer)
        return chain


def plan_messages(frames, channel, wants_setter):
    """The messages' plans with every C++ name given, and the renaming lines."""
    names = Names(channel)
    words = {}
    for frame in as_they_stand_first(frames, lambda f: f.name):
        words[id(frame)] = names.message(frame)
    members = {id(f): {} for f in frames}
    signal_words = {id(f): {} for f in frames}
    pairs = [(f, s) for f in frames for s in f.signals]
    for frame, signal in as_they_stand_first(pairs, lambda pair: pair[1].name):
        wrapper = f"{words[id(frame)]}_{channel}"
        signal_words[id(frame)][id(signal)] = names.signal(wrapper, members[id(frame)], frame,
                                                            signal)
    plans = [Plan(f, words[id(f)], channel, signal_words[id(f)], wants_setter) for f in frames]
    return plans, names.renamed
