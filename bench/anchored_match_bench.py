"""Patterns whose start node is walked while a later node is anchored, beside the same query written
from the anchor, per store class.

On n :Person nodes (`id`, `name`, `age`, `score`) and 10n random :KNOWS relationships (harness.py's
People and Knows; 100,000 and 1,000,000, or 10,000 and 100,000 with --quick), each row times a
query whose pattern starts at a walked node (all :Person) while another node is anchored, and the
query that finds the same answer starting from the anchor:

- by property: `(n:Person)-[:KNOWS]->(:Person {id: $id})`;
- by a node bound by an earlier clause: `MATCH (m:Person {id: $id}) MATCH (n:Person)-[:KNOWS]->(m)`;
- by id: `(n:Person)-[:KNOWS]->(m) WHERE id(m) = $id`;
- by id, in the middle of two steps: `(x:Person)-[:KNOWS]->(m)-[:KNOWS]->(y) WHERE id(m) = $id`.

Both run in one process, their samples interleaved, over the same anchors (cycled per call); the
ratio is anchored / from the anchor (the goal: within 3x). The answers are checked equal for a few
anchors.

    .venv/bin/python bench/anchored_match_bench.py [--quick] [--classes Graph,...] [--samples S]

Runs with any build of kestrin on the path: the same script measures a baseline's .venv.
"""

import argparse

import kestrin
from harness import Knows, People, cycling, format_seconds, measure, random_ids

ANCHORS = 20  # anchors cycled through, per row
BUDGET_SECONDS = 10.0  # per query: a slow one gets fewer samples

# (name, anchored query, query written from the anchor, whether the anchor is given by id)
ROWS = [
    ("by property {id: $id}",
     "MATCH (n:Person)-[:KNOWS]->(:Person {id: $id}) RETURN count(n) AS c",
     "MATCH (m:Person {id: $id})<-[:KNOWS]-(n:Person) RETURN count(n) AS c", False),
    ("bound by MATCH before",
     "MATCH (m:Person {id: $id}) MATCH (n:Person)-[:KNOWS]->(m) RETURN count(n) AS c",
     "MATCH (m:Person {id: $id}) MATCH (m)<-[:KNOWS]-(n:Person) RETURN count(n) AS c", False),
    ("by id(m) = $id",
     "MATCH (n:Person)-[:KNOWS]->(m) WHERE id(m) = $id RETURN count(n) AS c",
     "MATCH (m) WHERE id(m) = $id MATCH (m)<-[:KNOWS]-(n:Person) RETURN count(n) AS c", True),
    ("by id, middle of two steps",
     "MATCH (x:Person)-[:KNOWS]->(m)-[:KNOWS]->(y) WHERE id(m) = $id RETURN count(*) AS c",
     "MATCH (m) WHERE id(m) = $id MATCH (m)<-[:KNOWS]-(x:Person) MATCH (m)-[:KNOWS]->(y) "
     "RETURN count(*) AS c", True),
]


def build(cls, people, knows):
    """The graph through direct calls, which every class has; the node ids by person."""
    graph = cls()
    labels = ["Person"]
    ids = [graph.create_node(labels, people.properties(i)) for i in people.ids]
    for s, d, w in zip(knows.src, knows.dst, knows.w):
        graph.create_relationship(ids[s], ids[d], "KNOWS", {"w": w})
    return graph, ids


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="10,000 nodes and 100,000 relationships instead of 10x those")
    parser.add_argument("--classes", default="Graph,NetworKitGraph,RustworkxGraph,GraphrsGraph")
    parser.add_argument("--samples", type=int, default=5)
    args = parser.parse_args()
    n = 10_000 if args.quick else 100_000
    people, knows = People(n), Knows(n, 10 * n)
    anchors = random_ids(n, ANCHORS, seed=66)
    print(f"{n:,} :Person nodes, {knows.m:,} :KNOWS; median of {args.samples} samples")
    print(f"{'class':16}{'anchored':30}{'anchored':>12}{'from anchor':>13}{'ratio':>9}")
    for cls in [getattr(kestrin, name) for name in args.classes.split(",")]:
        graph, ids = build(cls, people, knows)
        for name, anchored, from_anchor, by_id in ROWS:
            params = [{"id": ids[a] if by_id else a} for a in anchors]
            for p in params[:3]:  # a few: the walk may take seconds a call
                first, second = graph.execute(anchored, p), graph.execute(from_anchor, p)
                if first != second:
                    raise SystemExit(f"{cls.__name__} {name}: {first} != {second} for {p}")
            next_a, next_f = cycling(params), cycling(params)
            times = measure({"a": lambda: graph.execute(anchored, next_a()),
                             "f": lambda: graph.execute(from_anchor, next_f())},
                            args.samples, warmup=1, budget=BUDGET_SECONDS)
            print(f"{cls.__name__:16}{name:30}{format_seconds(times['a']):>12}"
                  f"{format_seconds(times['f']):>13}{times['a'] / times['f']:>8.2f}x", flush=True)


if __name__ == "__main__":
    main()
