"""Text search: CONTAINS, split() and replace() over texts of about 1 MB and over many short ones,
with parts that occur often, rarely or never, and parts that almost occur everywhere.

Run from an environment where kestrin is installed, best on one core:

    taskset -c 2 python bench/text_search_bench.py [--scale S] [--repeat N] [--only NAME ...]

Each workload is one query whose search runs a few times over the same parameters, so the cost of
passing the text in is paid once; the best of N runs is printed in milliseconds. The texts are
generated from a fixed seed, so runs under different builds of kestrin measure the same work:

  - frequent part: a 21-byte part repeated 50,000 times, replaced and split at every place;
  - English-like text: about 1 MB of words from a small vocabulary, where a space or an 'e' comes
    every few bytes; parts of 1-3 bytes replaced and split, and long parts (one starting with a
    frequent byte and sharing its first bytes with frequent words, one of 300 bytes) that are
    absent, or present only at the end;
  - absent part: a part whose first byte the text never holds;
  - long absent parts: about 1 MB of random lowercase letters searched for random lowercase parts of
    257, 300, 1,000 and 4,096 bytes, and the English-like text for 1,000 bytes of its kind, none
    of which occur; a filled text, a run of 'q', searched for 'q' followed by 999 'x', whose
    first byte is at every place and whose other bytes are nowhere; and the 300-byte part with a
    first byte that the English-like text never holds;
  - short texts: CONTAINS over 200,000 names of 10-20 bytes;
  - almost everywhere: a run of 'a' searched for 'a' * k + 'b', which must take time linear in the
    run whatever k is, and runs of 300 'a' each ended by 'b' split at 'a' * 299 + 'b', found in
    every run after a near miss at its start.
"""

import argparse
import random
import time

from kestrin import execute

SEED = 20261214
FREQUENT = "abcdefghijklmnopqrstu"
LOWERCASE = "abcdefghijklmnopqrstuvwxyz"
WORDS = """
the of and to in is was that for it with as his on be at by had are but from or have an they which
one you were her all she there would their we him been has when who will more no if out so said
what up its about into than them can only other new some could time these two may then do first
any my now such like our over man me even most made after also did many before must through back
years where much your way well down should because each just those people how too little state
good very make world still own see men work long get here between both life being under never day
same another know while last might us great old year off come since against go came right used
take three
""".split()


def english(size, rng):
    """About `size` bytes of words, with a comma now and then and a line per sentence."""
    words = []
    length = 0
    while length < size:
        word = rng.choice(WORDS)
        if rng.random() < 0.08:
            word += "," if rng.random() < 0.7 else ".\n"
        words.append(word)
        length += len(word) + 1
    return " ".join(words)


def workloads(scale):
    rng = random.Random(SEED)
    text = english(1_000_000 * scale, rng)
    # parts absent from the text: the first starts with a space and its first words are frequent
    absent_long = " the one that was there before the river"
    assert absent_long not in text
    long_part = english(300, rng)[:300]
    assert long_part not in text
    names = [f"{rng.choice(WORDS).title()} {rng.choice(WORDS)}-{rng.randrange(10_000)}"
             for _ in range(200_000 * scale)]
    frequent = FREQUENT * (50_000 * scale)
    run = "a" * (1_000_000 * scale)
    letters = "".join(rng.choices(LOWERCASE, k=1_000_000 * scale))
    letter_parts = {length: "".join(rng.choices(LOWERCASE, k=length))
                    for length in (257, 300, 1000, 4096)}
    assert not any(part in letters for part in letter_parts.values())
    english_part = english(1000, rng)[:1000]
    assert english_part not in text
    times = 5
    many = f"UNWIND range(1, {times}) AS i RETURN sum({{}}) AS n"
    return [
        ("replace frequent part", many.format("size(replace($s, $p, 'x'))"),
         {"s": frequent, "p": FREQUENT}),
        ("split frequent part", many.format("size(split($s, $p))"),
         {"s": frequent, "p": FREQUENT}),
        ("replace 1 byte", many.format("size(replace($s, 'e', 'E'))"), {"s": text}),
        ("split 1 byte", many.format("size(split($s, ' '))"), {"s": text}),
        ("replace 2 bytes", many.format("size(replace($s, 'th', 'TH'))"), {"s": text}),
        ("split 3 bytes", many.format("size(split($s, 'the'))"), {"s": text}),
        ("CONTAINS long absent", many.format("toInteger($s CONTAINS $p)"),
         {"s": text, "p": absent_long}),
        ("CONTAINS long at end", many.format("toInteger($s CONTAINS $p)"),
         {"s": text + absent_long, "p": absent_long}),
        ("CONTAINS 300 B absent", many.format("toInteger($s CONTAINS $p)"),
         {"s": text, "p": long_part}),
        ("CONTAINS first byte absent", many.format("toInteger($s CONTAINS 'xylophone')"),
         {"s": text}),
        ("CONTAINS short texts", "UNWIND $names AS s WITH s WHERE s CONTAINS 'ell' "
         "RETURN count(*) AS n", {"names": names}),
        ("CONTAINS a*254+b in run", many.format("toInteger($s CONTAINS $p)"),
         {"s": run, "p": "a" * 254 + "b"}),
        ("CONTAINS a*4000+b in run", many.format("toInteger($s CONTAINS $p)"),
         {"s": run, "p": "a" * 4000 + "b"}),
        ("split a*20+b in run", many.format("size(split($s, $p))"),
         {"s": run, "p": "a" * 20 + "b"}),
        ("split a*299+b in runs", many.format("size(split($s, $p))"),
         {"s": ("a" * 300 + "b") * (3_300 * scale), "p": "a" * 299 + "b"}),
        *((f"CONTAINS {length} B absent, letters", many.format("toInteger($s CONTAINS $p)"),
           {"s": letters, "p": part}) for length, part in letter_parts.items()),
        ("CONTAINS 1000 B absent, English", many.format("toInteger($s CONTAINS $p)"),
         {"s": text, "p": english_part}),
        ("CONTAINS q+x*999 in q run", many.format("toInteger($s CONTAINS $p)"),
         {"s": "q" * (1_000_000 * scale), "p": "q" + "x" * 999}),
        ("CONTAINS 300 B absent, 1st absent", many.format("toInteger($s CONTAINS $p)"),
         {"s": text, "p": "Z" + long_part[1:]}),
    ]


def best_ms(query, params, repeat):
    execute(query, params)
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        execute(query, params)
        best = min(best, time.perf_counter() - start)
    return best * 1e3


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--scale", type=int, default=1, help="texts S times as long")
    parser.add_argument("--repeat", type=int, default=5, help="runs per workload; the best counts")
    parser.add_argument("--only", nargs="*", default=[], help="workloads whose name has a word")
    args = parser.parse_args()
    for name, query, params in workloads(args.scale):
        if args.only and not any(word in name for word in args.only):
            continue
        print(f"{name:34s} {best_ms(query, params, args.repeat):9.3f} ms")


if __name__ == "__main__":
    main()
