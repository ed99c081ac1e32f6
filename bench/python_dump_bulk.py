"""Bulk loading and dump files: kestrin beside networkx, in one run.

Both libraries build the same graph of N nodes and M relationships, every node with the label
"Person" (networkx: no labels) and the properties name (str), age (int) and score (float), every
relationship of type KNOWS with since (int) and weight (float):

  - build: kestrin's Graph.bulk_create_nodes / bulk_create_relationships beside networkx's
    MultiDiGraph.add_nodes_from / add_edges_from (parallel relationships kept on both sides);
  - save:  Graph.save beside json.dump of networkx.node_link_data into a file;
  - load:  Graph.load beside networkx.node_link_graph of json.load from the file.

Each library runs in a fresh child process, so that the memory a build adds (resident memory
after the build less before it, the input lists excluded) is its own; the children run one after
the other on the same machine. Each step is timed twice: by the process's CPU time, which other
work on a shared machine barely changes (the ratios are taken from it), and by the wall clock,
which includes waiting for the disk (save syncs its file) and for a busy machine. Reported:
seconds per step, the ratio networkx / kestrin (higher is better for kestrin), the dump file sizes
with kestrin's MB/s each way (CPU time), and the memory of each graph.

    python3 bench/python_dump_bulk.py [--nodes N] [--relationships M] [--rounds R]
"""

import argparse
import gc
import json
import os
import subprocess
import sys
import tempfile
import time


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def make_input(nodes, relationships):
    node_rows = [(i, {"name": f"person{i}", "age": i % 90, "score": i * 0.25}) for i in range(nodes)]
    edge_rows = [((i * 7919) % nodes, (i * 104729 + 17) % nodes,
                  {"since": 1990 + i % 35, "weight": (i % 1000) / 7.0})
                 for i in range(relationships)]
    return node_rows, edge_rows


def timed(step):
    """The step's result and its (CPU, wall) seconds."""
    gc.collect()
    cpu, wall = time.process_time(), time.perf_counter()
    result = step()
    return result, (time.process_time() - cpu, time.perf_counter() - wall)


def run_kestrin(node_rows, edge_rows, path):
    import kestrin

    nodes = [(["Person"], properties) for _, properties in node_rows]
    relationships = [(a + 1, b + 1, "KNOWS", properties) for a, b, properties in edge_rows]
    before = resident_bytes()
    graph = kestrin.Graph()
    _, build_nodes = timed(lambda: graph.bulk_create_nodes(nodes))
    _, build_edges = timed(lambda: graph.bulk_create_relationships(relationships))
    memory = resident_bytes() - before
    assert (graph.node_count(), graph.edge_count()) == (len(nodes), len(relationships))
    _, save = timed(lambda: graph.save(path))
    size = os.path.getsize(path)
    del graph
    loaded, load = timed(lambda: kestrin.Graph.load(path))
    assert loaded.edge_count() == len(relationships)
    return {"build_nodes": build_nodes, "build_edges": build_edges, "save": save, "load": load,
            "memory": memory, "size": size}


def run_networkx(node_rows, edge_rows, path):
    import networkx

    before = resident_bytes()
    graph = networkx.MultiDiGraph()
    _, build_nodes = timed(lambda: graph.add_nodes_from(node_rows))
    _, build_edges = timed(lambda: graph.add_edges_from(edge_rows))
    memory = resident_bytes() - before
    assert graph.number_of_edges() == len(edge_rows)

    def save():
        with open(path, "w") as out:
            json.dump(networkx.node_link_data(graph, edges="edges"), out)

    def load():
        with open(path) as dump:
            return networkx.node_link_graph(json.load(dump), edges="edges")

    _, save_time = timed(save)
    size = os.path.getsize(path)
    del graph
    loaded, load_time = timed(load)
    assert loaded.number_of_edges() == len(edge_rows)
    return {"build_nodes": build_nodes, "build_edges": build_edges, "save": save_time,
            "load": load_time, "memory": memory, "size": size}


def child(library, nodes, relationships):
    node_rows, edge_rows = make_input(nodes, relationships)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "graph.json")
        run = run_kestrin if library == "kestrin" else run_networkx
        print(json.dumps(run(node_rows, edge_rows, path)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=1_000_000)
    parser.add_argument("--relationships", type=int, default=5_000_000)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--child", choices=["kestrin", "networkx"], help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.child, args.nodes, args.relationships)
        return

    best = {}
    for _ in range(args.rounds):
        for library in ("kestrin", "networkx"):
            output = subprocess.run(
                [sys.executable, __file__, "--child", library, "--nodes", str(args.nodes),
                 "--relationships", str(args.relationships)],
                check=True, capture_output=True, text=True).stdout
            result = json.loads(output)
            kept = best.setdefault(library, result)
            for key, value in result.items():
                kept[key] = min(kept[key], value)  # (CPU, wall) pairs compare by CPU

    kestrin, networkx = best["kestrin"], best["networkx"]
    print(f"{args.nodes:,} nodes, {args.relationships:,} relationships, best of {args.rounds}")
    print(f"{'step':<20}{'kestrin cpu s':>15}{'networkx cpu s':>16}{'ratio':>8}"
          f"{'kestrin wall s':>16}{'networkx wall s':>17}{'ratio':>8}")
    for key, label in (("build_nodes", "bulk nodes"), ("build_edges", "bulk relationships"),
                       ("save", "save"), ("load", "load")):
        (k_cpu, k_wall), (n_cpu, n_wall) = kestrin[key], networkx[key]
        print(f"{label:<20}{k_cpu:>15.3f}{n_cpu:>16.3f}{n_cpu / k_cpu:>7.1f}x"
              f"{k_wall:>16.3f}{n_wall:>17.3f}{n_wall / k_wall:>7.1f}x")
    megabytes = kestrin["size"] / 1e6
    print(f"dump file: kestrin {megabytes:.0f} MB ({megabytes / kestrin['save'][0]:.0f} MB/s "
          f"written, {megabytes / kestrin['load'][0]:.0f} MB/s read); "
          f"networkx {networkx['size'] / 1e6:.0f} MB")
    print(f"graph memory: kestrin {kestrin['memory'] / 1e6:.0f} MB, "
          f"networkx {networkx['memory'] / 1e6:.0f} MB "
          f"({networkx['memory'] / kestrin['memory']:.1f}x)")


if __name__ == "__main__":
    main()
