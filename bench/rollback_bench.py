"""The cost of undoing a call: a call failing at its end against the same call succeeding, and the
same call once more on the graph the failure was undone on, on every store class, at three sizes
of change.

Each case builds its graph through the direct calls, then runs one query that makes N changes; the
failing run ends the same query with `WITH count(*) AS n RETURN n - 'x'`, a type error raised after
every change is made, so the call is undone whole, and then runs the query again without that end
("again"). A fresh graph is built for every run; the best of R runs is reported, and the ratio of
failing to succeeding (the undo's share: goal at most 3 at the largest size), of each failing time
to the one at the size before ("vs before"; goal about 2 where the size doubles: the undo grows as
the change does), and of the call after a failure to the call on a fresh graph ("again/ok"; goal
about 1: what an undo leaves behind costs later calls nothing).

  - detach delete: the hub has a relationship to every leaf; `MATCH (l:Leaf) DETACH DELETE l`;
  - fan-out: `MATCH (h:Hub), (l:Leaf) CREATE (h)-[:R]->(l)`;
  - rewire: `MATCH (h:Hub)-[r:R]->(l:Leaf) DELETE r CREATE (l)-[:S]->(h)`, walking the hub's
    relationships newest first, each new relationship taking the slot a deleted one left;
  - set and remove: `MATCH (l:Leaf) SET l.p = 1 REMOVE l:Leaf`;
  - merge keys: one hub node without properties; `MATCH (h:Hub) SET h += $m`, $m a map of N new
    keys, each undone by taking it off the end of the one map;
  - remove keys: one hub node with 2N properties; `MATCH (h:Hub) SET h += $m`, $m setting every
    other key to null, so that the removals and their undo each pass over the whole map.

The first four cases build a hub and N leaves (the hub linked to each for detach delete and
rewire) and change every leaf.

    python3 bench/rollback_bench.py [--sizes N ...] [--rounds R] [--store NAME ...]
                                    [--case NAME ...]
"""

import argparse
import time

import kestrin

STORES = ("Graph", "NetworKitGraph", "RustworkxGraph", "GraphrsGraph")
FAILING_END = " WITH count(*) AS n RETURN n - 'x'"


class Case:
    """A graph made for size N (`build(graph_class, n)`), the query, its parameters for size N, and
    what the graph shows that the failed call must leave as it was (`shown(graph)`)."""

    def __init__(self, build, query, parameters=lambda n: {}, shown=lambda g: g.edge_count()):
        self.build, self.query, self.parameters, self.shown = build, query, parameters, shown


def hub_and_leaves(linked):
    def build(graph_class, leaves):
        graph = graph_class()
        hub = graph.create_node(["Hub"], {})
        for i in range(leaves):
            leaf = graph.create_node(["Leaf"], {"i": i})
            if linked:
                graph.create_relationship(hub, leaf, "R", {})
        return graph
    return build


def wide_hub(keys_per_change):
    def build(graph_class, n):
        graph = graph_class()
        graph.create_node(["Hub"], {f"k{i}": i for i in range(keys_per_change * n)})
        return graph
    return build


def hub_keys(graph):
    return graph.execute("MATCH (h:Hub) RETURN keys(h) AS k")[0]["k"]


MERGE = "MATCH (h:Hub) SET h += $m"

CASES = {
    "detach delete": Case(hub_and_leaves(True), "MATCH (l:Leaf) DETACH DELETE l"),
    "fan-out": Case(hub_and_leaves(False), "MATCH (h:Hub), (l:Leaf) CREATE (h)-[:R]->(l)"),
    "rewire": Case(hub_and_leaves(True),
                   "MATCH (h:Hub)-[r:R]->(l:Leaf) DELETE r CREATE (l)-[:S]->(h)"),
    "set and remove": Case(hub_and_leaves(False), "MATCH (l:Leaf) SET l.p = 1 REMOVE l:Leaf"),
    "merge keys": Case(wide_hub(0), MERGE, lambda n: {"m": {f"k{i}": i for i in range(n)}},
                       hub_keys),
    "remove keys": Case(wide_hub(2), MERGE,
                        lambda n: {"m": {f"k{i}": None for i in range(0, 2 * n, 2)}}, hub_keys),
}


def timed(graph, query, parameters):
    start = time.perf_counter()
    graph.execute(query, parameters)
    return time.perf_counter() - start


def best_seconds(graph_class, n, name, rounds):
    """The best times of the call succeeding, failing, and succeeding after it failed."""
    case = CASES[name]
    parameters = case.parameters(n)
    ok = failing = again = float("inf")
    for _ in range(rounds):
        ok = min(ok, timed(case.build(graph_class, n), case.query, parameters))
        graph = case.build(graph_class, n)
        before = case.shown(graph)
        start = time.perf_counter()
        try:
            graph.execute(case.query + FAILING_END, parameters)
        except RuntimeError:
            pass
        failing = min(failing, time.perf_counter() - start)
        if case.shown(graph) != before:
            raise SystemExit(f"{graph_class.__name__} {name}: the failed call left changes")
        again = min(again, timed(graph, case.query, parameters))
    return ok, failing, again


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[20_000, 40_000, 80_000])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--store", nargs="+", choices=STORES, default=list(STORES))
    parser.add_argument("--case", nargs="+", choices=list(CASES), default=list(CASES))
    args = parser.parse_args()

    print(f"{'store':<16}{'case':<16}{'changes':>9}{'ok ms':>9}{'failing ms':>11}"
          f"{'failing/ok':>12}{'vs before':>11}{'again ms':>9}{'again/ok':>10}")
    for store in args.store:
        graph_class = getattr(kestrin, store)
        for case in args.case:
            previous = None
            for n in args.sizes:
                ok, failing, again = best_seconds(graph_class, n, case, args.rounds)
                growth = f"{failing / previous:>11.2f}" if previous else f"{'':>11}"
                print(f"{store:<16}{case:<16}{n:>9}{ok * 1e3:>9.1f}{failing * 1e3:>11.1f}"
                      f"{failing / ok:>12.2f}{growth}{again * 1e3:>9.1f}{again / ok:>10.2f}",
                      flush=True)
                previous = failing


if __name__ == "__main__":
    main()
