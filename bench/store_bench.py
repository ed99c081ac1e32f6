"""The four stores side by side: the same graph, the same queries and algorithms on Graph,
NetworKitGraph, RustworkxGraph and GraphrsGraph.

Each store class builds one random graph (N nodes labelled Person with two properties, M
relationships of two types with a "weight") through the direct calls, then runs every query and
algorithm of the lists below R times; the best time of each is reported per store, with the
ratio to Graph's time (below 1.0: faster than Graph). Building is timed as well.

Then one node with many distinct labels (L0, L1, ...; K of them for each count K given, 25,000 and
100,000 by default) is made three ways per store: by create_node, by load of a dump file holding
that one node, and by `MATCH (n) SET n:L0:L1:...` on a node without labels. Each time is the best
of R, the graph made or loaded before excluded from it and dropped after it; the last line of each
way gives the ratio of the largest count's time to the smallest's, which stays near the ratio of
the counts (4 for the defaults) when the labels cost time linear in their number (a cost that
compares each label with every earlier one gives 16). For reference, the same labels are given
one to each of K nodes (create_node per node, the interpreter's loop included): what the store's
table of label names costs as it grows out of the processor's caches, with no node holding more
than one label.

    python3 bench/store_bench.py [--nodes N] [--relationships M] [--rounds R]
                                 [--store NAME ...] [--label-counts K ...] [--labels-only]
"""

import argparse
import os
import random
import tempfile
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


def best_of(rounds, prepare, call):
    """The best time of `call(prepare())` over `rounds` runs; making the argument, and dropping it
    and the result after the call, are not timed."""
    best = float("inf")
    for _ in range(rounds):
        argument = prepare()
        start = time.perf_counter()
        result = call(argument)
        best = min(best, time.perf_counter() - start)
        del argument, result
    return best


def many_labels(cls, count, rounds, folder):
    """Times of the three ways one node gets `count` distinct labels (see the module's text)."""
    labels = [f"L{i}" for i in range(count)]
    path = os.path.join(folder, f"labels_{count}.json")
    saved = cls()
    saved.create_node(labels, {})
    saved.save(path)
    del saved

    def unlabelled():
        graph = cls()
        graph.create_node([], {})
        return graph

    def one_per_node(graph):
        for label in labels:
            graph.create_node((label,))

    query = "MATCH (n) SET n" + "".join(f":{label}" for label in labels)
    return {
        "create_node": best_of(rounds, cls, lambda graph: graph.create_node(labels, {})),
        "load": best_of(rounds, lambda: None, lambda _: cls.load(path)),
        "SET n:L0:L1:...": best_of(rounds, unlabelled, lambda graph: graph.execute(query)),
        "reference: one per node": best_of(rounds, cls, one_per_node),
    }


def report_many_labels(stores, counts, rounds):
    timings = {}  # (way, count) -> {store: seconds}
    with tempfile.TemporaryDirectory() as folder:
        for name in stores:
            for count in counts:
                for way, seconds in many_labels(getattr(kestrin, name), count, rounds,
                                                folder).items():
                    timings.setdefault(way, {}).setdefault(count, {})[name] = seconds
    print(f"one node with many labels, best of {rounds}")
    print(f"{'':40}" + "".join(f"{name:>24}" for name in stores))
    for way, by_count in timings.items():
        for count in counts:
            cells = [f"{by_count[count][name] * 1000:10.2f} ms" for name in stores]
            print(f"{f'{way}, {count} labels':40}" + "".join(f"{cell:>24}" for cell in cells))
        if len(counts) > 1:
            low, high = min(counts), max(counts)
            cells = [f"{by_count[high][name] / by_count[low][name]:10.2f}x" for name in stores]
            print(f"{f'{way}, {high} / {low}':40}" + "".join(f"{cell:>24}" for cell in cells))


def report_stores(args):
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=20_000)
    parser.add_argument("--relationships", type=int, default=80_000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--store", nargs="+", choices=STORES, default=list(STORES))
    parser.add_argument("--label-counts", nargs="+", type=int, default=[25_000, 100_000])
    parser.add_argument("--labels-only", action="store_true",
                        help="time only the node with many labels")
    args = parser.parse_args()
    if not args.labels_only:
        report_stores(args)
        print()
    report_many_labels(args.store, args.label_counts, args.rounds)


if __name__ == "__main__":
    main()
