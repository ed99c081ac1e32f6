"""Variable-length parts whose start is walked while their far end is looked up, beside the same
question written from the looked-up end (the served form), per store class.

One store holds three shapes, each on its own label and relationship type, beside 1,000 :Q nodes
that nothing reaches: a chain of N :P nodes (k = 0..N-1, :R from each to the next), a binary tree
of N :T nodes (k = 0..N-1, :E from each parent, (k - 1) / 2, to its child k), and N :C nodes with
three random :L relationships out of each (cycles everywhere). Each row times the form against its
served form:

- chain:     `MATCH (a)-[:R*]->(b:P {k: $last}) RETURN count(*)`   against `(b)<-[:R*]-(a)`;
- chain in:  `MATCH (a)<-[:R*]-(b:P {k: 0}) RETURN count(*)`       against `(b)-[:R*]->(a)`;
- no match:  `MATCH (a)-[:R*]->(b:P {k: -1}) RETURN count(*)`      against `(b)<-[:R*]-(a)`;
- ancestors: `MATCH (a)-[:E*]->(b:T {k: $leaf}) RETURN count(*)`   against `(b)<-[:E*]-(a)`;
- anc. rows: `MATCH (a)-[:E*]->(b:T {k: $leaf}) RETURN a.k`        against the same from b;
- cycles:    `MATCH (a)-[:L*..3]->(b:C {k: $v}) RETURN count(*)`   against `(b)<-[:L*..3]-(a)`;
- cyc. rows: `MATCH (a:C)-[:L*2..3]-(b:C {k: $v}) RETURN a.k, ...` against the same from b.

Rows are checked equal (as sorted lists where the forms' orders differ). The ratios are form /
served form (1x: as fast; the goal: within 3x).

    .venv/bin/python bench/far_anchor_bench.py [--nodes N] [--samples S] [--quick]
"""

import argparse

import numpy as np

from harness import SEED, format_seconds, measure
from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]
BUDGET_SECONDS = 10.0  # per query: a slow one gets fewer samples

# name: (form, served form)
FORMS = {
    "chain": ("MATCH (a)-[:R*]->(b:P {k: $last}) RETURN count(*) AS c",
              "MATCH (b:P {k: $last})<-[:R*]-(a) RETURN count(*) AS c"),
    "chain in": ("MATCH (a)<-[:R*]-(b:P {k: 0}) RETURN count(*) AS c",
                 "MATCH (b:P {k: 0})-[:R*]->(a) RETURN count(*) AS c"),
    "no match": ("MATCH (a)-[:R*]->(b:P {k: -1}) RETURN count(*) AS c",
                 "MATCH (b:P {k: -1})<-[:R*]-(a) RETURN count(*) AS c"),
    "ancestors": ("MATCH (a)-[:E*]->(b:T {k: $leaf}) RETURN count(*) AS c",
                  "MATCH (b:T {k: $leaf})<-[:E*]-(a) RETURN count(*) AS c"),
    "anc. rows": ("MATCH (a)-[:E*]->(b:T {k: $leaf}) RETURN a.k AS a",
                  "MATCH (b:T {k: $leaf})<-[:E*]-(a) RETURN a.k AS a"),
    "cycles": ("MATCH (a)-[:L*..3]->(b:C {k: $v}) RETURN count(*) AS c",
               "MATCH (b:C {k: $v})<-[:L*..3]-(a) RETURN count(*) AS c"),
    "cyc. rows": ("MATCH (a:C)-[r:L*2..3]-(b:C {k: $v}) RETURN a.k AS a, size(r) AS n",
                  "MATCH (b:C {k: $v})-[r:L*2..3]-(a:C) RETURN a.k AS a, size(r) AS n"),
}


def build(cls, nodes, seed):
    """The three shapes through queries: not every class has a bulk loader."""
    rng = np.random.default_rng(seed)
    graph = cls()
    graph.execute("UNWIND range(1, 1000) AS k CREATE (:Q {k: k})")
    graph.execute("UNWIND range(0, $n - 1) AS k CREATE (:P {k: k})", {"n": nodes})
    graph.execute("UNWIND range(0, $n - 1) AS k CREATE (:T {k: k})", {"n": nodes})
    graph.execute("UNWIND range(0, $n - 1) AS k CREATE (:C {k: k})", {"n": nodes})
    graph.execute("UNWIND range(0, $n - 2) AS k MATCH (x:P {k: k}), (y:P {k: k + 1}) "
                  "CREATE (x)-[:R]->(y)", {"n": nodes})
    graph.execute("UNWIND range(1, $n - 1) AS k MATCH (x:T {k: (k - 1) / 2}), (y:T {k: k}) "
                  "CREATE (x)-[:E]->(y)", {"n": nodes})
    pairs = [{"s": int(s), "d": int(d)}
             for s, d in zip(np.repeat(np.arange(nodes), 3), rng.integers(0, nodes, 3 * nodes))]
    graph.execute("UNWIND $pairs AS p MATCH (x:C {k: p.s}), (y:C {k: p.d}) CREATE (x)-[:L]->(y)",
                  {"pairs": pairs})
    return graph


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=8_000)
    parser.add_argument("--samples", type=int, default=5)
    parser.add_argument("--quick", action="store_true", help="2,000 nodes, 3 samples")
    args = parser.parse_args()
    if args.quick:
        args.nodes, args.samples = 2_000, 3
    params = {"last": args.nodes - 1, "leaf": args.nodes - 1, "v": args.nodes // 3}
    print(f"{args.nodes:,} nodes per shape; median of {args.samples} samples; "
          "each form / its served form")
    print(f"{'form':<10}" + "".join(f"{cls.__name__:>16}" for cls in CLASSES))
    ratios = {name: [] for name in FORMS}
    for cls in CLASSES:
        graph = build(cls, args.nodes, SEED)
        runners = {}
        for name, (form, served) in FORMS.items():
            rows, served_rows = graph.execute(form, params), graph.execute(served, params)
            key = repr
            if sorted(rows, key=key) != sorted(served_rows, key=key):
                raise SystemExit(f"{cls.__name__} {name}: {len(rows)} rows, served "
                                 f"{len(served_rows)}")
            runners[name] = lambda q=form: graph.execute(q, params)
            runners[name + " served"] = lambda q=served: graph.execute(q, params)
        times = measure(runners, args.samples, warmup=1, budget=BUDGET_SECONDS)
        for name in FORMS:
            ratios[name].append((times[name], times[name + " served"]))
    for name, cells in ratios.items():
        print(f"{name:<10}" + "".join(f"{t / s:>8.2f}x {format_seconds(t):>6}" for t, s in cells))


if __name__ == "__main__":
    main()
