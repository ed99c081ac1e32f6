"""Start nodes written without a label beside the same query with the label, per store class.

On N :P nodes with a distinct integer k (shuffled), g = k % 10 and a name 'p' + k, N / 4 :Q nodes holding
other keys (so that every node is not a :P), and a chain of :R relationships from each :P to the
one of the next k, measured in one run for each of Graph, NetworKitGraph, RustworkxGraph and
GraphrsGraph, each form against the same question with the label written (the served form):

- entry:    `MATCH (n {k: $v})`                         against `MATCH (n:P {k: $v})`;
- where:    `MATCH (n) WHERE n.k = $v`                   against `MATCH (n:P) WHERE n.k = $v`;
- or:       `MATCH (n) WHERE n.k = $v OR n.k = $w`       against the same under :P;
- range:    `MATCH (n) WHERE n.k >= $v AND n.k < $v + 100` against the same under :P;
- prefix:   `MATCH (n) WHERE n.name STARTS WITH 'p1234'` against the same under :P;
- label:    `MATCH (n) WHERE n:P AND n.k = $v`            against `MATCH (n:P) WHERE n.k = $v`;
- pair:     `MATCH (a), (b) WHERE a.k = $v AND b.k = $w` against `MATCH (a:P), (b:P) ...`;
- far end:  `MATCH (a)-[:R]->(b) WHERE b.k = $v`          against `MATCH (b:P {k: $v})<-[:R]-(a)`;
- shortest: `shortestPath((a)-[:R*]->(b)) WHERE a.k = $v AND b.k = $u` against (a:P), (b:P);
- merge:    `MERGE (n {k: $v})` (the node exists)        against `MERGE (n:P {k: $v})`;
- beside:   `MATCH (n:P) WHERE n.k >= $v AND n.k < $v + 100 AND n.g = 5` (g: k % 10, an equality
            beside a narrower range) against the range alone, g tested after a WITH;
- in list:  `WITH collect(x.k) AS ks MATCH (n:P) WHERE n.k IN ks` (a list of 1,000 values bound by
            an earlier clause) against `UNWIND ks AS k MATCH (n:P {k: k})`;
- in any:   the same without the label, against the same served form;
- in range: `MATCH (n) WHERE n.k IN range($v, $v + 100)` against `MATCH (n:P) WHERE n.k >= $v AND
            n.k <= $v + 100`;
- bound:    `MATCH ()-[r:R]->() WHERE id(r) = $i WITH r MATCH (a)-[r]->(b)` (a relationship bound by
            an earlier clause) against `MATCH (a)-[r:R]->(b) WHERE id(r) = $i`;
- rare:     `MATCH (a)-[r:RARE]->(b)` (10 :RARE relationships among the :R ones) against seeking
            them by id, `MATCH (a)-[r]->(b) WHERE id(r) IN $rare`.

Each query returns values of its rows; both forms' rows are checked equal. The ratios are form /
served form (1x: as fast; the goal: within 3x).

    .venv/bin/python bench/unlabelled_access_bench.py [--nodes N] [--samples S] [--quick]
"""

import argparse

import numpy as np

from harness import SEED, format_seconds, measure
from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]


def pair(match, result, label="P"):
    """The form without a label, and the served form: each `(x)` of the MATCH given `label`."""
    labelled = match
    for name in "nab":
        labelled = labelled.replace(f"({name})", f"({name}:{label})")
    return f"{match} RETURN {result}", f"{labelled} RETURN {result}"


# A list of 1,000 values of k, bound by an earlier clause.
LIST = "MATCH (x:P) WHERE x.k >= $v AND x.k < $v + 1000 WITH collect(x.k) AS ks"

FORMS = {
    "entry": ("MATCH (n {k: $v}) RETURN n.k AS k", "MATCH (n:P {k: $v}) RETURN n.k AS k"),
    "where": pair("MATCH (n) WHERE n.k = $v", "n.k AS k"),
    "or": pair("MATCH (n) WHERE n.k = $v OR n.k = $w", "n.k AS k"),
    "range": pair("MATCH (n) WHERE n.k >= $v AND n.k < $v + 100", "n.k AS k"),
    "prefix": pair("MATCH (n) WHERE n.name STARTS WITH 'p1234'", "n.k AS k"),
    "label": ("MATCH (n) WHERE n:P AND n.k = $v RETURN n.k AS k",
              "MATCH (n:P) WHERE n.k = $v RETURN n.k AS k"),
    "pair": pair("MATCH (a), (b) WHERE a.k = $v AND b.k = $w", "a.k AS a, b.k AS b"),
    "far end": ("MATCH (a)-[:R]->(b) WHERE b.k = $v RETURN a.k AS k",
                "MATCH (b:P {k: $v})<-[:R]-(a) RETURN a.k AS k"),
    "shortest": pair("MATCH p = shortestPath((a)-[:R*]->(b)) WHERE a.k = $v AND b.k = $u",
                     "length(p) AS n"),
    "merge": ("MERGE (n {k: $v}) RETURN n.k AS k", "MERGE (n:P {k: $v}) RETURN n.k AS k"),
    "beside": ("MATCH (n:P) WHERE n.k >= $v AND n.k < $v + 100 AND n.g = 5 RETURN n.k AS k",
               "MATCH (n:P) WHERE n.k >= $v AND n.k < $v + 100 WITH n WHERE n.g = 5 "
               "RETURN n.k AS k"),
    "in list": (f"{LIST} MATCH (n:P) WHERE n.k IN ks RETURN count(*) AS c, sum(n.g) AS g",
                f"{LIST} UNWIND ks AS k MATCH (n:P {{k: k}}) RETURN count(*) AS c, sum(n.g) AS g"),
    "in any": (f"{LIST} MATCH (n) WHERE n.k IN ks RETURN count(*) AS c, sum(n.g) AS g",
               f"{LIST} UNWIND ks AS k MATCH (n:P {{k: k}}) RETURN count(*) AS c, sum(n.g) AS g"),
    "in range": ("MATCH (n) WHERE n.k IN range($v, $v + 100) RETURN n.k AS k",
                 "MATCH (n:P) WHERE n.k >= $v AND n.k <= $v + 100 RETURN n.k AS k"),
    "bound": ("MATCH ()-[r:R]->() WHERE id(r) = $i WITH r MATCH (a)-[r]->(b) RETURN a.k AS a, "
              "b.k AS b", "MATCH (a)-[r:R]->(b) WHERE id(r) = $i RETURN a.k AS a, b.k AS b"),
    "rare": ("MATCH (a)-[r:RARE]->(b) RETURN a.k AS a, b.k AS b",
             "MATCH (a)-[r]->(b) WHERE id(r) IN $rare RETURN a.k AS a, b.k AS b"),
}


def build(cls, nodes, seed):
    """Nodes and relationships made through queries: not every class has a bulk loader."""
    rng = np.random.default_rng(seed)
    ks = rng.permutation(nodes).tolist()
    graph = cls()
    chunk = 10_000
    for start in range(0, nodes, chunk):
        graph.execute("UNWIND $ks AS k CREATE (:P {k: k, g: k % 10, name: 'p' + toString(k)})",
                      {"ks": ks[start:start + chunk]})
        graph.execute("UNWIND $ks AS k CREATE (:Q {q: k, name: 'q' + toString(k)})",
                      {"ks": ks[start:start + chunk // 4]})
    for start in range(0, nodes - 1, chunk):
        graph.execute("UNWIND range($a, $b) AS k MATCH (x:P {k: k}), (y:P {k: k + 1}) "
                      "CREATE (x)-[:R]->(y)", {"a": start, "b": min(start + chunk, nodes - 1) - 1})
    return graph


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=100_000)
    parser.add_argument("--samples", type=int, default=5)
    parser.add_argument("--quick", action="store_true", help="10,000 nodes, 3 samples")
    args = parser.parse_args()
    if args.quick:
        args.nodes, args.samples = 10_000, 3
    params = {"v": args.nodes // 3, "u": args.nodes // 3 + 50, "w": args.nodes // 2}
    print(f"{args.nodes:,} :P nodes, {args.nodes // 4:,} :Q nodes; median of {args.samples} "
          "samples; each form / its served form")
    print(f"{'form':<10}" + "".join(f"{cls.__name__:>16}" for cls in CLASSES))
    ratios = {name: [] for name in FORMS}
    for cls in CLASSES:
        graph = build(cls, args.nodes, SEED)
        params["rare"] = [row["r"] for row in graph.execute(
            "UNWIND range(1, 10) AS i MATCH (x:P {k: i * 97}), (y:P {k: i * 89}) "
            "CREATE (x)-[r:RARE]->(y) RETURN id(r) AS r")]
        params["i"] = graph.execute("MATCH ()-[r:R]->() RETURN id(r) AS i SKIP $v LIMIT 1",
                                    params)[0]["i"]
        runners = {}
        for name, (form, served) in FORMS.items():
            rows, served_rows = graph.execute(form, params), graph.execute(served, params)
            if rows != served_rows:
                raise SystemExit(f"{cls.__name__} {name}: {len(rows)} rows, served "
                                 f"{len(served_rows)}")
            runners[name] = lambda q=form: graph.execute(q, params)
            runners[name + " served"] = lambda q=served: graph.execute(q, params)
        times = measure(runners, args.samples)
        for name in FORMS:
            ratios[name].append((times[name], times[name + " served"]))
    for name, cells in ratios.items():
        print(f"{name:<10}" + "".join(f"{t / s:>8.2f}x {format_seconds(t):>6}" for t, s in cells))


if __name__ == "__main__":
    main()
