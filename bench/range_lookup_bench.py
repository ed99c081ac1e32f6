"""Ranges, prefixes and ORs of equalities on a labelled node beside the IN form of the same values,
per store class.

On 100,000 :Person nodes with a distinct integer id (shuffled), an age of 0-79 and a name
'p' + id, measured in one run for each of Graph, NetworKitGraph, RustworkxGraph and GraphrsGraph,
each form against the IN form that finds the same rows:

- or:     `WHERE n.id = $a OR n.id = $b` (2 rows)           against `WHERE n.id IN [$a, $b]`;
- range:  `WHERE n.id >= $x AND n.id < $x + 100` (100 rows) against `WHERE n.id IN $ids`;
- ages:   `WHERE n.age >= 30 AND n.age < 32` (about 2,500)  against `WHERE n.age IN [30, 31]`;
- prefix: `WHERE n.name STARTS WITH 'p1234'` (11 rows)      against `WHERE n.name IN $names`.

Each query returns the ids of its rows; both forms' rows are checked equal. The ratios are form /
IN form (1x: as fast; goals: within 3x, the prefix within 5x). Then the first range query on a
fresh graph, which makes the ordered lookup, against the first equality on another: the time of
making the lookup of n.id (the first query less a later one) and the ratio.

    .venv/bin/python bench/range_lookup_bench.py [--nodes N] [--samples S] [--quick]
"""

import argparse
import time

import numpy as np

from harness import SEED, format_seconds, measure
from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]

RETURN = " RETURN n.id AS id"
FORMS = {
    "or": ("MATCH (n:Person) WHERE n.id = $a OR n.id = $b" + RETURN,
           "MATCH (n:Person) WHERE n.id IN [$a, $b]" + RETURN),
    "range": ("MATCH (n:Person) WHERE n.id >= $x AND n.id < $x + 100" + RETURN,
              "MATCH (n:Person) WHERE n.id IN $ids" + RETURN),
    "ages": ("MATCH (n:Person) WHERE n.age >= 30 AND n.age < 32" + RETURN,
             "MATCH (n:Person) WHERE n.age IN [30, 31]" + RETURN),
    "prefix": ("MATCH (n:Person) WHERE n.name STARTS WITH 'p1234'" + RETURN,
               "MATCH (n:Person) WHERE n.name IN $names" + RETURN),
}


def build(cls, nodes, seed):
    """Nodes made through queries: not every class has a bulk loader."""
    rng = np.random.default_rng(seed)
    ids = rng.permutation(nodes).tolist()
    ages = rng.integers(0, 80, nodes).tolist()
    graph = cls()
    chunk = 10_000
    for start in range(0, nodes, chunk):
        graph.execute("UNWIND range(0, size($ids) - 1) AS i "
                      "CREATE (:Person {id: $ids[i], age: $ages[i], name: 'p' + toString($ids[i])})",
                      {"ids": ids[start:start + chunk], "ages": ages[start:start + chunk]})
    return graph


def first_less_later(graph, query, params):
    """The time of the first run of `query` less that of a later one: making its lookup."""
    begin = time.perf_counter()
    graph.execute(query, params)
    first = time.perf_counter() - begin
    begin = time.perf_counter()
    graph.execute(query, params)
    return first - (time.perf_counter() - begin)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=100_000)
    parser.add_argument("--samples", type=int, default=7)
    parser.add_argument("--quick", action="store_true", help="10,000 nodes, 3 samples")
    args = parser.parse_args()
    if args.quick:
        args.nodes, args.samples = 10_000, 3
    x = args.nodes // 3
    params = {"a": 17, "b": args.nodes - 5, "x": x, "ids": list(range(x, x + 100)),
              "names": [f"p{n}" for n in range(args.nodes) if str(n).startswith("1234")]}
    print(f"{args.nodes:,} :Person nodes; median of {args.samples} samples")
    header = "".join(f"{name:>10}{'IN':>10}{'ratio':>8}" for name in FORMS)
    print(f"{'class':<16}{header}")
    for cls in CLASSES:
        graph = build(cls, args.nodes, SEED)
        runners = {}
        for name, (form, in_form) in FORMS.items():
            rows, in_rows = graph.execute(form, params), graph.execute(in_form, params)
            if rows != in_rows:
                raise SystemExit(f"{cls.__name__} {name}: {len(rows)} rows, IN {len(in_rows)}")
            runners[name] = lambda q=form: graph.execute(q, params)
            runners[name + " IN"] = lambda q=in_form: graph.execute(q, params)
        times = measure(runners, args.samples)
        cells = "".join(f"{format_seconds(times[name]):>10}{format_seconds(times[name + ' IN']):>10}"
                        f"{times[name] / times[name + ' IN']:>7.2f}x" for name in FORMS)
        print(f"{cls.__name__:<16}{cells}")
    print(f"\nmaking the lookup of n.id on {args.nodes:,} nodes (first query less a later one)")
    print(f"{'class':<16}{'equality':>10}{'ordered':>10}{'ratio':>8}")
    for cls in CLASSES:
        equal, ordered = [], []
        for _ in range(max(1, args.samples // 2)):
            equal.append(first_less_later(build(cls, args.nodes, SEED),
                                          "MATCH (n:Person) WHERE n.id = $a" + RETURN, params))
            ordered.append(first_less_later(build(cls, args.nodes, SEED),
                                            "MATCH (n:Person) WHERE n.id >= $a AND n.id < $a + 2"
                                            + RETURN, params))
        e, o = float(np.median(equal)), float(np.median(ordered))
        print(f"{cls.__name__:<16}{format_seconds(e):>10}{format_seconds(o):>10}{o / e:>7.2f}x")


if __name__ == "__main__":
    main()
