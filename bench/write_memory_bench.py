"""Peak memory of queries that write many properties: what a call's undo log and the stores' maps
cost while the call runs.

Each case runs in a fresh child process under an address-space limit (--limit, in GB): the child
builds its graph with the direct calls, notes its resident memory, runs one query and reports its
peak resident memory (ru_maxrss) and the query's wall time. Reported per case: the peak, the peak
less the memory before the query (what the query added at its worst), and the seconds; a case that
runs out of memory under the limit says so.

  - set 400 keys: 1,000 nodes without properties, `MATCH (n) SET n.p0 = 0, ..., n.p399 = 399`;
  - merge 400 keys: the same keys written with `MATCH (n) SET n += $m`;
  - counter writes: one node with 1,000 properties, `UNWIND range(1, 100000) AS i MATCH (n)
    SET n.c = i`;
  - remove 400 keys: 1,000 nodes with the 400 properties, `MATCH (n) REMOVE n.p0, ..., n.p399`;
  - remove from a wide map: one node with 300,000 properties, `MATCH (n) SET n += $m` with every
    300th key set to null in $m (1,000 removals from one map; goal: well under a second).

    python3 bench/write_memory_bench.py [--limit GB] [--store NAME] [--case NAME ...]
"""

import argparse
import json
import resource
import subprocess
import sys
import time

KEYS = 400


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * resource.getpagesize()


def set_keys(graph_class):
    graph = graph_class()
    for _ in range(1000):
        graph.create_node([], {})
    items = ", ".join(f"n.p{i} = {i}" for i in range(KEYS))
    return graph, f"MATCH (n) SET {items}", {}


def merge_keys(graph_class):
    graph = graph_class()
    for _ in range(1000):
        graph.create_node([], {})
    return graph, "MATCH (n) SET n += $m", {"m": {f"p{i}": i for i in range(KEYS)}}


def counter_writes(graph_class):
    graph = graph_class()
    graph.create_node([], {f"k{i}": i for i in range(1000)})
    return graph, "UNWIND range(1, 100000) AS i MATCH (n) SET n.c = i", {}


def remove_keys(graph_class):
    graph = graph_class()
    properties = {f"p{i}": i for i in range(KEYS)}
    for _ in range(1000):
        graph.create_node([], properties)
    items = ", ".join(f"n.p{i}" for i in range(KEYS))
    return graph, f"MATCH (n) REMOVE {items}", {}


def remove_from_wide_map(graph_class):
    graph = graph_class()
    graph.create_node([], {f"k{i}": i for i in range(300_000)})
    return graph, "MATCH (n) SET n += $m", {"m": {f"k{i}": None for i in range(0, 300_000, 300)}}


CASES = {
    "set 400 keys": set_keys,
    "merge 400 keys": merge_keys,
    "counter writes": counter_writes,
    "remove 400 keys": remove_keys,
    "remove from a wide map": remove_from_wide_map,
}


def child(case, store, limit_gb):
    limit = int(limit_gb * 2**30)
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    import kestrin

    graph, query, parameters = CASES[case](getattr(kestrin, store))
    before = resident_bytes()
    start = time.perf_counter()
    try:
        graph.execute(query, parameters)
        outcome = "ok"
    except MemoryError:
        outcome = "out of memory"
    seconds = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps({"outcome": outcome, "before": before, "peak": peak, "seconds": seconds}))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--limit", type=float, default=6.0, help="address-space limit in GB")
    parser.add_argument("--store", default="Graph")
    parser.add_argument("--case", nargs="+", choices=list(CASES), default=list(CASES))
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.child, args.store, args.limit)
        return

    print(f"{args.store}, address space limited to {args.limit:g} GB")
    print(f"{'case':<24}{'peak MB':>10}{'added MB':>10}{'seconds':>10}")
    for case in args.case:
        output = subprocess.run(
            [sys.executable, __file__, "--child", case, "--store", args.store,
             "--limit", str(args.limit)],
            check=True, capture_output=True, text=True).stdout
        result = json.loads(output)
        note = "" if result["outcome"] == "ok" else f"  ({result['outcome']})"
        print(f"{case:<24}{result['peak'] / 1e6:>10.0f}"
              f"{(result['peak'] - result['before']) / 1e6:>10.0f}{result['seconds']:>10.2f}{note}")


if __name__ == "__main__":
    main()
