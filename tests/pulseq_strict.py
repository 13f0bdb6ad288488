"""A strict reader of Pulseq text files, independent of the engine: every field is read as the
format types it, the way a C reader with %d for integers and %lf for floats reads it, and must
be exactly one such number. It refuses what such a reader would misread: "1e+06" in an integer
field (where %d takes 1 and stops at "e"), "100.0" where an integer is due, trailing text.

    records = read(path)      # raises StrictError naming the line

The records are plain Python values in the file's own units, for comparing two files."""

import re
from pathlib import Path

INTEGER = re.compile(r"[+-]?[0-9]+\Z")
FLOAT = re.compile(r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?\Z")


class StrictError(ValueError):
    pass


# Field types per section and version: "i" integer, "f" float, "c" one character.
LAYOUTS = {
    "BLOCKS": {2: "iiiiiii", 3: "iiiiiiii"},
    "RF": {2: "ifiiiff", 4: "ifiiiiff", 5: "ifiiififfffc"},
    "GRADIENTS": {2: "ifii", 4: "ifiii", 5: "ifffiii"},
    "TRAP": {2: "ifiiii"},
    "ADC": {2: "iififf", 5: "iififfffi"},
    "DELAYS": {2: "if"},
}


def layout(section, minor):
    table = LAYOUTS[section]
    return table[max(m for m in table if m <= minor)]


def field(word, kind, where):
    if kind == "i":
        if not INTEGER.match(word):
            raise StrictError(f"{where}: {word!r} is not an integer")
        return int(word)
    if kind == "f":
        if not FLOAT.match(word):
            raise StrictError(f"{where}: {word!r} is not a float")
        return float(word)
    if len(word) != 1:
        raise StrictError(f"{where}: {word!r} is not one character")
    return word


def fields(words, kinds, where):
    if len(words) != len(kinds):
        raise StrictError(f"{where}: {len(words)} fields, the layout has {len(kinds)}")
    return tuple(field(w, k, where) for w, k in zip(words, kinds))


def decompress(stored, count, minor):
    if minor >= 4 and len(stored) == count:
        return list(stored)
    out, i = [], 0
    while i < len(stored):
        if i + 1 < len(stored) and stored[i] == stored[i + 1]:
            repeats = stored[i + 2]
            if repeats != int(repeats) or repeats < 0:
                raise StrictError(f"a repetition count of {repeats}")
            out += [stored[i]] * (int(repeats) + 2)
            i += 3
        else:
            out.append(stored[i])
            i += 1
    if len(out) != count:
        raise StrictError(f"a shape decompresses to {len(out)} samples, not {count}")
    total, samples = 0.0, []
    for d in out:
        total += d
        samples.append(total)
    return samples


def read(path):
    """The records of the file: version, definitions (key -> value text), blocks (tuples),
    rf / gradients / trap / adc / delays (id -> fields after the id), shapes (id -> (stored,
    samples)), extension entries (id -> (type, ref, next)) and the objects of each extension
    kind (kinds: name -> {id -> fields after the id})."""
    lines = Path(path).read_text().split("\n")
    sections, section = {}, None
    for number, line in enumerate(lines, 1):
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        if words[0].startswith("["):
            section = words[0].strip("[]")
            sections.setdefault(section, [])
            continue
        sections[section].append((number, words))
    version = {}
    for number, words in sections["VERSION"]:
        version[words[0]] = field(words[1], "i", f"line {number}")
    minor = version["minor"]
    records = dict(version=(version["major"], minor, version.get("revision", 0)),
                   definitions={}, blocks=[], shapes={}, extensions={}, kinds={})
    for name in ("RF", "GRADIENTS", "TRAP", "ADC", "DELAYS"):
        records[name.lower()] = {}
        for number, words in sections.get(name, []):
            values = fields(words, layout(name, minor), f"[{name}] line {number}")
            records[name.lower()][values[0]] = values[1:]
    for number, words in sections.get("DEFINITIONS", []):
        records["definitions"][words[0]] = " ".join(words[1:])
    for number, words in sections.get("BLOCKS", []):
        records["blocks"].append(fields(words, layout("BLOCKS", minor), f"[BLOCKS] line {number}"))
    objects, kind = None, None
    for number, words in sections.get("EXTENSIONS", []):
        where = f"[EXTENSIONS] line {number}"
        if words[0] == "extension":
            kind = words[1]
            objects = records["kinds"].setdefault(kind, {"type": field(words[2], "i", where)})
        elif objects is None:
            values = fields(words, "iiii", where)
            records["extensions"][values[0]] = values[1:]
        elif kind in ("LABELSET", "LABELINC"):  # id value label
            values = fields(words[:2], "ii", where) + (words[2],)
            if len(words) != 3 or not re.match(r"[A-Z]+\Z", words[2]):
                raise StrictError(f"{where}: not a label object")
            objects[values[0]] = values[1:]
        elif kind == "ROTATIONS":
            values = fields(words, "iffff", where)
            objects[values[0]] = values[1:]
        else:  # kinds the format does not type: their words
            objects[field(words[0], "i", where)] = tuple(words[1:])
    shape, stored = None, []

    def finish():
        if shape is not None:
            records["shapes"][shape[0]] = (stored, decompress(stored, shape[1], minor))

    for number, words in sections.get("SHAPES", []):
        where = f"[SHAPES] line {number}"
        if words[0] == "shape_id":
            finish()
            shape, stored = [field(words[1], "i", where), None], []
        elif words[0] == "num_samples":
            shape[1] = field(words[1], "i", where)
        else:
            stored += [field(w, "f", where) for w in words]
    finish()
    return records


def by_name(records):
    """The records with named fields whatever the version's layout: what a version lacks is
    None (durations before 1.4) or its default (time shapes 0, no centre, no ppm offsets, use
    'u', no per-sample phase, no gradient edge values)."""
    minor = records["version"][1]
    blocks = []
    for b in records["blocks"]:
        if minor >= 4:
            blocks.append(dict(id=b[0], duration=b[1], events=b[2:7], ext=b[7]))
        else:
            blocks.append(dict(id=b[0], duration=None, events=b[2:7], ext=b[7] if minor >= 3 else 0))
    rf = {}
    for i, f in records["rf"].items():
        if minor >= 5:
            amp, mag, ph, time, center, delay, fppm, pppm, freq, phase, use = f
        elif minor == 4:
            (amp, mag, ph, time, delay, freq, phase), center, fppm, pppm, use = f, None, 0, 0, "u"
        else:
            (amp, mag, ph, delay, freq, phase), time, center, fppm, pppm, use = \
                f, 0, None, 0, 0, "u"
        rf[i] = dict(amplitude=amp, magnitude=mag, phase_shape=ph, time_shape=time, center=center,
                     delay=delay, frequency_ppm=fppm, phase_ppm=pppm, frequency=freq, phase=phase,
                     use=use)
    gradients = {}
    for i, f in records["gradients"].items():
        if minor >= 5:
            amp, first, last, shape, time, delay = f
        elif minor == 4:
            (amp, shape, time, delay), first, last = f, None, None
        else:
            (amp, shape, delay), time, first, last = f, 0, None, None
        gradients[i] = dict(amplitude=amp, first=first, last=last, shape=shape, time_shape=time,
                            delay=delay)
    adc = {}
    for i, f in records["adc"].items():
        if minor >= 5:
            num, dwell, delay, fppm, pppm, freq, phase, shape = f
        else:
            (num, dwell, delay, freq, phase), fppm, pppm, shape = f, 0, 0, 0
        adc[i] = dict(samples=num, dwell=dwell, delay=delay, frequency_ppm=fppm, phase_ppm=pppm,
                      frequency=freq, phase=phase, phase_shape=shape)
    return dict(blocks=blocks, rf=rf, gradients=gradients, trap=records["trap"], adc=adc,
                shapes={i: samples for i, (_, samples) in records["shapes"].items()},
                extensions=records["extensions"], kinds=records["kinds"],
                definitions=records["definitions"])
