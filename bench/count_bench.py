"""Whole-graph counts, groups and relationship rows beside their yardsticks, on every store class.

On n `:Person` nodes (id, name, age, score) and m random `:KNOWS` relationships (w a float; the
data of bench/harness.py), each row times a query and its yardstick in one run, interleaved, and
prints the ratio query / yardstick with the goal:

- `count(n)`, `count(r)` against `count(*)` of the same pattern (goal: within 10x);
- a filter + `count(*)` against the same filter + `count(n.id)` (goal: within 1.5x);
- the degree query (a group per node of its outgoing relationships, top 10) against numpy's
  bincount + argpartition over the same relationships (goal: within 10x);
- `max(r.w)` over every KNOWS relationship against numpy's max over the values (goal: within 60x);
- the equal-age join against numpy's gather and compare (goal: within 6x).

    .venv/bin/python bench/count_bench.py [--quick] [--classes Graph,...] [--nodes N --rels M]

Runs with any build of kestrin on the path: the same script measures a baseline's .venv.
"""

import argparse

import numpy as np

import kestrin
from harness import Knows, People
from id_seek_bench import interleaved


def load(cls, people, knows):
    graph = cls()
    labels = ["Person"]
    if hasattr(graph, "bulk_create_nodes"):
        ids = graph.bulk_create_nodes([(labels, people.properties(i)) for i in people.ids])
        graph.bulk_create_relationships(
            [(ids[s], ids[d], "KNOWS", {"w": w}) for s, d, w in zip(knows.src, knows.dst, knows.w)])
        return graph
    create_node = graph.create_node
    ids = [create_node(labels, people.properties(i)) for i in people.ids]
    create_relationship = graph.create_relationship
    for s, d, w in zip(knows.src, knows.dst, knows.w):
        create_relationship(ids[s], ids[d], "KNOWS", {"w": w})
    return graph


def yardsticks(people, knows):
    """{name: (callable, answer)}: the numpy arithmetic on arrays of the same values."""
    src = np.array(knows.src)
    dst = np.array(knows.dst)
    w = np.array(knows.w)
    ages = np.array(people.ages)

    def degrees():
        counts = np.bincount(src, minlength=people.n)
        top = np.argpartition(counts, -10)[-10:]
        return sorted(counts[top].tolist(), reverse=True)

    return {
        "degree": (degrees, degrees()),
        "max": (lambda: w.max(), float(w.max())),
        "join": (lambda: int(np.count_nonzero(ages[src] == ages[dst])),
                 int(np.count_nonzero(ages[src] == ages[dst]))),
    }


def value(rows):
    return next(iter(rows[0].values()))


# (name, query, yardstick query or numpy yardstick name, goal ratio)
CASES = [
    ("count(n)", "MATCH (n) RETURN count(n)", "MATCH (n) RETURN count(*)", 10),
    ("count(r)", "MATCH ()-[r]->() RETURN count(r)", "MATCH ()-[r]->() RETURN count(*)", 10),
    ("filter count(*)", "MATCH (n:Person) WHERE n.age >= 30 RETURN count(*)",
     "MATCH (n:Person) WHERE n.age >= 30 RETURN count(n.id)", 1.5),
    ("degree top 10", "MATCH (n:Person)-[:KNOWS]->() RETURN n.id, count(*) AS d "
     "ORDER BY d DESC LIMIT 10", "degree", 10),
    ("max(r.w)", "MATCH (:Person)-[r:KNOWS]->() RETURN max(r.w)", "max", 60),
    ("equal-age join", "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.age = b.age "
     "RETURN count(*)", "join", 6),
]


def check(name, rows, expected):
    if name == "degree top 10":
        got = [row["d"] for row in rows]
    else:
        got = value(rows)
    if got != expected:
        print(f"  WRONG ANSWER for {name}: {got!r} (expected {expected!r})", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="10,000 nodes, 100,000 relationships")
    parser.add_argument("--classes", default="Graph,NetworKitGraph,RustworkxGraph,GraphrsGraph")
    parser.add_argument("--nodes", type=int)
    parser.add_argument("--rels", type=int)
    args = parser.parse_args()
    nodes = args.nodes or (10_000 if args.quick else 100_000)
    rels = args.rels or (100_000 if args.quick else 1_200_000)
    people = People(nodes)
    knows = Knows(nodes, rels)
    numpy_cases = yardsticks(people, knows)
    print(f"{nodes:,} Person nodes, {rels:,} KNOWS relationships; ratio = query / yardstick")
    print(f"{'class':15} {'case':16} {'query ms':>10} {'yardstick ms':>13} {'ratio':>8} "
          f"{'goal':>6}", flush=True)
    for name in args.classes.split(","):
        cls = getattr(kestrin, name)
        graph = load(cls, people, knows)
        for case, query, yardstick, goal in CASES:
            rows = graph.execute(query)
            if yardstick in numpy_cases:
                reference, expected = numpy_cases[yardstick]
                check(case, rows, expected)
            else:
                expected = value(graph.execute(yardstick))
                check(case, rows, expected)
                reference = lambda text=yardstick: graph.execute(text)  # noqa: E731
            query_s, reference_s = interleaved(lambda text=query: graph.execute(text), reference)
            print(f"{name:15} {case:16} {query_s * 1e3:10.3f} {reference_s * 1e3:13.3f} "
                  f"{query_s / reference_s:8.2f} {goal:>6}", flush=True)
        del graph


if __name__ == "__main__":
    main()
