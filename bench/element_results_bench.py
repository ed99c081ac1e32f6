"""Element functions against property reads, and large results against Python's own containers.

Three tables, on every store class asked for:

1. Element functions read by id. Each row times a query beside its twin that reads a property
   instead (or the element itself, for grouping and DISTINCT), and prints both and their ratio
   (1x: as fast): over 160,000 `:P` nodes with three properties, and over a social graph of 40,000
   `:Person` nodes and 640,000 `:KNOWS` relationships.
2. Large results handed to Python: nodes, relationships, paths, maps and plain rows, 160,000 to
   1,000,000 rows. Each is timed as the caller sees it (collector on), with the caller pausing the
   collector around the call, and against Python's floor: Python building the same objects
   itself with the collector paused. The ratio is the call's time over the floor.

Times are the best of several calls; the collector runs a full pass before each (outside the
time), and each result is dropped before the next call.

    .venv/bin/python bench/element_results_bench.py [--quick] [--classes Graph,...]

Runs with any build of kestrin on the path: the same script measures a baseline's .venv.
"""

import argparse
import gc
import time

import kestrin

CALLS = 5


def best_of(call, calls=CALLS, paused=False):
    """Seconds of the fastest of `calls` calls of `call`."""
    best = float("inf")
    for _ in range(calls):
        gc.collect()
        was_enabled = gc.isenabled()
        if paused:
            gc.disable()
        started = time.perf_counter()
        result = call()
        elapsed = time.perf_counter() - started
        if paused and was_enabled:
            gc.enable()
        del result
        best = min(best, elapsed)
    return best


def build_nodes(cls, nodes):
    graph = cls()
    graph.execute("UNWIND range(0, $n - 1) AS i "
                  "CREATE (:P {id: i, a: i % 100, b: 'b' + toString(i % 7)})", {"n": nodes})
    return graph


def build_social(cls, people, per_person):
    graph = cls()
    graph.execute("UNWIND range(0, $n - 1) AS i CREATE (:Person {id: i, age: i % 80})",
                  {"n": people})
    graph.execute("MATCH (a:Person) WITH a ORDER BY a.id WITH collect(a) AS people "
                  "UNWIND range(0, size(people) * $m - 1) AS x "
                  "WITH people, x / $m AS i, x % $m + 1 AS k "
                  "WITH people[i] AS a, people[(i * 7 + k * 2477) % size(people)] AS b, k "
                  "CREATE (a)-[:KNOWS {w: k}]->(b)", {"m": per_person})
    return graph


def pairs():
    """(name, query, twin query) over the :P nodes and over the social graph."""
    nodes = [
        ("sum(id(n)) | sum(n.id)", "MATCH (n:P) RETURN sum(id(n)) AS s",
         "MATCH (n:P) RETURN sum(n.id) AS s"),
        ("WITH id(n), count(*) | WITH n, count(*)",
         "MATCH (n:P) WITH id(n) AS i, count(*) AS c RETURN count(*) AS c",
         "MATCH (n:P) WITH n, count(*) AS c RETURN count(*) AS c"),
        ("count(DISTINCT id(n)) | count(DISTINCT n)",
         "MATCH (n:P) RETURN count(DISTINCT id(n)) AS c",
         "MATCH (n:P) RETURN count(DISTINCT n) AS c"),
        ("count(labels(n)) | count(n.a)", "MATCH (n:P) RETURN count(labels(n)) AS c",
         "MATCH (n:P) RETURN count(n.a) AS c"),
        ("count(keys(n)) | count(n.a)", "MATCH (n:P) RETURN count(keys(n)) AS c",
         "MATCH (n:P) RETURN count(n.a) AS c"),
        ("collect(id(n)) | collect(n.id)", "MATCH (n:P) RETURN size(collect(id(n))) AS c",
         "MATCH (n:P) RETURN size(collect(n.id)) AS c"),
    ]
    social = [
        ("social WITH id(b), count(*) | WITH b, count(*)",
         "MATCH (a:Person)-[:KNOWS]->(b) WITH id(b) AS i, count(*) AS c RETURN count(*) AS c",
         "MATCH (a:Person)-[:KNOWS]->(b) WITH b, count(*) AS c RETURN count(*) AS c"),
        ("social count(DISTINCT id(b)) | count(DISTINCT b)",
         "MATCH (a:Person)-[:KNOWS]->(b) RETURN count(DISTINCT id(b)) AS c",
         "MATCH (a:Person)-[:KNOWS]->(b) RETURN count(DISTINCT b) AS c"),
        ("social sum(id(r)) | sum(r.w)", "MATCH ()-[r:KNOWS]->() RETURN sum(id(r)) AS s",
         "MATCH ()-[r:KNOWS]->() RETURN sum(r.w) AS s"),
        ("social count(type(r)) | count(r.w)", "MATCH ()-[r:KNOWS]->() RETURN count(type(r)) AS c",
         "MATCH ()-[r:KNOWS]->() RETURN count(r.w) AS c"),
        ("social count(keys(r)) | count(r.w)", "MATCH ()-[r:KNOWS]->() RETURN count(keys(r)) AS c",
         "MATCH ()-[r:KNOWS]->() RETURN count(r.w) AS c"),
        ("social count(startNode(r)) | count(r.w)",
         "MATCH ()-[r:KNOWS]->() RETURN count(startNode(r)) AS c",
         "MATCH ()-[r:KNOWS]->() RETURN count(r.w) AS c"),
        ("social count(endNode(r)) | count(r.w)",
         "MATCH ()-[r:KNOWS]->() RETURN count(endNode(r)) AS c",
         "MATCH ()-[r:KNOWS]->() RETURN count(r.w) AS c"),
        ("social sum(id(b)) | sum(b.id)",
         "MATCH (a:Person)-[:KNOWS]->(b) RETURN sum(id(b)) AS s",
         "MATCH (a:Person)-[:KNOWS]->(b) RETURN sum(b.id) AS s"),
    ]
    return nodes, social


def element_rows(cls, graph, social):
    node_pairs, social_pairs = pairs()
    for name, query, twin in node_pairs + social_pairs:
        g = social if name.startswith("social") else graph
        query_s = best_of(lambda: g.execute(query))
        twin_s = best_of(lambda: g.execute(twin))
        print(f"{cls.__name__:15} {name:52} {query_s * 1e3:9.1f} {twin_s * 1e3:9.1f} "
              f"{query_s / twin_s:7.2f}", flush=True)


# Python's floor for each large result: the same objects built by Python itself, from plain
# tuples made ahead (outside the time).
def floor_nodes(rows):
    made = [(n["id"], n["labels"][0], n["properties"]["id"], n["properties"]["a"],
             n["properties"]["b"]) for n in (r["n"] for r in rows)]
    return lambda: [{"n": {"id": i, "labels": [label], "properties": {"id": p, "a": a, "b": b}}}
                    for i, label, p, a, b in made]


def floor_relationships(rows):
    made = [(r["id"], r["start_node_id"], r["end_node_id"], r["type"], r["properties"]["w"])
            for r in (row["r"] for row in rows)]
    return lambda: [{"r": {"id": i, "start_node_id": s, "end_node_id": e, "type": t,
                           "properties": {"w": w}}} for i, s, e, t, w in made]


def floor_paths(rows):
    def node(n):
        return (n["id"], n["labels"][0], n["properties"]["id"], n["properties"]["age"])

    made = [(node(p["nodes"][0]), node(p["nodes"][1]), p["relationships"][0])
            for p in (row["p"] for row in rows)]
    made = [(a, b, (r["id"], r["start_node_id"], r["end_node_id"], r["type"], r["properties"]["w"]))
            for a, b, r in made]
    return lambda: [{"p": {
        "nodes": [{"id": a[0], "labels": [a[1]], "properties": {"id": a[2], "age": a[3]}},
                  {"id": b[0], "labels": [b[1]], "properties": {"id": b[2], "age": b[3]}}],
        "relationships": [{"id": r[0], "start_node_id": r[1], "end_node_id": r[2], "type": r[3],
                           "properties": {"w": r[4]}}]}} for a, b, r in made]


def floor_maps(rows):
    made = [(m["id"], m["a"], m["b"]) for m in (row["m"] for row in rows)]
    return lambda: [{"m": {"id": i, "a": a, "b": b}} for i, a, b in made]


def floor_plain(rows):
    made = [(row["i"], row["s"]) for row in rows]
    return lambda: [{"i": i, "s": s} for i, s in made]


def result_rows(cls, graph, social, quick):
    million = 100_000 if quick else 1_000_000
    cases = [
        ("nodes: MATCH (n:P) RETURN n", graph, "MATCH (n:P) RETURN n", floor_nodes),
        ("relationships: RETURN r", social, "MATCH ()-[r:KNOWS]->() RETURN r LIMIT 320000",
         floor_relationships),
        ("paths: RETURN p", social, "MATCH p = (:Person)-[:KNOWS]->() RETURN p LIMIT 160000",
         floor_paths),
        ("maps: RETURN {id, a, b}", graph, "MATCH (n:P) RETURN {id: n.id, a: n.a, b: n.b} AS m",
         floor_maps),
        (f"plain: UNWIND {million:,} rows RETURN i, s", graph,
         f"UNWIND range(1, {million}) AS i RETURN i, 'x' AS s", floor_plain),
    ]
    for name, g, query, floor in cases:
        rows = g.execute(query)
        build = floor(rows)
        assert build() == rows, name
        count = len(rows)
        del rows
        on_s = best_of(lambda: g.execute(query))
        paused_s = best_of(lambda: g.execute(query), paused=True)
        floor_s = best_of(build, paused=True)
        floor_on_s = best_of(build)
        print(f"{cls.__name__:15} {name:40} {count:>9,} {on_s * 1e3:9.1f} {paused_s * 1e3:9.1f} "
              f"{floor_on_s * 1e3:9.1f} {floor_s * 1e3:9.1f} {on_s / floor_s:7.2f}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="a tenth of the nodes and relationships, 100,000 plain rows")
    parser.add_argument("--classes", default="Graph,NetworKitGraph,RustworkxGraph,GraphrsGraph")
    args = parser.parse_args()
    scale = 10 if args.quick else 1
    classes = [getattr(kestrin, name) for name in args.classes.split(",")]
    for cls in classes:
        graph = build_nodes(cls, 160_000 // scale)
        social = build_social(cls, 40_000 // scale, 16)
        print(f"{'class':15} {'query | twin':52} {'query ms':>9} {'twin ms':>9} {'ratio':>7}")
        element_rows(cls, graph, social)
        print(f"{'class':15} {'result':40} {'rows':>9} {'gc on ms':>9} {'paused':>9} "
              f"{'py on':>9} {'py floor':>9} {'on/floor':>7}")
        result_rows(cls, graph, social, args.quick)


if __name__ == "__main__":
    main()
