"""Creating nodes one call at a time: kestrin's Graph.create_node beside networkx's add_node.

Each library builds a graph of N nodes, every node with the two properties name (str) and age
(int), through one Python call per node: networkx's DiGraph.add_node(i, name=..., age=...) and
kestrin's create_node([], {...}), the like-for-like call (networkx nodes have no labels), and once
more with the label "Person" on every node (create_node(["Person"], {...})). Every build runs
in a fresh child process, alternating between the libraries, so that the timings share the
machine's state and each peak-memory reading is the child's own. Reported: the best build time of
each library, the ratio networkx / kestrin (higher is better for kestrin) and the peak resident
memory the build added, per node.

    python3 bench/python_create_nodes.py [--nodes N] [--rounds R]
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import time


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def build_kestrin(nodes, labels):
    import kestrin

    graph = kestrin.Graph()
    create_node = graph.create_node
    start = time.perf_counter()
    for i in range(nodes):
        create_node(labels, {"name": "Alice", "age": i})
    elapsed = time.perf_counter() - start
    assert graph.node_count() == nodes
    return graph, elapsed


def build_networkx(nodes):
    import networkx

    graph = networkx.DiGraph()
    add_node = graph.add_node
    start = time.perf_counter()
    for i in range(nodes):
        add_node(i, name="Alice", age=i)
    elapsed = time.perf_counter() - start
    assert graph.number_of_nodes() == nodes
    return graph, elapsed


BUILDERS = {
    "kestrin": lambda nodes: build_kestrin(nodes, []),
    "kestrin+label": lambda nodes: build_kestrin(nodes, ["Person"]),
    "networkx": build_networkx,
}
MODULES = {"kestrin": "kestrin", "kestrin+label": "kestrin", "networkx": "networkx"}


def child(library, nodes):
    # Import first, so that the baseline holds the library's own code and only the graph is counted.
    __import__(MODULES[library])
    baseline = resident_bytes()
    graph, elapsed = BUILDERS[library](nodes)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps({"seconds": elapsed, "peak_bytes": peak - baseline}))
    sys.stdout.flush()
    os._exit(0)  # the teardown of the graph is not part of the measurement


def run_child(library, nodes):
    output = subprocess.run(
        [sys.executable, __file__, "--child", library, "--nodes", str(nodes)],
        check=True, capture_output=True, text=True,
    ).stdout
    return json.loads(output)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--child", choices=sorted(BUILDERS))
    args = parser.parse_args()
    if args.child:
        child(args.child, args.nodes)
        return

    results = {name: [] for name in BUILDERS}
    for _ in range(args.rounds):
        for name in BUILDERS:
            results[name].append(run_child(name, args.nodes))

    best = {name: min(r["seconds"] for r in runs) for name, runs in results.items()}
    peak = {name: min(r["peak_bytes"] for r in runs) for name, runs in results.items()}
    print(f"{args.nodes:,} nodes with 2 properties, best of {args.rounds} rounds")
    for name in BUILDERS:
        print(f"  {name:13s} {best[name]:7.3f} s  {best[name] / args.nodes * 1e9:6.0f} ns/node"
              f"  peak {peak[name] / args.nodes:6.0f} bytes/node")
    for name in ("kestrin", "kestrin+label"):
        print(f"  speed ratio networkx / {name}: {best['networkx'] / best[name]:.2f}x"
              " (goal: at least 2x)")


if __name__ == "__main__":
    main()
