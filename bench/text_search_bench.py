"""Text search: CONTAINS, split() and replace() over texts of about 1 MB and over many short ones,
with parts that occur often, rarely or never, and parts that almost occur everywhere.

Run, best on one core, from an environment where kestrin is installed:

    taskset -c 2 python bench/text_search_bench.py [--scale S] [--repeat N] [--only NAME ...]

or for several installed builds at once, each in a process of its own with the same workloads, as a
table with ratios of one build's times to the best of others' (any python runs the table):

    taskset -c 2 python3 bench/text_search_bench.py --build new=.venv/bin/python \\
        --build old=../old/.venv/bin/python [--rounds R] --ratio new/old

Each workload is one query whose search runs a few times over the same parameters, so the cost of
passing the text in is paid once; the best of N runs is printed in milliseconds (with builds, the
best over R rounds of all the builds in turn). The texts are generated from a fixed seed, so runs
under different builds of kestrin measure the same work:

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
    every run after a near miss at its start;
  - long parts in texts of runs: runs of a byte that is the part's last (the part one run of it,
    found in each run of the text, or one byte longer than the text's runs), or its last but one;
  - long parts over small alphabets and wide characters: 1 MiB of random "ab" or "acgt" searched
    for an absent part over the same letters, random two- and three-byte characters for an absent
    part of them, and runs of 'é' split at 150 of them;
  - long parts that occur every few hundred bytes: random letters, English words, "ab" and 'é'
    between places of a part of their kind;
  - parts that defeat a search comparing from either end: a run of 'a' searched for 'b' + 'a' * 999
    and for 'a' * 500 + 'b' + 'a' * 499, and a periodic text of "ab" for its period with one byte
    changed; each must take time linear in the text;
  - many texts of 1-2 KB each searched for one 300-byte part, where the search's preparation counts.
"""

import argparse
import json
import os
import random
import subprocess
import sys
import time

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
MIB = 1 << 20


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


def over(rng, alphabet, length):
    return "".join(rng.choices(alphabet, k=length))


def absent_part(rng, text, make):
    """A part made by `make()` that `text` does not hold."""
    while (part := make()) in text:
        pass
    return part


def every_few_hundred(rng, part, filler, size):
    """About `size` characters: pieces of 100-500 characters made by `filler(length)`, each followed
    by `part`."""
    pieces = []
    length = 0
    while length < size:
        pieces.append(filler(rng.randint(100, 500)))
        pieces.append(part)
        length += len(pieces[-2]) + len(part)
    return "".join(pieces)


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
    # The shapes of long parts' texts, drawn after the earlier ones so that those stay as they were.
    ab = over(rng, "ab", MIB * scale)
    acgt = over(rng, "acgt", MIB * scale)
    wide = over(rng, "éèà€£", 400_000 * scale)
    letters_300 = over(rng, LOWERCASE, 300)
    english_300 = english(300, rng)[:300]
    ab_300 = over(rng, "ab", 300)
    short_texts = [over(rng, LOWERCASE, rng.randint(1000, 2000)) for _ in range(20_000 * scale)]
    periodic = "ab" * (500_000 * scale)
    times = 5
    many = f"UNWIND range(1, {times}) AS i RETURN sum({{}}) AS n"
    contains = many.format("toInteger($s CONTAINS $p)")
    split = many.format("size(split($s, $p))")
    return [
        ("replace frequent part", many.format("size(replace($s, $p, 'x'))"),
         {"s": frequent, "p": FREQUENT}),
        ("split frequent part", split, {"s": frequent, "p": FREQUENT}),
        ("replace 1 byte", many.format("size(replace($s, 'e', 'E'))"), {"s": text}),
        ("split 1 byte", many.format("size(split($s, ' '))"), {"s": text}),
        ("replace 2 bytes", many.format("size(replace($s, 'th', 'TH'))"), {"s": text}),
        ("split 3 bytes", many.format("size(split($s, 'the'))"), {"s": text}),
        ("CONTAINS long absent", contains, {"s": text, "p": absent_long}),
        ("CONTAINS long at end", contains, {"s": text + absent_long, "p": absent_long}),
        ("CONTAINS 300 B absent", contains, {"s": text, "p": long_part}),
        ("CONTAINS first byte absent", many.format("toInteger($s CONTAINS 'xylophone')"),
         {"s": text}),
        ("CONTAINS short texts", "UNWIND $names AS s WITH s WHERE s CONTAINS 'ell' "
         "RETURN count(*) AS n", {"names": names}),
        ("CONTAINS a*254+b in run", contains, {"s": run, "p": "a" * 254 + "b"}),
        ("CONTAINS a*4000+b in run", contains, {"s": run, "p": "a" * 4000 + "b"}),
        ("split a*20+b in run", split, {"s": run, "p": "a" * 20 + "b"}),
        ("split a*299+b in runs", split,
         {"s": ("a" * 300 + "b") * (3_300 * scale), "p": "a" * 299 + "b"}),
        *((f"CONTAINS {length} B absent, letters", contains, {"s": letters, "p": part})
          for length, part in letter_parts.items()),
        ("CONTAINS 1000 B absent, English", contains, {"s": text, "p": english_part}),
        ("CONTAINS q+x*999 in q run", contains,
         {"s": "q" * (1_000_000 * scale), "p": "q" + "x" * 999}),
        ("CONTAINS 300 B absent, 1st absent", contains, {"s": text, "p": "Z" + long_part[1:]}),
        # runs of the part's last byte
        ("split Q*256 in x/Q runs", split,
         {"s": ("x" * 1000 + "Q" * 256) * (800 * scale), "p": "Q" * 256}),
        ("CONTAINS Q*256 in x/Q*255 runs", contains,
         {"s": ("x" * 1000 + "Q" * 255) * (800 * scale), "p": "Q" * 256}),
        ("split D*300 in y/D runs", split,
         {"s": ("y" * 800 + "D" * 300) * (900 * scale), "p": "D" * 300}),
        ("CONTAINS Q*255+R in x/Q runs", contains,
         {"s": ("x" * 1000 + "Q" * 2000) * (330 * scale), "p": "Q" * 255 + "R"}),
        # small alphabets and wide characters
        ("split é*150 in é-runs", split, {"s": ("é" * 400 + "€") * (2000 * scale), "p": "é" * 150}),
        ("CONTAINS 300 B absent, ab", contains,
         {"s": ab, "p": absent_part(rng, ab, lambda: over(rng, "ab", 300))}),
        ("CONTAINS 500 B absent, acgt", contains,
         {"s": acgt, "p": absent_part(rng, acgt, lambda: over(rng, "acgt", 500))}),
        ("CONTAINS 200 ch absent, wide", contains,
         {"s": wide, "p": absent_part(rng, wide, lambda: over(rng, "éèà€£", 200))}),
        # present every few hundred bytes
        ("split 300 B every ~300 B, letters", split,
         {"s": every_few_hundred(rng, letters_300, lambda n: over(rng, LOWERCASE, n),
                                 MIB * scale), "p": letters_300}),
        ("split 300 B every ~300 B, English", split,
         {"s": every_few_hundred(rng, english_300, lambda n: english(n, rng)[:n], MIB * scale),
          "p": english_300}),
        ("split 300 B every ~300 B, ab", split,
         {"s": every_few_hundred(rng, ab_300, lambda n: over(rng, "ab", n), MIB * scale),
          "p": ab_300}),
        ("replace é*150 every ~300 ch", many.format("size(replace($s, $p, '.'))"),
         {"s": every_few_hundred(rng, "é" * 150, lambda n: over(rng, "éè€", n),
                                 MIB // 2 * scale), "p": "é" * 150}),
        # worst cases for searches that compare from one end
        ("CONTAINS b+a*999 in run", contains, {"s": run, "p": "b" + "a" * 999}),
        ("CONTAINS a*500+b+a*499 in run", contains,
         {"s": run, "p": "a" * 500 + "b" + "a" * 499}),
        ("CONTAINS (ab)*150 one changed", contains,
         {"s": periodic, "p": "ab" * 70 + "b" + "ab" * 79 + "a"}),
        ("CONTAINS 300 B in 1-2 KB texts", "UNWIND $texts AS s WITH s WHERE s CONTAINS $p "
         "RETURN count(*) AS n", {"texts": short_texts, "p": letters_300}),
    ]


def best_ms(execute, query, params, repeat):
    execute(query, params)
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        execute(query, params)
        best = min(best, time.perf_counter() - start)
    return best * 1e3


def measure(args):
    """The best milliseconds of each chosen workload under the kestrin this python imports."""
    from kestrin import execute

    return {name: best_ms(execute, query, params, args.repeat)
            for name, query, params in workloads(args.scale)
            if not args.only or any(word in name for word in args.only)}


def table(args):
    """Runs the workloads once per build per round, each in a child process, and prints the best
    times of each build with the ratios asked for."""
    builds = dict(build.split("=", 1) for build in args.build)
    # a path to an interpreter holds from where the table was asked for, not the child's folder
    builds = {name: os.path.abspath(python) if os.sep in python else python
              for name, python in builds.items()}
    child = [__file__, "--child", "--scale", str(args.scale), "--repeat", str(args.repeat),
             "--only", *args.only]
    best = {name: {} for name in builds}
    for _ in range(args.rounds):
        for name, python in builds.items():
            # run from the script's folder, so that no checkout's package shadows the build's own
            output = subprocess.run([python, *child], check=True, capture_output=True, text=True,
                                    cwd=sys.path[0]).stdout
            for workload, ms in json.loads(output).items():
                best[name][workload] = min(best[name].get(workload, float("inf")), ms)
    ratios = [(ratio, *ratio.split("/", 1)) for ratio in args.ratio]
    print(f"ms, best of {args.repeat} runs x {args.rounds} rounds")
    header = f"| {'workload':34s} |" + "".join(f" {name:>9s} |" for name in builds)
    print(header + "".join(f" {ratio} |" for ratio, _, _ in ratios))
    print("|---|" + "---:|" * (len(builds) + len(ratios)))
    for workload in best[next(iter(builds))]:
        line = f"| {workload:34s} |" + "".join(f" {best[name][workload]:9.3f} |"
                                             for name in builds)
        for ratio, measured, against in ratios:
            faster = min(best[name][workload] for name in against.split(","))
            line += f" {best[measured][workload] / faster:{len(ratio)}.2f} |"
        print(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--scale", type=int, default=1, help="texts S times as long")
    parser.add_argument("--repeat", type=int, default=5, help="runs per workload; the best counts")
    parser.add_argument("--only", nargs="*", default=[], help="workloads whose name has a word")
    parser.add_argument("--build", action="append", default=[], metavar="NAME=PYTHON",
                        help="a build to measure by the python whose kestrin it is")
    parser.add_argument("--rounds", type=int, default=1, help="runs of each build; the best counts")
    parser.add_argument("--ratio", action="append", default=[], metavar="NAME/NAME,NAME",
                        help="a column of one build's times to the best of others'")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        print(json.dumps(measure(args)))
    elif args.build:
        table(args)
    else:
        for name, ms in measure(args).items():
            print(f"{name:34s} {ms:9.3f} ms")


if __name__ == "__main__":
    main()
