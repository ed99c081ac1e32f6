"""Stores after churn: deleting a hub, algorithms after many deletions, and the memory kept for
deleted entities, on every store class, each class in a process of its own.

Rows, per class:

  - hub N: `MATCH (h:H) DETACH DELETE h` where h has N relationships (half outgoing, half
    incoming, each to a node of its own); the best time of R runs, each on a graph of its own,
    the classes' runs taken in turn in one process, and its ratio to the same on `Graph` (goal:
    within 5x, growing as N grows);
  - pagerank: `pagerank()` on 10 live nodes in a ring after C nodes were created (in one call)
    and deleted, against the same on a fresh graph of those 10 nodes (goal: within 50x). Each
    timed call builds the algorithms' snapshot anew: between calls, untimed, a node is created
    and deleted, which drops the snapshot the store keeps. NetworKitGraph's algorithms run on the
    store's slots, freed ones included (its normalisations and pagerank's convergence count them),
    so its answer may differ from the fresh graph's, which the row marks;
  - kept: pairs of nodes joined by a relationship, C / 10 at a time, created and deleted (DETACH
    DELETE) in rounds: what the process holds more after the last of 10 rounds than after the
    second, per pair deleted in between (goal: a few bytes: a store keeps for deleted entities
    only what the ids ever given cost, about 4 or 8 bytes an id).

Each class also reports the peak resident memory of a process of its own, in which its pagerank
and memory rows are measured (the memory first, before anything else).

    python3 bench/churn_bench.py [--quick] [--store NAME ...]
"""

import argparse
import ast
import resource
import statistics
import subprocess
import sys
import time

import kestrin

STORES = ("Graph", "NetworKitGraph", "RustworkxGraph", "GraphrsGraph")
CHURN = 1_000_000
HUB_SIZES = (25_000, 100_000)


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * resource.getpagesize()


def peak_bytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def hub_graph(graph_class, n):
    graph = graph_class()
    graph.execute("CREATE (:H)")
    graph.execute("MATCH (h:H) UNWIND range(1, $n) AS i CREATE (h)-[:R]->(:L)", {"n": n // 2})
    graph.execute("MATCH (h:H) UNWIND range(1, $n) AS i CREATE (h)<-[:R]-(:L)", {"n": n - n // 2})
    return graph


def hub_times(stores, n, runs):
    """The best time of each store's hub deletion, the stores' runs taken in turn."""
    best = dict.fromkeys(stores, float("inf"))
    for _ in range(runs):
        for store in stores:
            graph = hub_graph(getattr(kestrin, store), n)
            start = time.perf_counter()
            graph.execute("MATCH (h:H) DETACH DELETE h")
            best[store] = min(best[store], time.perf_counter() - start)
            assert graph.edge_count() == 0
    return best


def ring(graph):
    graph.execute("UNWIND range(0, 9) AS i CREATE (:P {i: i})")
    graph.execute("MATCH (a:P), (b:P) WHERE b.i = (a.i + 1) % 10 CREATE (a)-[:R]->(b)")


def cold_pagerank_time(graph, samples):
    """The median time of pagerank() with the snapshot built anew for each call."""
    times = []
    for _ in range(samples):
        graph.execute("CREATE (:Tmp)")
        graph.execute("MATCH (t:Tmp) DELETE t")
        start = time.perf_counter()
        graph.pagerank()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def one_store(store, quick):
    graph_class = getattr(kestrin, store)
    samples = 50 if quick else 200
    fields = {}
    graph = graph_class()
    chunk = CHURN // 10
    for round_number in range(10):
        graph.execute("UNWIND range(1, $n) AS i CREATE (:Z)-[:T]->(:Z)", {"n": chunk})
        graph.execute("MATCH (z:Z) DETACH DELETE z")
        if round_number == 1:
            second = resident_bytes()
    fields["kept"] = (resident_bytes() - second) / (8 * chunk)
    del graph

    fresh = graph_class()
    ring(fresh)
    churned = graph_class()
    churned.execute("UNWIND range(1, $n) AS i CREATE (:Y)", {"n": CHURN})
    churned.execute("MATCH (y:Y) DELETE y")
    ring(churned)
    fields["same"] = float(list(churned.pagerank().values()) == list(fresh.pagerank().values()))
    fields["fresh"] = cold_pagerank_time(fresh, samples)
    fields["churned"] = cold_pagerank_time(churned, samples)
    fields["peak"] = peak_bytes()
    print(repr(fields), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="one run per hub, fewer samples")
    parser.add_argument("--store", action="append", choices=STORES)
    parser.add_argument("--one", choices=STORES, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.one:
        one_store(args.one, args.quick)
        return

    stores = args.store or STORES
    results = {}
    for store in stores:
        command = [sys.executable, __file__, "--one", store] + (["--quick"] if args.quick else [])
        output = subprocess.run(command, check=True, capture_output=True, text=True).stdout
        results[store] = ast.literal_eval(output)
    for n in HUB_SIZES:
        for store, seconds in hub_times(stores, n, 1 if args.quick else 3).items():
            results[store][f"hub {n // 1000}K"] = seconds

    reference = results.get("Graph")
    hubs = [f"hub {n // 1000}K" for n in HUB_SIZES]
    print(f"hub N: MATCH (h:H) DETACH DELETE h, ms (ratio to Graph); pagerank on 10 nodes after "
          f"{CHURN:,} deleted vs fresh, ms; kept: bytes per deleted pair; peak: MB")
    header = "".join(f"{hub:>20}" for hub in hubs)
    print(f"{'store':<16}{header}{'pagerank fresh':>16}{'churned':>10}{'ratio':>8}"
          f"{'kept':>8}{'peak':>8}")
    for store, row in results.items():
        cells = ""
        for hub in hubs:
            ratio = f"({row[hub] / reference[hub]:.1f}x)" if reference else ""
            cells += f"{row[hub] * 1e3:>12.2f}{ratio:>8}"
        print(f"{store:<16}{cells}{row['fresh'] * 1e3:>16.3f}{row['churned'] * 1e3:>10.3f}"
              f"{row['churned'] / row['fresh']:>8.1f}{row['kept']:>8.1f}"
              f"{row['peak'] / 2**20:>8.0f}{'' if row['same'] else '  (pagerank differs)'}",
              flush=True)


if __name__ == "__main__":
    main()
