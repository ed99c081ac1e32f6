"""Start nodes found by what serves them, however the query is written, on every store class.

Each row runs a query written one way beside the same work written the way the property lookup
already served (the "served" form), on one graph of `:P` nodes with a unique integer k, g = k % 10,
a text name, and twelve more keys p0 ... p11 (k + i), every tenth node also `:Q`, and 1,000 `:A`
and 1,000 `:B` nodes with a shared key k; built through UNWIND ... CREATE (not every class has bulk
loaders). Both are timed in one run, interleaved, and the row reports their times and the ratio
form / served (1x: as fast). The answers of the two are checked to be equal first. Then the
times of four long lists given to a seek, a lookup or IN, on a graph of one node, to compare
between builds (run the script with each).

    .venv/bin/python bench/access_path_bench.py [--quick] [--classes Graph,...]

Runs with any build of kestrin on the path: the same script measures a baseline's .venv.
"""

import argparse

import kestrin
from id_seek_bench import interleaved, per_call

KEYS = 12


def build(cls, nodes):
    graph = cls()
    more = ", ".join(f"p{j}: i + {j}" for j in range(KEYS))
    graph.execute(f"UNWIND range(0, $n - 1) AS i "
                  f"CREATE (n:P {{k: i, g: i % 10, name: 'name-' + toString(i), {more}}}) "
                  f"WITH n, i WHERE i % 10 = 0 SET n:Q", {"n": nodes})
    graph.execute("MATCH (a:P) WHERE a.k % 1000 = 0 MATCH (b:P {k: a.k + 1}) CREATE (a)-[:R]->(b)")
    graph.execute("UNWIND range(0, 999) AS i CREATE (:A {k: i}), (:B {k: i * 3})")
    return graph


def cases(nodes):
    """(name, form, served form, parameters); `{v}` is a k in the middle of the graph."""
    v = nodes // 2
    where_and = "MATCH (n:P) WHERE n.k = $v AND {c} RETURN n.k AS k"
    served_and = "MATCH (n:P {{k: $v}}) WHERE {c} RETURN n.k AS k"
    rows = []
    for name, conjunct in [("n:Q", "n:Q"), ("NOT n:Q", "NOT n:Q"),
                           ("STARTS WITH", "n.name STARTS WITH 'name-1'"),
                           ("CONTAINS", "n.name CONTAINS '1'"),
                           ("=~", "n.name =~ 'name-.*'"), ("n.g IN [5, 6]", "n.g IN [5, 6]"),
                           ("EXISTS {...}", "EXISTS { (n)-->() }")]:
        rows.append((f"n.k = $v AND {name}", where_and.format(c=conjunct),
                     served_and.format(c=conjunct), {"v": v}))
    rows += [
        ("(a:P {k: $v}), (b:P) WHERE b.k = a.g",
         "MATCH (a:P {k: $v}), (b:P) WHERE b.k = a.g RETURN b.k AS k",
         "MATCH (a:P {k: $v}) MATCH (b:P {k: a.g}) RETURN b.k AS k", {"v": v}),
        ("(a:A), (b:B) WHERE a.k = b.k",
         "MATCH (a:A), (b:B) WHERE a.k = b.k RETURN count(*) AS c",
         "MATCH (a:A) MATCH (b:B {k: a.k}) RETURN count(*) AS c", {}),
        ("{g: 5, k: $v}", "MATCH (n:P {g: 5, k: $v}) RETURN n.k AS k",
         "MATCH (n:P {k: $v, g: 5}) RETURN n.k AS k", {"v": v + 5 - v % 10}),
        ("WHERE n.g = 5 AND n.k = $v", "MATCH (n:P) WHERE n.g = 5 AND n.k = $v RETURN n.k AS k",
         "MATCH (n:P {k: $v, g: 5}) RETURN n.k AS k", {"v": v + 5 - v % 10}),
    ]
    for name, value in [("null", None), ("a map", {"a": 1}), ("NaN", float("nan"))]:
        rows.append((f"n.k = $p, $p {name}", "MATCH (n:P) WHERE n.k = $p RETURN n.k AS k",
                     "MATCH (n:P) WHERE n.k = $v RETURN n.k AS k", {"p": value, "v": -1}))
    return rows


def in_turn(graph, count, v):
    """Looks nodes up by `count` keys in turn, one query each."""
    for j in range(count):
        graph.execute(f"MATCH (n:P {{p{j}: $v}}) RETURN n.k AS k", {"v": v + j})


def list_shapes():
    """(name, query, parameters) of lists given to a seek, a lookup or IN on a graph of one node
    with a relationship to itself: figures to compare between builds (each list is prepared once
    per query, and a long one hashed only when asked twice)."""
    many = list(range(100_000))
    return [
        ("UNWIND range(1, 200) ... WHERE id(r) IN $l (1,000)",
         "UNWIND range(1, 200) AS i MATCH (a)-[r]->(b) WHERE id(r) IN $l RETURN count(*) AS c",
         {"l": list(range(1000))}),
        ("MATCH (n:B) WHERE n.k IN $l (100,000)",
         "MATCH (n:B) WHERE n.k IN $l RETURN count(*) AS c", {"l": many}),
        ("RETURN $x IN $l (100,000)", "RETURN $x IN $l AS c", {"x": -1, "l": many}),
        ("MATCH (n) WHERE id(n) IN $l (100,000)",
         "MATCH (n) WHERE id(n) IN $l RETURN count(*) AS c", {"l": many}),
    ]


def row(cls, name, nodes, form_s, served_s):
    print(f"{cls.__name__:15} {name:44} {nodes:>8,} {form_s * 1e3:10.3f} {served_s * 1e3:10.3f} "
          f"{form_s / served_s:9.2f}x", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="20,000 nodes instead of 200,000")
    parser.add_argument("--classes", default="Graph,NetworKitGraph,RustworkxGraph,GraphrsGraph")
    args = parser.parse_args()
    nodes = 20_000 if args.quick else 200_000
    classes = [getattr(kestrin, name) for name in args.classes.split(",")]
    print(f"{'class':15} {'form':44} {'nodes':>8} {'form ms':>10} {'served ms':>10} {'ratio':>10}")
    for cls in classes:
        graph = build(cls, nodes)
        for name, form, served, params in cases(nodes):
            form_rows = graph.execute(form, params)
            served_rows = graph.execute(served, params)
            if form_rows != served_rows:
                raise SystemExit(f"{cls.__name__} {name}: {form_rows} != {served_rows}")
            row(cls, name, nodes, *interleaved(lambda: graph.execute(form, params),
                                               lambda: graph.execute(served, params)))
        # The same number of look-ups over many pairs in turn and over one pair.
        row(cls, f"lookups over {KEYS} pairs in turn", nodes,
            *interleaved(lambda: in_turn(graph, KEYS, nodes // 2),
                         lambda: [graph.execute("MATCH (n:P {p0: $v}) RETURN n.k AS k",
                                                {"v": nodes // 2}) for _ in range(KEYS)]))
    print(f"\n{'class':15} {'list shape':52} {'ms':>10}")
    for cls in classes:
        graph = cls()
        graph.execute("CREATE (n:B {k: 1})-[:R]->(n)")
        for name, query, params in list_shapes():
            seconds = per_call(lambda: graph.execute(query, params))
            print(f"{cls.__name__:15} {name:52} {seconds * 1e3:10.3f}", flush=True)


if __name__ == "__main__":
    main()
