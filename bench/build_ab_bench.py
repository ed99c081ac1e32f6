"""Two builds of kestrin side by side: workloads timed in fresh processes, interleaved on one core.

Each run of a workload is a process of its own, started with one build's interpreter and held to
one core (`taskset -c`); the runs of the two builds alternate (A, B, A, B, ...) so the machine's
noise falls on both alike. A run loads its graph, warms up once, then reports the best of a few
timed rounds (of many for the point lookups, whose round of a few milliseconds a busy machine
interrupts often). The table gives each build's median run in milliseconds and their ratio
(this build / the other: above 1 means this build is slower).

Workloads, on every store class:

- point lookup: 2,000 calls of `MATCH (n:Person {id: $id}) RETURN n.name` for random ids on
  100,000 Person nodes (id, name, age, score);
- louvain: `louvain_communities()` on 100,000 nodes and 1,000,000 random relationships with a
  float "weight", the algorithms' snapshot built beforehand (as in algo_bench.py);
- louvain + snapshot: the same call on a graph just changed, so it builds the snapshot too;
- grouped collect(DISTINCT): `MATCH (n:Person) WITH n.age % 10 AS a, collect(DISTINCT n.score)
  AS s RETURN a, size(s)` on the 100,000 Person nodes of the point lookup (as in
  grouping_bench.py).

    .venv/bin/python bench/build_ab_bench.py --other /tmp/base/.venv/bin/python [--core N]
        [--runs R] [--workload NAME ...] [--store NAME ...] [--quick]
"""

import argparse
import random
import statistics
import subprocess
import sys
import time

STORES = ("Graph", "NetworKitGraph", "RustworkxGraph", "GraphrsGraph")
POINT = "MATCH (n:Person {id: $id}) RETURN n.name"
GROUPED_DISTINCT = ("MATCH (n:Person) WITH n.age % 10 AS a, collect(DISTINCT n.score) AS s "
                    "RETURN a, size(s)")
SEED = 20261212


def best_of(rounds, function, before=None):
    """The best wall time of `rounds` calls of `function`, in milliseconds; `before` runs untimed
    ahead of each call."""
    best = float("inf")
    for _ in range(rounds):
        if before is not None:
            before()
        start = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - start)
    return best * 1000


def people(graph, scale):
    """Creates the Person nodes; returns their number and the generator that made them."""
    nodes = 100_000 // scale
    rng = random.Random(SEED)
    for i in range(nodes):
        graph.create_node(["Person"], {"id": i, "name": f"person-{i}", "age": rng.randrange(100),
                                       "score": rng.random()})
    return nodes, rng


def point_lookup(graph, scale):
    nodes, rng = people(graph, scale)
    params = [{"id": rng.randrange(nodes)} for _ in range(2_000)]
    execute = graph.execute

    def calls():
        for p in params:
            execute(POINT, p)

    calls()
    return best_of(25, calls)


def louvain_graph(graph, scale):
    nodes, edges = 100_000 // scale, 1_000_000 // scale
    rng = random.Random(SEED)
    ids = [graph.create_node([]) for _ in range(nodes)]
    create_relationship = graph.create_relationship
    for _ in range(edges):
        create_relationship(ids[rng.randrange(nodes)], ids[rng.randrange(nodes)], "R",
                            {"weight": 1.0 + 9.0 * rng.random()})


def louvain(graph, scale):
    louvain_graph(graph, scale)
    graph.louvain_communities()
    return best_of(3, graph.louvain_communities)


def louvain_with_snapshot(graph, scale):
    louvain_graph(graph, scale)

    def change():  # drops the snapshot the store keeps
        graph.execute("CREATE (n) DELETE n")

    return best_of(3, graph.louvain_communities, before=change)


def grouped_collect_distinct(graph, scale):
    people(graph, scale)
    graph.execute(GROUPED_DISTINCT)
    return best_of(5, lambda: graph.execute(GROUPED_DISTINCT))


WORKLOADS = {"point lookup": point_lookup, "louvain": louvain,
             "louvain + snapshot": louvain_with_snapshot,
             "grouped collect(DISTINCT)": grouped_collect_distinct}


def worker(workload, store, scale):
    import kestrin

    print(WORKLOADS[workload](getattr(kestrin, store)(), scale))


def run(python, core, workload, store, scale):
    command = ["taskset", "-c", str(core), python, __file__, "--worker", workload, store,
               "--scale", str(scale)]
    return float(subprocess.run(command, check=True, capture_output=True, text=True).stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--other", help="the other build's Python interpreter")
    parser.add_argument("--core", type=int, default=3)
    parser.add_argument("--runs", type=int, default=5, help="processes per build and row")
    parser.add_argument("--workload", action="append", choices=sorted(WORKLOADS))
    parser.add_argument("--store", action="append", choices=STORES)
    parser.add_argument("--quick", action="store_true", help="a tenth of the sizes, 2 runs")
    parser.add_argument("--scale", type=int, default=1, help=argparse.SUPPRESS)
    parser.add_argument("--worker", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        worker(*args.worker, args.scale)
        return
    if args.other is None:
        parser.error("--other is required")
    scale, runs = (10, 2) if args.quick else (1, args.runs)
    builds = {"this": sys.executable, "other": args.other}
    print(f"{'workload':26} {'store':16} {'this ms':>9} {'other ms':>9} {'ratio':>7}")
    for workload in args.workload or WORKLOADS:
        for store in args.store or STORES:
            times = {name: [] for name in builds}
            for _ in range(runs):
                for name, python in builds.items():
                    times[name].append(run(python, args.core, workload, store, scale))
            this, other = (statistics.median(times[name]) for name in builds)
            print(f"{workload:26} {store:16} {this:9.2f} {other:9.2f} {this / other:7.3f}",
                  flush=True)


if __name__ == "__main__":
    main()
