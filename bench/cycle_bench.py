"""Patterns that close a cycle beside the steps they close, on every store class.

The data: n `:Person` nodes (id, g = id % 10) and m `:KNOWS` relationships between random people
(self-loops and parallel ones among them). The graph is built in a `Graph`, saved, and loaded
into each class. Each row times a count of the rows of a pattern that closes a cycle and its
served form, the same steps without the closing one, their far node read by a filter that keeps
every row, in one run, interleaved, and prints the ratio cycle / served form with the goal (3x):

- a reciprocal pair, `(a)-[:KNOWS]->(b)-[:KNOWS]->(a)`, beside the one step it closes;
- a triangle written as one chain, and with its closing step as a second part, beside the two
  steps it closes.

    .venv/bin/python bench/cycle_bench.py [--quick] [--classes Graph,...]

Runs with any build of kestrin on the path: the same script measures a baseline's .venv.
"""

import argparse
import os
import random
import tempfile

import kestrin
from harness import SEED
from id_seek_bench import interleaved

PAIR_STEP = "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE b.g >= 0 RETURN count(*)"
TRIANGLE_STEPS = "MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c) WHERE c.g >= 0 RETURN count(*)"

# (case, query, served form)
CASES = [
    ("pair/step", "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(a) RETURN count(*)",
     PAIR_STEP),
    ("triangle/2 steps",
     "MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c)-[:KNOWS]->(a) RETURN count(*)", TRIANGLE_STEPS),
    ("triangle part/2 steps",
     "MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c), (c)-[:KNOWS]->(a) RETURN count(*)",
     TRIANGLE_STEPS),
]
GOAL = 3


def graph(n, m):
    rng = random.Random(SEED)
    made = kestrin.Graph()
    ids = made.bulk_create_nodes([(["Person"], {"id": i, "g": i % 10}) for i in range(n)])
    made.bulk_create_relationships(
        [(ids[rng.randrange(n)], ids[rng.randrange(n)], "KNOWS", {}) for _ in range(m)])
    return made


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="10,000 nodes, 50,000 relationships")
    parser.add_argument("--classes", default="Graph,NetworKitGraph,RustworkxGraph,GraphrsGraph")
    args = parser.parse_args()
    n, m = (10_000, 50_000) if args.quick else (100_000, 500_000)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "graph.json")
        graph(n, m).save(path)
        print(f"{n:,} Person nodes, {m:,} KNOWS relationships; ratio = cycle / served form")
        print(f"{'class':15} {'case':22} {'cycle ms':>10} {'served ms':>10} {'ratio':>7} "
              f"{'goal':>5}", flush=True)
        for name in args.classes.split(","):
            loaded = getattr(kestrin, name).load(path)
            for case, query, served in CASES:
                loaded.execute(query)
                loaded.execute(served)
                query_s, served_s = interleaved(lambda text=query: loaded.execute(text),
                                                lambda text=served: loaded.execute(text))
                print(f"{name:15} {case:22} {query_s * 1e3:10.3f} {served_s * 1e3:10.3f} "
                      f"{query_s / served_s:7.2f} {GOAL:>5}", flush=True)
            del loaded


if __name__ == "__main__":
    main()
