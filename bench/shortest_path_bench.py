"""Shortest paths whose ends the WHERE or the patterns give, beside the same search with its ends
matched first, per store class.

Each row times a query and its equivalent in one run, interleaved, and prints both times and the
ratio query / equivalent (1x: as fast), at a few sizes, so that the growth shows too:

- grid: `MATCH p = shortestPath((a)-[:R*]->(b)) WHERE id(a) = $a AND id(b) = $b`, from one corner
  of a square grid of relationships to the right and down to the other corner; goal within 20x,
  growing as the answer grows;
- random: the same query on a graph whose nodes have 3 relationships each, to random nodes, the
  ends two random nodes; goal within 3x;
- entries: `MATCH p = shortestPath((a:P {k: 10})-[:R*]->(b:P {k: 60}))` over :P nodes with a
  unique k in a chain `k -> k + 1` with steps `k -> k + 7`; goal within 3x;
- closed (on the grid and the random graph): `... WHERE id(a) = $a AND id(b) + 0 = $b`, which no
  seek serves, so that every node is an end, the start included: its shortest closed path is
  searched for (the grid has none).

- diamonds: `MATCH p = allShortestPaths((a)-[:R*]-(b)) WHERE id(a) = $s AND id(b) + 0 = $s`,
  the closed path around a triangle at s, which also leads through a bottleneck into a chain of
  diamonds (2^d shortest paths to its far end); time and peak memory, each in a child process,
  at 18 and 22 diamonds; goal under 64 MB at 18, under 1 s at 22;
- no return: `shortestPath((a)-[:R*2..]->(a))` and `allShortestPaths`, a bound only, on 7 nodes
  with two parallel relationships between every ordered pair but into node 0 (no path returns
  to it); time in a child process; goal under 10 ms.

The equivalent binds the ends first, `MATCH (a) WHERE id(a) = $a MATCH (b) WHERE id(b) = $b MATCH
p = shortestPath((a)-[:R*]->(b))` (entries: `MATCH (a:P {k: 10}), (b:P {k: 60}) MATCH p = ...`);
for the closed rows it is the same query with the bounds `*0..`, under which the start's path is
the one-node path: the ratio is the cost of the closed path beside the search for every other end.
Both answers (the path's node names) are checked to agree.

    .venv/bin/python bench/shortest_path_bench.py [--quick] [--classes Graph,...]

Runs with any build of kestrin on the path: the same script measures a baseline's .venv.
"""

import argparse
import json
import resource
import subprocess
import sys
import time

import numpy as np

import kestrin
from harness import SEED, format_ratio, format_seconds, measure

RETURN = " RETURN [n IN nodes(p) | n.i] AS path"
PINNED = "MATCH p = shortestPath((a)-[:R*]->(b)) WHERE id(a) = $a AND id(b) = $b" + RETURN
WALKED = "MATCH p = shortestPath((a)-[:R*]->(b)) WHERE id(a) = $a AND id(b) + 0 = $b" + RETURN
WALKED_FROM_ZERO = WALKED.replace("[:R*]", "[:R*0..]")
ENDS_FIRST = ("MATCH (a) WHERE id(a) = $a MATCH (b) WHERE id(b) = $b "
              "MATCH p = shortestPath((a)-[:R*]->(b))" + RETURN)
ENTRIES = "MATCH p = shortestPath((a:P {k: 10})-[:R*]->(b:P {k: 60}))" + RETURN
ENTRIES_FIRST = ("MATCH (a:P {k: 10}), (b:P {k: 60}) MATCH p = shortestPath((a)-[:R*]->(b))" +
                 RETURN)
CHUNK = 20_000


def with_nodes(cls, count, label="N"):
    """A graph of `count` nodes (:label {i: i}, also k: i); their ids by i."""
    graph = cls()
    for start in range(0, count, CHUNK):
        graph.execute(f"UNWIND range($s, $e) AS i CREATE (:{label} {{i: i, k: i}})",
                      {"s": start, "e": min(count, start + CHUNK) - 1})
    rows = graph.execute(f"MATCH (n:{label}) RETURN n.i AS i, id(n) AS id")
    ids = [0] * count
    for row in rows:
        ids[row["i"]] = row["id"]
    return graph, ids


def relate(graph, pairs, label="N"):
    """Relationships (:label {i: a})-[:R]->(:label {i: b}) for each (a, b), in order."""
    for start in range(0, len(pairs), CHUNK):
        graph.execute(f"UNWIND $pairs AS p MATCH (a:{label} {{k: p[0]}}), (b:{label} {{k: p[1]}}) "
                      "CREATE (a)-[:R]->(b)", {"pairs": [list(p) for p in pairs[start:start + CHUNK]]})


def grid(cls, side):
    graph, ids = with_nodes(cls, side * side)
    pairs = [(r * side + c, r * side + c + 1) for r in range(side) for c in range(side - 1)]
    pairs += [(r * side + c, (r + 1) * side + c) for r in range(side - 1) for c in range(side)]
    relate(graph, pairs)
    return graph, {"a": ids[0], "b": ids[-1]}


def random_graph(cls, nodes):
    graph, ids = with_nodes(cls, nodes)
    rng = np.random.default_rng(SEED)
    targets = rng.integers(0, nodes, 3 * nodes).tolist()
    relate(graph, [(i // 3, t) for i, t in enumerate(targets)])
    while True:  # two ends with a path between them
        a, b = rng.integers(0, nodes, 2).tolist()
        params = {"a": ids[a], "b": ids[b]}
        if graph.execute(ENDS_FIRST, params):
            return graph, params


def entries(cls, nodes):
    graph, _ = with_nodes(cls, nodes, "P")
    relate(graph, [(k, k + 1) for k in range(nodes - 1)] + [(k, k + 7) for k in range(nodes - 7)],
           "P")
    return graph, {}


DIAMONDS = ("MATCH p = allShortestPaths((a)-[:R*]-(b)) WHERE id(a) = $s AND id(b) + 0 = $s "
            "RETURN [n IN nodes(p) | n.name] AS path")
NO_RETURN = "MATCH (a:N {name: 'n0'}) MATCH p = KIND((a)-[:R*2..]->(a)) RETURN length(p) AS n"


def diamonds(cls, count):
    """A triangle s, x, y and a chain of `count` diamonds hanging off s through one relationship;
    the id of s."""
    edges = [("s", "x"), ("x", "y"), ("y", "s"), ("s", "c0")]
    for i in range(count):
        edges += [(f"c{i}", f"u{i}"), (f"c{i}", f"v{i}"), (f"u{i}", f"c{i + 1}"),
                  (f"v{i}", f"c{i + 1}")]
    return named_graph(cls, edges)


def no_return(cls):
    """7 nodes n0..n6, two parallel relationships from each to every other but n0."""
    edges = [(f"n{a}", f"n{b}") for a in range(7) for b in range(1, 7) if a != b] * 2
    return named_graph(cls, edges)


def named_graph(cls, edges):
    graph = cls()
    graph.execute("UNWIND $names AS n CREATE (:N {name: n})",
                  {"names": sorted({name for edge in edges for name in edge})})
    graph.execute("UNWIND $edges AS e MATCH (a:N {name: e[0]}), (b:N {name: e[1]}) "
                  "CREATE (a)-[:R]->(b)", {"edges": [list(edge) for edge in edges]})
    return graph


def child(job):
    """Runs one query of `job` (class, graph, size, query) in this process: its time and the
    peak resident memory over the run, as JSON."""
    cls = getattr(kestrin, job["class"])
    if job["graph"] == "diamonds":
        graph = diamonds(cls, job["size"])
        params = {"s": graph.execute("MATCH (n:N {name: 's'}) RETURN id(n) AS i")[0]["i"]}
    else:
        graph, params = no_return(cls), {}
    start = time.perf_counter()
    rows = graph.execute(job["query"], params)
    seconds = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps({"seconds": seconds, "peak": peak, "rows": len(rows)}))


def in_child(cls, graph, size, query):
    job = json.dumps({"class": cls.__name__, "graph": graph, "size": size, "query": query})
    done = subprocess.run([sys.executable, __file__, "--child", job], capture_output=True,
                          text=True, timeout=600)
    if done.returncode != 0:
        return None
    return json.loads(done.stdout)


def child_row(report_name, cls, size, graph, query):
    found = in_child(cls, graph, size, query)
    if found is None:
        print(f"{cls.__name__:15} {report_name:20} {size:>9,}  failed (memory or time)")
        return
    print(f"{cls.__name__:15} {report_name:20} {size:>9,} {format_seconds(found['seconds']):>11} "
          f"{'':>11} {'':>9}  peak {found['peak'] / 2**20:7.1f} MB, {found['rows']} rows",
          flush=True)


def row(report_name, cls, size, graph, query, equivalent, params):
    answer = graph.execute(equivalent, params)
    found = graph.execute(query, params)
    times = measure({"query": lambda: graph.execute(query, params),
                     "equivalent": lambda: graph.execute(equivalent, params)}, 3, budget=20)
    agree = "" if found == answer else "  WRONG ANSWER"
    print(f"{cls.__name__:15} {report_name:20} {size:>9,} {format_seconds(times['query']):>11} "
          f"{format_seconds(times['equivalent']):>11} "
          f"{format_ratio(times['equivalent'] / times['query']):>9}{agree}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="smaller graphs")
    parser.add_argument("--classes", default="Graph,NetworKitGraph,RustworkxGraph,GraphrsGraph")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(json.loads(args.child))
        return
    sides = [10, 11, 12] if args.quick else [10, 12, 14]
    randoms = [10_000, 30_000, 100_000] if args.quick else [100_000, 300_000, 1_000_000]
    chains = [20_000, 200_000] if args.quick else [200_000, 1_000_000]
    print("ratio: equivalent / query as harness.format_ratio prints it (\"1/4x\": the query is 4 "
          "times slower)")
    print(f"{'class':15} {'row':20} {'size':>9} {'query':>11} {'equivalent':>11} {'ratio':>9}")
    for cls in [getattr(kestrin, name) for name in args.classes.split(",")]:
        for count in [18, 22]:
            child_row("diamonds, closed", cls, count, "diamonds", DIAMONDS)
        for kind in ["shortestPath", "allShortestPaths"]:
            child_row(f"no return, {kind[:3]}", cls, 7, "no return", NO_RETURN.replace("KIND", kind))
        for side in sides:
            graph, params = grid(cls, side)
            row("grid", cls, side, graph, PINNED, ENDS_FIRST, params)
            row("grid, closed", cls, side, graph, WALKED, WALKED_FROM_ZERO, params)
        for nodes in randoms:
            graph, params = random_graph(cls, nodes)
            row("random", cls, nodes, graph, PINNED, ENDS_FIRST, params)
            row("random, closed", cls, nodes, graph, WALKED, WALKED_FROM_ZERO, params)
        for nodes in chains:
            graph, params = entries(cls, nodes)
            row("entries", cls, nodes, graph, ENTRIES, ENTRIES_FIRST, params)


if __name__ == "__main__":
    main()
