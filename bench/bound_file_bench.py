"""Saves and loads of a bound file (a regular file that is a mount point of its own, as a single file
bound into a container is), for one or several installed builds of kestrin side by side.

Run as root (each build's runs take place in a mount namespace of their own, made with unshare,
which holds the bind), best held to two cores as a small container is:

    taskset -c 0,1 python3 bench/bound_file_bench.py --build new=.venv/bin/python \\
        --build old=../old/.venv/bin/python [--loaders 1,3,6] [--saves 5] [--nodes 16000] \\
        [--large-nodes 500000] [--rounds 3] [--dir FOLDER]

Saves beside loads: a dump of --nodes nodes (about 4.9 MB at 16,000) is bound over a file, and
1, 3 or 6 processes load it in a loop, each load checked to hold one graph whole (the saves
alternate between nodes labelled A and B, laid out alike, so a mix would hold some of each). Half
a second after the loaders have started, one process saves the graph into the file --saves times,
one save after the other, each timed from its call to its return. Reported per build and number of
loaders: the longest and the median save, the saves that failed (a wait for the file's lock ends
after 30 s), the loads done and any that failed or were mixed.

Alone: a dump of --large-nodes nodes (about 140 MB at 500,000) saved into the bound file and into a
regular file beside it, then loaded from each, and a dump of one node loaded 2,000 times from a
regular file (the cost of a load's open and lock); the best of --rounds, the builds taking turns,
with the ratio of the first build's time to each other build's.

Every build's figures come from the same run on the same machine; the dumps of each build are
written by that build from the same generated graphs.
"""

import argparse
import json
import os
import shlex
import subprocess
import sys
import tempfile

# Runs inside the mount namespace, with the build's Python: the driver of one measurement, which
# prints its figures as JSON on its last line.
DRIVER = r'''
import json, os, statistics, subprocess, sys, time
from kestrin import Graph

def graph_of(nodes, label):
    graph = Graph()
    graph.bulk_create_nodes([([label], {"text": "x" * 100, "id": i}) for i in range(nodes)])
    return graph

def large_graph(nodes):
    graph = Graph()
    graph.bulk_create_nodes([(["Person"], {"name": f"person{i}", "age": i % 90, "score": i * 0.25})
                             for i in range(nodes)])
    return graph

LOADER = """
import os, sys
from kestrin import Graph
target, nodes = sys.argv[1], int(sys.argv[2])
stop = target + ".stop"
loads = failed = mixed = 0
print("ready", flush=True)
while not os.path.exists(stop):
    try:
        graph = Graph.load(target)
    except RuntimeError:
        failed += 1
        continue
    labelled_a = graph.execute("MATCH (n:A) RETURN count(*) AS c")[0]["c"]
    mixed += graph.node_count() != nodes or labelled_a not in (0, nodes)
    loads += 1
print(loads, failed, mixed, flush=True)
"""

def beside_loads(target, loaders, saves, nodes):
    graphs = [graph_of(nodes, "A"), graph_of(nodes, "B")]
    graphs[0].save(target)
    stop = target + ".stop"
    if os.path.exists(stop):
        os.remove(stop)
    children = [subprocess.Popen([sys.executable, "-c", LOADER, target, str(nodes)],
                                 stdout=subprocess.PIPE, text=True) for _ in range(loaders)]
    for loader in children:
        assert loader.stdout.readline() == "ready\n"
    time.sleep(0.5)  # every loader is loading by now
    times, failures = [], 0
    for k in range(saves):
        start = time.perf_counter()
        try:
            graphs[(k + 1) % 2].save(target)
        except RuntimeError:
            failures += 1
        times.append(time.perf_counter() - start)
    open(stop, "w").close()
    counts = [list(map(int, loader.communicate()[0].split())) for loader in children]
    return {"longest": max(times), "median": statistics.median(times), "failed": failures,
            "loads": sum(c[0] for c in counts), "load_failures": sum(c[1] for c in counts),
            "mixed": sum(c[2] for c in counts)}

def alone(target, regular, nodes):
    graph = large_graph(nodes)
    figures = {}
    for name, path in (("bound", target), ("regular", regular)):
        start = time.perf_counter()
        graph.save(path)
        figures["save " + name] = time.perf_counter() - start
    for name, path in (("bound", target), ("regular", regular)):
        start = time.perf_counter()
        loaded = Graph.load(path)
        figures["load " + name] = time.perf_counter() - start
        assert loaded.node_count() == nodes
        del loaded
    tiny = regular + ".tiny"
    one = Graph()
    one.create_node(["A"])
    one.save(tiny)
    start = time.perf_counter()
    for _ in range(2000):
        Graph.load(tiny)
    figures["load one node"] = (time.perf_counter() - start) / 2000
    return figures

mode = sys.argv[1]
if mode == "beside":
    result = beside_loads(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
else:
    result = alone(sys.argv[2], sys.argv[3], int(sys.argv[4]))
print(json.dumps(result))
'''


def run_bound(python, folder, *arguments):
    """Runs the driver with `python` in a mount namespace of its own, where folder/target.json is a
    mount point of folder/source.json; its figures."""
    source = os.path.join(folder, "source.json")
    target = os.path.join(folder, "target.json")
    for path in (source, target):
        open(path, "w").close()
    command = (f"mount --bind {shlex.quote(source)} {shlex.quote(target)} && exec "
               f"{shlex.quote(python)} -c {shlex.quote(DRIVER)} "
               + " ".join(shlex.quote(str(argument)) for argument in arguments))
    ran = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", command],
                         capture_output=True, text=True, cwd=folder)
    if ran.returncode != 0:
        sys.exit(f"the driver failed:\n{ran.stderr}")
    return json.loads(ran.stdout.splitlines()[-1])


def format_seconds(seconds):
    if seconds < 1e-3:
        return f"{seconds * 1e6:.1f} µs"
    return f"{seconds * 1e3:.0f} ms" if seconds < 1 else f"{seconds:.2f} s"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", action="append", required=True, metavar="NAME=PYTHON",
                        help="a build: a name and the Python of the environment it is installed in")
    parser.add_argument("--loaders", default="1,3,6", help="numbers of looping loaders")
    parser.add_argument("--saves", type=int, default=5, help="saves timed beside the loaders")
    parser.add_argument("--nodes", type=int, default=16000, help="nodes of the dump loaded")
    parser.add_argument("--large-nodes", type=int, default=500000, help="nodes of the large dump")
    parser.add_argument("--rounds", type=int, default=3, help="rounds of the lone saves and loads")
    parser.add_argument("--dir", default=None, help="the folder the files are made in")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("bound_file_bench.py binds a file in a mount namespace of its own: run it as root")
    builds = {name: os.path.abspath(python)
              for name, python in (build.split("=", 1) for build in args.build)}
    first = next(iter(builds))
    folder = tempfile.mkdtemp(prefix="kestrin-bound-", dir=args.dir)

    print(f"## Saves beside looping loads ({args.nodes:,} nodes, {args.saves} saves)\n")
    print("| loaders | build | longest save | median save | failed saves | loads | "
          "failed or mixed loads |")
    print("|---:|---|---:|---:|---:|---:|---:|")
    for loaders in map(int, args.loaders.split(",")):
        for name, python in builds.items():
            figures = run_bound(python, folder, "beside", os.path.join(folder, "target.json"),
                                loaders, args.saves, args.nodes)
            print(f"| {loaders} | {name} | {format_seconds(figures['longest'])} | "
                  f"{format_seconds(figures['median'])} | {figures['failed']} | "
                  f"{figures['loads']:,} | {figures['load_failures'] + figures['mixed']} |",
                  flush=True)

    print(f"\n## Alone ({args.large_nodes:,} nodes; best of {args.rounds})\n")
    best = {name: {} for name in builds}
    for _ in range(args.rounds):
        for name, python in builds.items():
            figures = run_bound(python, folder, "alone", os.path.join(folder, "target.json"),
                                os.path.join(folder, "regular.json"), args.large_nodes)
            for case, seconds in figures.items():
                best[name][case] = min(best[name].get(case, seconds), seconds)
    cases = list(best[first])
    print("| case | " + " | ".join(builds) + " | " +
          " | ".join(f"{first} / {name}" for name in builds if name != first) + " |")
    print("|---|" + "---:|" * (2 * len(builds) - 1))
    for case in cases:
        print(f"| {case} | " + " | ".join(format_seconds(best[name][case]) for name in builds)
              + " | " + " | ".join(f"{best[first][case] / best[name][case]:.2f}"
                                   for name in builds if name != first) + " |")
    size = os.path.getsize(os.path.join(folder, "regular.json"))
    print(f"\nThe large dump: {size / 1e6:.0f} MB. Files in {folder}.")


if __name__ == "__main__":
    main()
