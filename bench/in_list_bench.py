"""`n.k IN $ks` on a labelled node beside the same values looked up one by one, per store class.

On 100,000 :P nodes, each with a distinct integer k and an integer s, and 1,035 of those k values
(seeded), measured in one run for each of Graph, NetworKitGraph, RustworkxGraph and GraphrsGraph:

- unwind:   `UNWIND $ks AS k MATCH (n:P {k: k}) RETURN count(*)`, one property lookup per value;
- in:       `MATCH (n:P) WHERE n.k IN $ks RETURN count(*)`;
- in after: `MATCH (n:P) WHERE n.s IS NOT NULL AND n.k IN $ks RETURN count(*)`;
- walk in:  `MATCH (n:P) WHERE n.k + 0 IN $ks RETURN count(*)`, where the label is walked and the
  list is searched once per node, beside walk =, `... WHERE n.k + 0 = -1 ...`, the same walk with
  one comparison per node;
- in rows:  `UNWIND range(1, 20) AS i MATCH (n:P) WHERE n.k IN $ks RETURN count(*)`, the lookup
  repeated for 20 rows, whose list is made ready once for them all.

The ratios are in / unwind, in after / unwind, walk in / walk = and in rows / 20 in (1x: as fast).
Every answer is checked against the count worked out in Python.

    .venv/bin/python bench/in_list_bench.py [--nodes N] [--values V] [--samples S]
"""

import argparse

import numpy as np

from harness import SEED, format_seconds, measure
from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]

QUERIES = {
    "unwind": "UNWIND $ks AS k MATCH (n:P {k: k}) RETURN count(*) AS c",
    "in": "MATCH (n:P) WHERE n.k IN $ks RETURN count(*) AS c",
    "in after": "MATCH (n:P) WHERE n.s IS NOT NULL AND n.k IN $ks RETURN count(*) AS c",
    "walk in": "MATCH (n:P) WHERE n.k + 0 IN $ks RETURN count(*) AS c",
    "walk =": "MATCH (n:P) WHERE n.k + 0 = -1 RETURN count(*) AS c",
    "in rows": "UNWIND range(1, 20) AS i MATCH (n:P) WHERE n.k IN $ks RETURN count(*) AS c",
}
# (query, yardstick, how many times the yardstick's work the query does)
RATIOS = [("in", "unwind", 1), ("in after", "unwind", 1), ("walk in", "walk =", 1),
          ("in rows", "in", 20)]


def build(cls, nodes, seed):
    """Nodes made through queries: not every class has a bulk loader."""
    rng = np.random.default_rng(seed)
    keys = rng.permutation(nodes).tolist()
    graph = cls()
    chunk = 10_000
    for start in range(0, nodes, chunk):
        graph.execute("UNWIND $ks AS k CREATE (:P {k: k, s: k % 7})",
                      {"ks": keys[start:start + chunk]})
    return graph


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=100_000)
    parser.add_argument("--values", type=int, default=1_035)
    parser.add_argument("--samples", type=int, default=7)
    args = parser.parse_args()
    rng = np.random.default_rng(SEED)
    ks = rng.choice(args.nodes, args.values, replace=False).tolist()
    expected = {"unwind": len(ks), "in": len(ks), "in after": len(ks), "walk in": len(ks),
                "walk =": 0, "in rows": 20 * len(ks)}
    print(f"{args.nodes:,} :P nodes, {len(ks):,} values; median of {args.samples} samples")
    header = "".join(f"{name:>12}" for name in QUERIES)
    ratios = "".join(f"{a + ' / ' + (f'{n} ' if n > 1 else '') + b:>22}" for a, b, n in RATIOS)
    print(f"{'class':<16}{header}{ratios}")
    for cls in CLASSES:
        graph = build(cls, args.nodes, SEED)
        params = {"ks": ks}
        for name, query in QUERIES.items():
            answer = graph.execute(query, params)[0]["c"]
            if answer != expected[name]:
                raise SystemExit(f"{cls.__name__} {name}: {answer}, expected {expected[name]}")
        runners = {name: (lambda q=query: graph.execute(q, params))
                   for name, query in QUERIES.items()}
        times = measure(runners, args.samples)
        cells = "".join(f"{format_seconds(times[name]):>12}" for name in QUERIES)
        shown = "".join(f"{times[a] / (n * times[b]):>21.2f}x" for a, b, n in RATIOS)
        print(f"{cls.__name__:<16}{cells}{shown}")


if __name__ == "__main__":
    main()
