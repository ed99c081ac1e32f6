"""Matches over relationships beside numpy, on every store class.

The data: n `:Person` nodes (id, name, age = id % 80) and m `:KNOWS` relationships between random
people (w a float in [0, 1)), a fifth of them (m / 6) into one `:Hub` node and one into a `:Leaf`
node, neither of them a Person. The graph is built in a `Graph`, saved, and loaded into each class.
Each row times a query and its yardstick in one run, interleaved, and prints the ratio query /
yardstick with the goal:

- numpy yardsticks: the same arithmetic over arrays of the same values (the relationships between
  Person nodes as arrays of their ends' positions, the ages and weights as arrays), for the forms
  of one join too: either direction, a filter on the far end, another label on the far end;
- `max(r.w)` with the start label against the same query without it (goal 1.5x);
- ORDER BY b.id DESC LIMIT 10 over the join against max(b.id) over it (goal 3x);
- the triangle count against the two-step count it closes, both from the people of one age
  (goal 5x);
- the first three calls of a whole-graph join, on a freshly loaded graph, against three steady
  calls (goal 5x).

    .venv/bin/python bench/batched_match_bench.py [--quick] [--classes Graph,...]

Runs with any build of kestrin on the path: the same script measures a baseline's .venv.
"""

import argparse
import os
import tempfile
import time

import numpy as np

import kestrin
from harness import SEED
from id_seek_bench import interleaved, per_call

JOIN = "MATCH (a:Person)-[:KNOWS]->(b:Person) "


class Data:
    def __init__(self, n, m):
        rng = np.random.default_rng(SEED)
        self.n = n
        self.hub, self.leaf = n, n + 1  # positions of the two other nodes
        hub_count = m // 6
        src = rng.integers(0, n, m)
        dst = rng.integers(0, n, m)
        dst[:hub_count] = self.hub
        dst[hub_count] = self.leaf
        order = rng.permutation(m)
        self.src, self.dst = src[order], dst[order]
        self.w = rng.random(m)
        self.age = np.arange(n + 2) % 80
        person = self.dst < n  # every start is a Person
        self.psrc, self.pdst, self.pw = self.src[person], self.dst[person], self.w[person]

    def graph(self):
        graph = kestrin.Graph()
        ids = graph.bulk_create_nodes(
            [(["Person"], {"id": i, "name": f"person-{i}", "age": i % 80}) for i in range(self.n)]
            + [(["Hub"], {"id": self.hub, "age": self.hub % 80}),
               (["Leaf"], {"id": self.leaf, "age": self.leaf % 80})])
        graph.bulk_create_relationships(
            [(ids[s], ids[d], "KNOWS", {"w": w})
             for s, d, w in zip(self.src.tolist(), self.dst.tolist(), self.w.tolist())])
        return graph


def numpy_cases(d):
    age, src, dst, w = d.age, d.psrc, d.pdst, d.pw
    n = d.n

    def grouped_age():
        return np.bincount(age[dst], minlength=80)

    def avg_w():
        sums = np.bincount(age[src], weights=w, minlength=80)
        return sums / np.bincount(age[src], minlength=80)

    def in_degree_over_20():
        return int(np.count_nonzero(np.bincount(dst, minlength=n) > 20))

    def two_steps():
        out_degree = np.bincount(src, minlength=n)
        return int(out_degree[dst[age[src] == 30]].sum())

    def all_equal_age():
        return int(np.count_nonzero(age[d.src] == age[d.dst]))

    def grouped_start_age():
        return np.bincount(age[src], minlength=80)

    def both_ways_age():
        return np.bincount(age[dst], minlength=80) + np.bincount(age[src], minlength=80)

    def far_filter():
        return np.bincount(age[src][age[dst] >= 30], minlength=80)

    def avg_w_to_hub():
        into = d.dst == d.hub
        starts = age[d.src[into]]
        return np.bincount(starts, weights=d.w[into], minlength=80) / np.maximum(
            np.bincount(starts, minlength=80), 1)

    return {
        "a-filter": lambda: int(np.count_nonzero(age[src] >= 30)),
        "group a.age": grouped_start_age,
        "both ways": both_ways_age,
        "far filter": far_filter,
        "avg w to hub": avg_w_to_hub,
        "b-filter": lambda: int(np.count_nonzero(age[dst] >= 30)),
        "group b.age": grouped_age,
        "avg r.w": avg_w,
        "in-degree": in_degree_over_20,
        "two steps": two_steps,
        "no labels": all_equal_age,
        "max": lambda: float(w.max()),
    }


# (case, query, yardstick: a numpy case or a query, goal)
CASES = [
    ("a filter", JOIN + "WHERE a.age >= 30 RETURN count(*)", "a-filter", 6),
    ("b filter, in", "MATCH (b:Person)<-[:KNOWS]-(a:Person) WHERE b.age >= 30 RETURN count(*)",
     "b-filter", 6),
    ("group b.age", JOIN + "RETURN b.age, count(*) ORDER BY b.age", "group b.age", 10),
    ("avg(r.w)", "MATCH (a:Person)-[r:KNOWS]->(b:Person) RETURN a.age, avg(r.w)", "avg r.w", 10),
    ("group a.age, in", "MATCH (b:Person)<-[:KNOWS]-(a:Person) RETURN a.age, count(*)",
     "group a.age", 10),
    ("either way", "MATCH (a:Person)-[:KNOWS]-(b:Person) RETURN b.age, count(*)", "both ways", 10),
    ("far filter", JOIN + "WHERE b.age >= 30 RETURN a.age, count(*)", "far filter", 10),
    ("far label Hub", "MATCH (a:Person)-[r:KNOWS]->(:Hub) RETURN a.age, avg(r.w)",
     "avg w to hub", 10),
    ("group by b", JOIN + "WITH b, count(*) AS d WHERE d > 20 RETURN count(*)", "in-degree", 10),
    ("two steps", "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) WHERE a.age = 30 "
     "RETURN count(*)", "two steps", 10),
    ("no labels", "MATCH (a)-[:KNOWS]->(b) WHERE a.age = b.age RETURN count(*)", "no labels", 6),
    ("max(r.w)", "MATCH (:Person)-[r:KNOWS]->(:Person) RETURN max(r.w)", "max", 40),
    ("max label/none", "MATCH (:Person)-[r:KNOWS]->() RETURN max(r.w)",
     "MATCH ()-[r:KNOWS]->() RETURN max(r.w)", 1.5),
    ("top 10/max", JOIN + "RETURN b.id ORDER BY b.id DESC LIMIT 10",
     JOIN + "RETURN max(b.id)", 3),
    ("triangle/2-step", "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person), "
     "(c)-[:KNOWS]->(a) WHERE a.age = 30 RETURN count(*)",
     "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) WHERE a.age = 30 "
     "RETURN count(*)", 5),
]

FIRST_CALLS = JOIN + "WHERE a.age = b.age RETURN count(*)"


def timed(call):
    started = time.perf_counter()
    call()
    return time.perf_counter() - started


def arguments(description):
    """The command line (--quick, --classes) and the sizes it asks for: (arguments, n, m)."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--quick", action="store_true", help="10,000 nodes, 120,000 relationships")
    parser.add_argument("--classes", default="Graph,NetworKitGraph,RustworkxGraph,GraphrsGraph")
    args = parser.parse_args()
    return (args, 10_000, 120_000) if args.quick else (args, 100_000, 1_200_000)


def main():
    args, n, m = arguments(__doc__.split("\n\n")[0])
    data = Data(n, m)
    numpy = numpy_cases(data)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "graph.json")
        data.graph().save(path)
        print(f"{n:,} Person nodes, {m:,} KNOWS relationships; ratio = query / yardstick")
        print(f"{'class':15} {'case':16} {'query ms':>10} {'yardstick ms':>13} {'ratio':>8} "
              f"{'goal':>6}", flush=True)
        for name in args.classes.split(","):
            cls = getattr(kestrin, name)
            graph = cls.load(path)
            first = sum(timed(lambda: graph.execute(FIRST_CALLS)) for _ in range(3))
            steady = 3 * per_call(lambda: graph.execute(FIRST_CALLS))
            print(f"{name:15} {'first 3 calls':16} {first * 1e3:10.3f} {steady * 1e3:13.3f} "
                  f"{first / steady:8.2f} {5:>6}", flush=True)
            for case, query, yardstick, goal in CASES:
                graph.execute(query)
                reference = numpy.get(yardstick) or (
                    lambda text=yardstick: graph.execute(text))
                query_s, reference_s = interleaved(lambda text=query: graph.execute(text),
                                                   reference)
                print(f"{name:15} {case:16} {query_s * 1e3:10.3f} {reference_s * 1e3:13.3f} "
                      f"{query_s / reference_s:8.2f} {goal:>6}", flush=True)
            del graph


if __name__ == "__main__":
    main()
