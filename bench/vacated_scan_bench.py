"""Scans over a store with many vacant slots: the scans of all nodes and of all relationships over
a small graph after N creations were undone or N entities deleted, against the same scans on a
fresh graph, on every store class.

The small graph is 80 nodes (:X {i}) in a ring of 80 relationships [:R {i}]. Then, on a graph of
its own per case:

  - undone nodes: `UNWIND range(1, N) AS i CREATE (:Y {i: i})` ending in a type error, undone whole;
  - deleted nodes: the same creation succeeding, then `MATCH (y:Y) DELETE y`;
  - undone pairs: N relationships [:T {i}], each between two new nodes (:Z), ending in a type error;
  - deleted pairs: the same made, then `MATCH (z:Z) DETACH DELETE z`.

Each case runs the three scans, which give the small graph's rows as on the fresh graph: all nodes
(`MATCH (x) RETURN x.i`), all relationships (`MATCH ()-[r]->() RETURN r.i`) and a count of
two-step chains, which passes over all relationships (`MATCH (a)-[:R]->(b:X)-[:R]->(c) RETURN
count(*)`). Reported per class, case and scan: the best time per call of R samples (each sample
some calls; the samples on the fresh graph and on the case's graph taken in turn) and its ratio to
the same scan on the fresh graph (goal: within 20; a scan that walks every slot ever used grows
with N instead).

    python3 bench/vacated_scan_bench.py [--size N] [--samples R] [--store NAME ...]
"""

import argparse
import time

import kestrin

STORES = ("Graph", "NetworKitGraph", "RustworkxGraph", "GraphrsGraph")
FAILING_END = " WITH count(*) AS n RETURN n - 'x'"
SCANS = (
    ("nodes", "MATCH (x) RETURN x.i"),
    ("relationships", "MATCH ()-[r]->() RETURN r.i"),
    ("chain count", "MATCH (a)-[:R]->(b:X)-[:R]->(c) RETURN count(*) AS c"),
)
CALLS_PER_SAMPLE = 20

MAKE_NODES = "UNWIND range(1, $n) AS i CREATE (:Y {i: i})"
MAKE_PAIRS = "UNWIND range(1, $n) AS i CREATE (:Z)-[:T {i: i}]->(:Z)"
CASES = (
    ("undone nodes", MAKE_NODES, None),
    ("deleted nodes", MAKE_NODES, "MATCH (y:Y) DELETE y"),
    ("undone pairs", MAKE_PAIRS, None),
    ("deleted pairs", MAKE_PAIRS, "MATCH (z:Z) DETACH DELETE z"),
)


def small_graph(graph_class):
    graph = graph_class()
    graph.execute("UNWIND range(0, 79) AS i CREATE (:X {i: i})")
    graph.execute("MATCH (a:X), (b:X) WHERE b.i = (a.i + 1) % 80 CREATE (a)-[:R {i: a.i}]->(b)")
    return graph


def vacate(graph, make, delete, n):
    """Leaves N vacant slots behind: N creations undone (delete None) or made and deleted."""
    if delete is None:
        try:
            graph.execute(make + FAILING_END, {"n": n})
        except RuntimeError:
            return
        raise AssertionError("the call meant to fail succeeded")
    graph.execute(make, {"n": n})
    graph.execute(delete)


def best_times(graphs, query, samples):
    """The best time per call of `query` on each graph, their samples interleaved so that the
    machine's noise falls on all of them alike."""
    best = [float("inf")] * len(graphs)
    for _ in range(samples):
        for at, graph in enumerate(graphs):
            start = time.perf_counter()
            for _ in range(CALLS_PER_SAMPLE):
                graph.execute(query)
            best[at] = min(best[at], (time.perf_counter() - start) / CALLS_PER_SAMPLE)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--size", type=int, default=1_000_000)
    parser.add_argument("--samples", type=int, default=20)
    parser.add_argument("--store", action="append", choices=STORES)
    args = parser.parse_args()

    print(f"N = {args.size:,}; best of {args.samples} samples of {CALLS_PER_SAMPLE} calls")
    print(f"{'store':<16}{'case':<16}{'scan':<15}{'fresh ms':>10}{'after ms':>10}{'ratio':>9}")
    for store in args.store or STORES:
        graph_class = getattr(kestrin, store)
        fresh = small_graph(graph_class)
        for case, make, delete in CASES:
            graph = small_graph(graph_class)
            vacate(graph, make, delete, args.size)
            for scan, query in SCANS:
                assert graph.execute(query) == fresh.execute(query), (store, case, scan)
                fresh_time, after = best_times([fresh, graph], query, args.samples)
                print(f"{store:<16}{case:<16}{scan:<15}{fresh_time * 1e3:>10.4f}"
                      f"{after * 1e3:>10.4f}{after / fresh_time:>9.1f}", flush=True)
            del graph


if __name__ == "__main__":
    main()
