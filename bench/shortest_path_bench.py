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

The equivalent binds the ends first, `MATCH (a) WHERE id(a) = $a MATCH (b) WHERE id(b) = $b MATCH
p = shortestPath((a)-[:R*]->(b))` (entries: `MATCH (a:P {k: 10}), (b:P {k: 60}) MATCH p = ...`);
for the closed rows it is the same query with the bounds `*0..`, under which the start's path is
the one-node path: the ratio is the cost of the closed path beside the search for every other end.
Both answers (the path's node names) are checked to agree.

    .venv/bin/python bench/shortest_path_bench.py [--quick] [--classes Graph,...]

Runs with any build of kestrin on the path: the same script measures a baseline's .venv.
"""

import argparse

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
    args = parser.parse_args()
    sides = [10, 11, 12] if args.quick else [10, 12, 14]
    randoms = [10_000, 30_000, 100_000] if args.quick else [100_000, 300_000, 1_000_000]
    chains = [20_000, 200_000] if args.quick else [200_000, 1_000_000]
    print("ratio: equivalent / query as harness.format_ratio prints it (\"1/4x\": the query is 4 "
          "times slower)")
    print(f"{'class':15} {'row':20} {'size':>9} {'query':>11} {'equivalent':>11} {'ratio':>9}")
    for cls in [getattr(kestrin, name) for name in args.classes.split(",")]:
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
