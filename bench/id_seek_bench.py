"""Elements pinned by id beside the same work through the property lookup, on every store class.

Each row runs a query that finds its nodes or relationships by id (`id(x) = e`, `id(x) IN e`) and
the query that does the same work through the equality lookup of a property (`(x:P {k: e})`), on
one graph of nodes `(:P {k: i})` in a chain `(:P {k: i})-[:T]->(:P {k: i + 1})` built through
UNWIND ... CREATE (only Graph has bulk loaders). Both are timed in one run, interleaved, and the
row reports their times and the ratio pinned / lookup (below 2 is the goal). The pairs query,
which creates a relationship per row, is also run at several node counts and row counts: its time
per row should not grow with the node count.

    .venv/bin/python bench/id_seek_bench.py [--quick] [--classes Graph,...] [--pairs-nodes N,...]

Runs with any build of kestrin on the path: the same script measures a baseline's .venv.
"""

import argparse
import statistics
import time

import kestrin

SAMPLE_SECONDS = 0.05
SAMPLES = 5
SLOW_SECONDS = 1.0  # a call taking longer is timed once


def per_call(call):
    """Seconds per call: the median of samples that each last about SAMPLE_SECONDS."""
    started = time.perf_counter()
    call()
    first = time.perf_counter() - started
    if first > SLOW_SECONDS:
        return first
    repeat = max(1, int(SAMPLE_SECONDS / max(first, 1e-6)))
    samples = []
    for _ in range(SAMPLES):
        started = time.perf_counter()
        for _ in range(repeat):
            call()
        samples.append((time.perf_counter() - started) / repeat)
    return statistics.median(samples)


def build(cls, nodes):
    graph = cls()
    graph.execute("UNWIND range(0, $n - 1) AS i CREATE (:P {k: i})", {"n": nodes})
    graph.execute("UNWIND range(0, $n - 2) AS i MATCH (a:P {k: i}), (b:P {k: i + 1}) "
                  "CREATE (a)-[:T]->(b)", {"n": nodes})
    rows = graph.execute("MATCH (x:P) RETURN id(x) AS id, x.k AS k")
    id_of = {row["k"]: row["id"] for row in rows}
    rels = graph.execute("MATCH (a:P)-[r:T]->() RETURN id(r) AS id, a.k AS k ORDER BY id LIMIT 20")
    return graph, id_of, rels


def spread(count, nodes):
    """`count` property values spread over the nodes."""
    step = max(1, nodes // count)
    return [(i * step) % nodes for i in range(count)]


def cases(id_of, rels, nodes):
    """(name, pinned query, its parameters, lookup query, its parameters)."""
    ks = spread(1000, nodes)
    ids = [id_of[k] for k in ks]
    return [
        ("UNWIND $ids AS i MATCH (x) WHERE id(x) = i",
         "UNWIND $ids AS i MATCH (x) WHERE id(x) = i RETURN count(*) AS c", {"ids": ids},
         "UNWIND $ks AS i MATCH (x:P {k: i}) RETURN count(*) AS c", {"ks": ks}),
        ("MATCH (x) WHERE id(x) IN $ids",
         "MATCH (x) WHERE id(x) IN $ids RETURN count(*) AS c", {"ids": ids},
         "UNWIND $ks AS i MATCH (x:P {k: i}) RETURN count(*) AS c", {"ks": ks}),
        ("MATCH (a), (b) WHERE id(a) = $x AND id(b) = $y",
         "MATCH (a), (b) WHERE id(a) = $x AND id(b) = $y RETURN count(*) AS c",
         {"x": id_of[1], "y": id_of[2]},
         "MATCH (a:P {k: $x}), (b:P {k: $y}) RETURN count(*) AS c", {"x": 1, "y": 2}),
        ("UNWIND range(1, 20) MATCH ()-[r]->() WHERE id(r) = i",
         "UNWIND $rs AS i MATCH ()-[r]->() WHERE id(r) = i RETURN count(*) AS c",
         {"rs": [row["id"] for row in rels]},
         "UNWIND $ks AS i MATCH (:P {k: i})-[r]->() RETURN count(*) AS c",
         {"ks": [row["k"] for row in rels]}),
        ("MATCH (a:P {k: 5}) MATCH (b) WHERE id(b) = id(a) + 1",
         "MATCH (a:P {k: 5}) MATCH (b) WHERE id(b) = id(a) + 1 RETURN count(*) AS c", {},
         "MATCH (a:P {k: 5}) MATCH (b:P {k: a.k + 1}) RETURN count(*) AS c", {}),
    ]


def pairs(graph, id_of, nodes, count):
    ks = spread(2 * count, nodes)
    by_id = [{"s": id_of[ks[2 * i]], "t": id_of[ks[2 * i + 1]]} for i in range(count)]
    by_k = [{"s": ks[2 * i], "t": ks[2 * i + 1]} for i in range(count)]
    return (("UNWIND $rows AS r MATCH (a), (b) WHERE id(a) = r.s AND id(b) = r.t "
             "CREATE (a)-[:L]->(b)", {"rows": by_id}),
            ("UNWIND $rows AS r MATCH (a:P {k: r.s}), (b:P {k: r.t}) CREATE (a)-[:L]->(b)",
             {"rows": by_k}))


def interleaved(first, second):
    """Seconds per call of two calls timed in turn: the second round is the one reported, unless
    the first call is slow."""
    for _ in range(2):
        first_s = per_call(first)
        second_s = per_call(second)
        if first_s > SLOW_SECONDS:
            break
    return first_s, second_s


def measure(graph, pinned, pinned_params, lookup, lookup_params):
    answer = graph.execute(lookup, lookup_params)  # makes the lookup's table
    if "RETURN" in pinned:
        assert graph.execute(pinned, pinned_params) == answer, pinned
    return interleaved(lambda: graph.execute(pinned, pinned_params),
                       lambda: graph.execute(lookup, lookup_params))


def row(cls, name, nodes, pinned_s, lookup_s):
    print(f"{cls.__name__:15} {name:56} {nodes:>7,} {pinned_s * 1e3:10.3f} {lookup_s * 1e3:10.3f} "
          f"{pinned_s / lookup_s:7.2f}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="10,000 nodes instead of 100,000")
    parser.add_argument("--classes", default="Graph,NetworKitGraph,RustworkxGraph,GraphrsGraph")
    parser.add_argument("--pairs-nodes", default="1000,2000,4000",
                        help="node counts of the pairs query (the walk is quadratic in them)")
    args = parser.parse_args()
    nodes = 10_000 if args.quick else 100_000
    classes = [getattr(kestrin, name) for name in args.classes.split(",")]
    print(f"{'class':15} {'query':56} {'nodes':>7} {'pinned ms':>10} {'lookup ms':>10} "
          f"{'ratio':>7}")
    for cls in classes:
        graph, id_of, rels = build(cls, nodes)
        for name, pinned, pinned_params, lookup, lookup_params in cases(id_of, rels, nodes):
            row(cls, name, nodes, *measure(graph, pinned, pinned_params, lookup, lookup_params))
        for pair_nodes in [int(n) for n in args.pairs_nodes.split(",")]:
            graph, id_of, _ = build(cls, pair_nodes)
            for count in (20, 80):
                pinned, lookup = pairs(graph, id_of, pair_nodes, count)
                row(cls, f"pairs: {count} rows, CREATE", pair_nodes,
                    *measure(graph, *pinned, *lookup))


if __name__ == "__main__":
    main()
