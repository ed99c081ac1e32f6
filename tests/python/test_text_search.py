"""CONTAINS, split() and replace() against Python's own `in`, str.split and str.replace.

The texts and parts are made to reach every way the search has: short parts found the quick way,
parts of 256 bytes or more whose alignments are skipped by the bytes under their last bytes, by
memchr to their rarest byte or to the byte where the comparison starts, and parts that almost
occur everywhere (runs of one letter, periodic texts) so that the two-way search takes over. Texts
hold runs of a part's last byte, few letters, characters past ASCII, and places of the part every
few hundred characters. A few thousand cases in one query each, in a few seconds.
"""

import random

from kestrin import execute

QUERY = ("UNWIND $cases AS c RETURN c.s CONTAINS c.p AS has, split(c.s, c.p) AS pieces, "
         "replace(c.s, c.p, c.r) AS replaced")
LETTERS = "abcdefghijklmnopqrstuvwxyz"
WIDE = "ab\u00e9\u03a3\u20ac\U0001f600\n "  # one to four bytes each in UTF-8
FEW = ["ab", "acgt", "\u00e9\u20ac"]  # small alphabets, the last of two- and three-byte characters


def over(rng, alphabet, length):
    return "".join(rng.choices(alphabet, k=length))


def mostly_a(rng, length, others="bc", odds=6):
    """`length` letters, each 'a' but one in `odds`, which is one of `others`."""
    return "".join(rng.choice(others) if rng.randrange(odds) == 0 else "a" for _ in range(length))


def periodic(rng, length, alphabet="ab"):
    unit = over(rng, alphabet, rng.randint(1, 7))
    return (unit * (length // len(unit) + 1))[:length]


def pieces_text(rng, length):
    """Runs of one letter, random letters, periodic pieces and wide characters, one after another:
    each way of skipping is the cheaper one somewhere in the text."""
    pieces = []
    size = 0
    while size < length:
        kind = rng.randrange(7)
        if kind == 0:
            piece = rng.choice("abqx\u00e9") * rng.randint(1, 3000)
        elif kind == 1:
            piece = over(rng, LETTERS, rng.randint(1, 2000))
        elif kind == 2:
            piece = periodic(rng, rng.randint(1, 2000))
        elif kind == 3:
            piece = mostly_a(rng, rng.randint(1, 2000), odds=rng.randint(2, 20))
        elif kind == 4:
            piece = over(rng, rng.choice(FEW), rng.randint(1, 2000))
        elif kind == 5:  # runs of 'é' each ended by '€'
            piece = ("\u00e9" * rng.randint(1, 500) + "\u20ac") * rng.randint(1, 6)
        else:
            piece = over(rng, WIDE, rng.randint(1, 300))
        pieces.append(piece)
        size += len(piece)
    return "".join(pieces)


def part_of(rng, text, length, kind):
    """A part of `length` characters for `text` by `kind` (0-6): cut from it, cut and changed in
    one place, or made to almost occur in its runs and periodic pieces."""
    length = min(length, len(text))
    if kind == 0:  # occurs
        start = rng.randrange(len(text) - length + 1)
        return text[start:start + length]
    if kind == 1:  # occurs but for a character
        start = rng.randrange(len(text) - length + 1)
        part = list(text[start:start + length])
        part[rng.randrange(length)] = rng.choice("abcxé")
        return "".join(part)
    if kind == 2:  # a run with another letter in it, last or anywhere
        part = [rng.choice("abq")] * length
        part[length - 1 if rng.random() < 0.5 else rng.randrange(length)] = rng.choice("bc")
        return "".join(part)
    if kind == 3:  # its first letter everywhere in a run, the others nowhere
        return rng.choice("abq") + "x" * (length - 1)
    if kind == 4:
        return over(rng, rng.choice([LETTERS, WIDE, *FEW]), length)
    if kind == 5:  # a run of one character, as long as runs of the text or a little longer
        return rng.choice("abqx\u00e9") * length
    part = periodic(rng, length)  # periodic, its period broken or not
    if length > 1 and rng.random() < 0.5:
        at = rng.randrange(length)
        part = part[:at] + "c" + part[at + 1:]
    return part


def cases(seed, count):
    rng = random.Random(seed)
    made = []
    for i in range(count):
        kind = rng.randrange(4)
        if kind == 0:
            text = pieces_text(rng, rng.randint(1, 60_000 if i % 20 == 0 else 5_000))
        elif kind == 1:
            text = mostly_a(rng, rng.randint(1, 4_000), odds=rng.randint(2, 40))
        elif kind == 2:
            text = periodic(rng, rng.randint(1, 4_000), rng.choice(["ab", "abc", "aab"]))
        else:
            text = over(rng, rng.choice([LETTERS, WIDE, *FEW]), rng.randint(1, 4_000))
        if i % 3 == 0:  # short parts: the quick search and its two-way search
            length = rng.randint(1, 40)
        else:  # long parts, up to past the longest stride
            length = rng.randint(256, 2_100)
        part = part_of(rng, text, length, rng.randrange(7))
        if i % 7 == 0:  # the part every few hundred characters, among pieces of the text
            text = "".join(text[rng.randrange(len(text)):][:rng.randint(0, 500)] + part
                           for _ in range(rng.randint(1, 20)))
        made.append({"s": text, "p": part, "r": rng.choice(["", "#", "<>"])})
    return made


def check(made):
    rows = execute(QUERY, {"cases": made})
    assert len(rows) == len(made)
    for case, row in zip(made, rows):
        s, p, r = case["s"], case["p"], case["r"]
        where = f"{len(p)} characters {p[:20]!r}... in {len(s)} {s[:20]!r}..."
        assert row["has"] == (p in s), where
        assert row["pieces"] == s.split(p), where
        assert row["replaced"] == s.replace(p, r), where


def test_searches_agree_with_python():
    check(cases(20261215, 3_000))


def test_long_parts_in_long_texts_agree_with_python():
    # Texts of 300 KB to 1 MB: the ways of skipping are weighed again and again in one search.
    rng = random.Random(20261216)
    made = []
    for _ in range(12):
        text = pieces_text(rng, rng.randint(300_000, 1_000_000))
        for kind in range(7):
            made.append({"s": text, "p": part_of(rng, text, rng.randint(256, 5_000), kind),
                         "r": "#"})
    check(made)
