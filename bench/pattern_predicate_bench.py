"""Pattern predicates and EXISTS with an anchor, beside the same query written from the anchor, per
store class; and existence over a whole label whose nodes hold relationships of mixed types,
beside a property check.

On n :Person nodes (`id`, `name`, `age`, `score`; harness.py's People) with 10n random :KNOWS
relationships plus 2n more into one hub (harness.py's Knows; 100,000 nodes, or 10,000 with
--quick), and n :LIKES and n :WORKS relationships between random people, each row times a query
beside its reference:

- a pattern predicate whose far node is looked up by `{id: $id}`, bound by an earlier MATCH,
  written as EXISTS { MATCH ... }, taken the other way, and its NOT: beside the count of distinct
  start nodes found from the anchor (NOT: beside `WHERE n.age >= 0`, a scan with a property check);
- `(n)-[:KNOWS]->()` over every :Person, whose lists mix three types, and `NOT (n)<-[:LIKES]-(...)`
  from the 1% of people of one age: beside `WHERE n.age >= 0`.

Both run in one process, their samples interleaved, over the same anchors (cycled per call; one
of them the hub); the ratio is query / reference (the goal: within 3x). The answers of a query and
of its reference from the anchor are checked equal for a few anchors first.

    .venv/bin/python bench/pattern_predicate_bench.py [--quick] [--classes Graph,...] [--samples S]

Runs with any build of kestrin on the path: the same script measures a baseline's .venv.
"""

import argparse

import numpy as np

import kestrin
from harness import SEED, Knows, People, cycling, format_seconds, measure, random_ids

ANCHORS = 20  # anchors cycled through, per row
BUDGET_SECONDS = 10.0  # per query: a slow one gets fewer samples

FROM_ANCHOR_OUT = "MATCH (:Person {id: $id})<-[:KNOWS]-(n:Person) RETURN count(DISTINCT n) AS c"
FROM_ANCHOR_IN = "MATCH (:Person {id: $id})-[:KNOWS]->(n:Person) RETURN count(DISTINCT n) AS c"
SCAN = "MATCH (n:Person) WHERE n.age >= 0 RETURN count(*) AS c"

# (name, query, reference, whether the answers are equal)
ROWS = [
    ("(n)-[:KNOWS]->(:Person {id: $id})",
     "MATCH (n:Person) WHERE (n)-[:KNOWS]->(:Person {id: $id}) RETURN count(*) AS c",
     FROM_ANCHOR_OUT, True),
    ("(t {id: $id}) ... (n)-[:KNOWS]->(t)",
     "MATCH (t:Person {id: $id}) MATCH (n:Person) WHERE (n)-[:KNOWS]->(t) RETURN count(*) AS c",
     FROM_ANCHOR_OUT, True),
    ("EXISTS { MATCH (n)-[:KNOWS]->(...) }",
     "MATCH (n:Person) WHERE EXISTS { MATCH (n)-[:KNOWS]->(:Person {id: $id}) } "
     "RETURN count(*) AS c", FROM_ANCHOR_OUT, True),
    ("(n)<-[:KNOWS]-(:Person {id: $id})",
     "MATCH (n:Person) WHERE (n)<-[:KNOWS]-(:Person {id: $id}) RETURN count(*) AS c",
     FROM_ANCHOR_IN, True),
    ("NOT (n)-[:KNOWS]->(:Person {id: $id})",
     "MATCH (n:Person) WHERE NOT (n)-[:KNOWS]->(:Person {id: $id}) RETURN count(*) AS c",
     SCAN, False),
    ("(n)-[:KNOWS]->(), mixed types",
     "MATCH (n:Person) WHERE (n)-[:KNOWS]->() RETURN count(*) AS c", SCAN, False),
    ("NOT (n)<-[:LIKES]-(:Person {age: 3})",
     "MATCH (n:Person) WHERE NOT (n)<-[:LIKES]-(:Person {age: $age}) RETURN count(*) AS c",
     SCAN, False),
]


def build(cls, people, knows, hub, others):
    """The graph through direct calls, which every class has."""
    graph = cls()
    labels = ["Person"]
    ids = [graph.create_node(labels, people.properties(i)) for i in people.ids]
    for s, d in zip(knows.src, knows.dst):
        graph.create_relationship(ids[s], ids[d], "KNOWS", {})
    for s in hub:
        graph.create_relationship(ids[s], ids[0], "KNOWS", {})
    for kind, (src, dst) in others.items():
        for s, d in zip(src, dst):
            graph.create_relationship(ids[s], ids[d], kind, {})
    return graph


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="10,000 nodes instead of 100,000")
    parser.add_argument("--classes", default="Graph,NetworKitGraph,RustworkxGraph,GraphrsGraph")
    parser.add_argument("--samples", type=int, default=5)
    args = parser.parse_args()
    n = 10_000 if args.quick else 100_000
    people, knows = People(n), Knows(n, 10 * n)
    rng = np.random.default_rng(SEED + 79)
    hub = rng.integers(1, n, 2 * n).tolist()
    others = {kind: (rng.integers(0, n, n).tolist(), rng.integers(0, n, n).tolist())
              for kind in ("LIKES", "WORKS")}
    anchors = [0] + random_ids(n, ANCHORS - 1, seed=79)
    print(f"{n:,} :Person nodes, {knows.m + 2 * n:,} :KNOWS ({2 * n:,} into one hub), "
          f"{n:,} :LIKES, {n:,} :WORKS; median of {args.samples} samples")
    print(f"{'class':16}{'query':40}{'query':>12}{'reference':>12}{'ratio':>10}")
    for cls in [getattr(kestrin, name) for name in args.classes.split(",")]:
        graph = build(cls, people, knows, hub, others)
        for name, query, reference, equal in ROWS:
            params = [{"id": a, "age": a % 100} for a in anchors]
            if equal:
                for p in params[:3]:  # a few: the plain evaluation may take seconds a call
                    first, second = graph.execute(query, p), graph.execute(reference, p)
                    if first != second:
                        raise SystemExit(f"{cls.__name__} {name}: {first} != {second} for {p}")
            next_q, next_r = cycling(params), cycling(params)
            times = measure({"q": lambda: graph.execute(query, next_q()),
                             "r": lambda: graph.execute(reference, next_r())},
                            args.samples, warmup=1, budget=BUDGET_SECONDS)
            print(f"{cls.__name__:16}{name:40}{format_seconds(times['q']):>12}"
                  f"{format_seconds(times['r']):>12}{times['q'] / times['r']:>9.2f}x", flush=True)
        del graph


if __name__ == "__main__":
    main()
