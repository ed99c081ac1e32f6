"""The four stores side by side: the same graph, the same queries and algorithms on Graph,
NetworKitGraph, RustworkxGraph and GraphrsGraph.

Each store class builds one random graph (N nodes labelled Person with two properties, M
relationships of two types with a "weight") through the direct calls, then runs every query and
algorithm of the lists below R times; the best time of each is reported per store, with the
ratio to Graph's time (below 1.0: faster than Graph). Building is timed as well.

    python3 bench/store_bench.py [--nodes N] [--relationships M] [--rounds R]
                                 [--store NAME ...]
"""

import argparse
import random
import time

import kestrin

STORES = ("Graph", "NetworKitGraph", "RustworkxGraph", "GraphrsGraph")

QUERIES = [
    ("label scan and filter", "MATCH (p:Person) WHERE p.age > 60 RETURN count(p) AS n"),
    ("one hop", "MATCH (a:Person)-[:KNOWS]->(b) RETURN count(b) AS n"),
    ("two hops from a few", "MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c) WHERE a.age = 30 "
                            "RETURN count(c) AS n"),
    ("grouping", "MATCH (a:Person)-[r]->(b) RETURN type(r) AS t, count(*) AS n, "
                 "avg(r.weight) AS w"),
    ("order and limit", "MATCH (p:Person) RETURN p.name AS name ORDER BY p.age DESC, name "
                        "LIMIT 10"),
]

ALGORITHMS = [
    ("degree_centrality", ()),
    ("pagerank", ()),
    ("connected_components", ()),
    ("strongly_connected_components", ()),
    ("bfs_path", (1, 2)),
    ("dijkstra_path", (1, 2)),
    ("label_propagation_communities", ()),
]


def build(cls, nodes, relationships, seed):
    rng = random.Random(seed)
    graph = cls()
    start = time.perf_counter()
    for i in range(nodes):
        graph.create_node(["Person"], {"name": f"p{i}", "age": rng.randrange(100)})
    for _ in range(relationships):
        graph.create_relationship(rng.randrange(1, nodes + 1), rng.randrange(1, nodes + 1),
                                  rng.choice(("KNOWS", "LIKES")), {"weight": rng.random()})
    return graph, time.perf_counter() - start


def best_time(call, rounds):
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=20_000)
    parser.add_argument("--relationships", type=int, default=80_000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--store", nargs="+", choices=STORES, default=list(STORES))
    args = parser.parse_args()

    timings = {}  # row name -> {store: seconds}
    for name in args.store:
        graph, seconds = build(getattr(kestrin, name), args.nodes, args.relationships, seed=7)
        timings.setdefault("build (direct calls)", {})[name] = seconds
        for label, query in QUERIES:
            timings.setdefault(label, {})[name] = best_time(lambda: graph.execute(query),
                                                             args.rounds)
        for method, arguments in ALGORITHMS:
            run = getattr(graph, method)
            timings.setdefault(method, {})[name] = best_time(lambda: run(*arguments), args.rounds)

    print(f"{args.nodes} nodes, {args.relationships} relationships, best of {args.rounds}")
    header = f"{'':32}" + "".join(f"{name:>24}" for name in args.store)
    print(header)
    for row, by_store in timings.items():
        cells = []
        for name in args.store:
            seconds = by_store[name]
            base = by_store.get("Graph")
            ratio = f" ({seconds / base:4.2f}x)" if base and name != "Graph" else ""
            cells.append(f"{seconds * 1000:10.2f} ms{ratio}")
        print(f"{row:32}" + "".join(f"{cell:>24}" for cell in cells))


if __name__ == "__main__":
    main()
