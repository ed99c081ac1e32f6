"""Queries written the way many users write them, beside the form the engine serves for the same
question, per store class: where predicates are placed, what a call can do, what sizes choose.

Each row times a query and its served form in one process, samples interleaved, over the same
parameters; the ratio is query / served form (the goal: within 3x). The answers are checked equal
first. Rows:

- two comma parts filtered each by a conjunct of their own (`a.k + 0 = $v`, or `a.k = $v` without
  labels, also before a MERGE), against two MATCH clauses; the same with the conjuncts the other
  way round and on other labels, and with one part filtered under a LIMIT;
- entity functions, coalesce, CASE, a pattern comprehension, a text function of a property
  that holds only texts, arithmetic on one that holds only numbers and a DISTINCT under a LIMIT,
  against returning the property itself;
- a text function of such a property in a conjunct beside a lookup by property, against the lookup
  alone, the conjunct tested after it;
- a start written with a second label that is rare, against matching it first in its own clause;
- a start looked up by a value a tenth of the nodes hold, its far end by a unique one (by entries
  and by the WHERE), against matching from the far end;
- a far end with a rare label (one step, rows, a count, an ORDER BY under a LIMIT, a start
  looked up by a value a tenth of the nodes hold; two steps), against the part written from that
  end;
- a hub start (one node with a thousand relationships) whose far end is looked up, either
  direction, against the part written from the looked-up end;
- a WITH alias filtered in the next WHERE, against the filter written in the MATCH;
- a MERGE of relationships from a hub to many nodes (10,000 rows, the hub's end the larger),
  against CREATE of the same relationships; the relationships made are deleted after each sample
  (not timed), so every sample merges into the same graph.

    .venv/bin/python bench/predicate_placement_bench.py [--quick] [--classes Graph,...]

Runs with any build of kestrin on the path: the same script measures a baseline's .venv.
"""

import argparse
import statistics
import time

import kestrin
from harness import cycling, format_seconds, measure

BUDGET_SECONDS = 8.0  # per query: a slow one gets fewer samples
PROBES = 10  # parameter sets cycled through, per row

# (name, query, served form, the graph it runs on)
ROWS = [
    ("comma parts, a.k + 0 = $v AND b.k + 0 = $w",
     "MATCH (a:P), (b:P) WHERE a.k + 0 = $v AND b.k + 0 = $w RETURN a.k AS a, b.k AS b",
     "MATCH (a:P) WHERE a.k + 0 = $v MATCH (b:P) WHERE b.k + 0 = $w RETURN a.k AS a, b.k AS b",
     "small"),
    ("comma parts without labels, a.k = $v",
     "MATCH (a), (b) WHERE a.k = $v AND b.k = $w RETURN a.k AS a, b.k AS b",
     "MATCH (a) WHERE a.k = $v MATCH (b) WHERE b.k = $w RETURN a.k AS a, b.k AS b",
     "small"),
    ("comma parts without labels, then MERGE",
     "MATCH (a), (b) WHERE a.k = $v AND b.k = $w MERGE (a)-[:L]->(b) RETURN a.k AS a",
     "MATCH (a) WHERE a.k = $v MATCH (b) WHERE b.k = $w MERGE (a)-[:L]->(b) RETURN a.k AS a",
     "small"),
    ("comma parts, other labels, either order",
     "MATCH (a:Q), (b:P) WHERE b.k + 0 = $w AND a.k * 1 = $v RETURN a.k AS a, b.k AS b",
     "MATCH (a:Q) WHERE a.k * 1 = $v MATCH (b:P) WHERE b.k + 0 = $w RETURN a.k AS a, b.k AS b",
     "small"),
    ("comma parts, one filtered, LIMIT",
     "MATCH (a:P), (b:Q) WHERE b.k + 0 = $w RETURN a.k AS a, b.k AS b LIMIT 5",
     "MATCH (b:Q) WHERE b.k + 0 = $w MATCH (a:P) RETURN a.k AS a, b.k AS b LIMIT 5",
     "small"),
    ("RETURN id(n) LIMIT 10",
     "MATCH (n:P) RETURN id(n) AS i LIMIT 10",
     "MATCH (n:P) RETURN n.k AS i LIMIT 10", "large"),
    ("RETURN type(r) LIMIT 10",
     "MATCH (n:P)-[r]->() RETURN type(r) AS t LIMIT 10",
     "MATCH (n:P)-[r]->() RETURN r.w AS t LIMIT 10", "large"),
    ("labels, keys, properties LIMIT 10",
     "MATCH (n:P) RETURN labels(n) AS l, keys(n) AS k, properties(n) AS p LIMIT 10",
     "MATCH (n:P) RETURN n.k AS l, n.k AS k, n.k AS p LIMIT 10", "large"),
    ("coalesce, CASE LIMIT 10",
     "MATCH (n:P) RETURN coalesce(n.x, n.k) AS c, CASE WHEN n.k > 5 THEN 1 ELSE 0 END AS s "
     "LIMIT 10",
     "MATCH (n:P) RETURN n.k AS c, n.k AS s LIMIT 10", "large"),
    ("pattern comprehension LIMIT 10",
     "MATCH (n:P) RETURN [(n)-[:R]->(m) | m.k] AS c LIMIT 10",
     "MATCH (n:P) RETURN n.k AS c LIMIT 10", "large"),
    ("toUpper(n.name) LIMIT 10",
     "MATCH (n:P) RETURN toUpper(n.name) AS u LIMIT 10",
     "MATCH (n:P) RETURN n.name AS u LIMIT 10", "large"),
    ("n.k * 2 + n.g LIMIT 10",
     "MATCH (n:P) RETURN n.k * 2 + n.g AS s LIMIT 10",
     "MATCH (n:P) RETURN n.k AS s LIMIT 10", "large"),
    ("DISTINCT LIMIT 10",
     "MATCH (n:P) RETURN DISTINCT n.g AS g LIMIT 10",
     "MATCH (n:P) RETURN n.g AS g LIMIT 10", "large"),
    ("n.k = $v AND toUpper(n.name) STARTS WITH",
     "MATCH (n:P) WHERE n.k = $v AND toUpper(n.name) STARTS WITH 'N' RETURN n.k AS k",
     "MATCH (n:P {k: $v}) WITH n WHERE toUpper(n.name) STARTS WITH 'N' RETURN n.k AS k", "large"),
    ("second label (1 %) as start",
     "MATCH (n:P:VIP)-[:R]->(m) RETURN count(*) AS c",
     "MATCH (n:VIP) MATCH (n:P)-[:R]->(m) RETURN count(*) AS c", "large"),
    ("start {g: 5} beside far end {k: $v}",
     "MATCH (a:P {g: 5})-[:R]->(b:P {k: $v}) RETURN a.k AS a",
     "MATCH (b:P {k: $v})<-[:R]-(a:P {g: 5}) RETURN a.k AS a", "large"),
    ("start a.g = 5 beside far end b.k = $v",
     "MATCH (a:P)-[:R]->(b:P) WHERE a.g = 5 AND b.k = $v RETURN a.k AS a",
     "MATCH (b:P {k: $v})<-[:R]-(a:P {g: 5}) RETURN a.k AS a", "large"),
    ("far end a rare label, rows",
     "MATCH (a:P)-[:R]->(b:VIP) RETURN a.k AS a, b.k AS b",
     "MATCH (b:VIP)<-[:R]-(a:P) RETURN a.k AS a, b.k AS b", "large"),
    ("far end a rare label, incoming, count",
     "MATCH (a:P)<-[:R]-(b:VIP) RETURN count(*) AS c",
     "MATCH (b:VIP)-[:R]->(a:P) RETURN count(*) AS c", "large"),
    ("far end a rare label, ORDER BY a LIMIT 5",
     "MATCH (a:P)-[:R]->(b:VIP) WHERE a.g < 5 RETURN a.k AS a, b.k AS b ORDER BY a, b LIMIT 5",
     "MATCH (b:VIP)<-[:R]-(a:P) WHERE a.g < 5 RETURN a.k AS a, b.k AS b ORDER BY a, b LIMIT 5",
     "large"),
    ("start {g: 5}, far end a rare label",
     "MATCH (a:P {g: 5})-[:R]->(b:VIP) RETURN a.k AS a, b.k AS b",
     "MATCH (b:VIP)<-[:R]-(a:P {g: 5}) RETURN a.k AS a, b.k AS b", "large"),
    ("two steps, the last node a rare label",
     "MATCH (a:P)-[:R]->(m)-[:R]->(b:VIP) RETURN a.k AS a, sum(b.k) AS b",
     "MATCH (b:VIP)<-[:R]-(m)<-[:R]-(a:P) RETURN a.k AS a, sum(b.k) AS b", "large"),
    ("hub start, far end looked up",
     "MATCH (h:H)-[:R]->(p:P {k: $v}) RETURN p.k AS k",
     "MATCH (p:P {k: $v})<-[:R]-(h:H) RETURN p.k AS k", "hub"),
    ("hub start, far end looked up, undirected",
     "MATCH (h:H)-[:R]-(p:P) WHERE p.k = $v RETURN p.k AS k",
     "MATCH (p:P {k: $v})-[:R]-(h:H) RETURN p.k AS k", "hub"),
    ("WITH alias filtered in WHERE",
     "MATCH (n:P) WITH n, n.k AS k WHERE k = $v RETURN n.k AS k",
     "MATCH (n:P) WHERE n.k = $v RETURN n.k AS k", "large"),
]

# (name, query, served form, relationship type made): updates timed on the "hub" graph.
UPDATE_ROWS = [
    ("MERGE into a hub, 10,000 rows",
     "MATCH (h:H) UNWIND $ks AS i MATCH (p:P {k: i}) MERGE (h)-[:F2]->(p)",
     "MATCH (h:H) UNWIND $ks AS i MATCH (p:P {k: i}) CREATE (h)-[:F2]->(p)", "F2"),
    ("MERGE from a hub's far end, 10,000 rows",
     "MATCH (h:H) UNWIND $ks AS i MATCH (p:P {k: i}) MERGE (p)<-[:F2]-(h)",
     "MATCH (h:H) UNWIND $ks AS i MATCH (p:P {k: i}) CREATE (p)<-[:F2]-(h)", "F2"),
    ("MERGE undirected into a hub, 10,000 rows",
     "MATCH (h:H) UNWIND $ks AS i MATCH (p:P {k: i}) MERGE (h)-[:F2]-(p)",
     "MATCH (h:H) UNWIND $ks AS i MATCH (p:P {k: i}) CREATE (h)-[:F2]->(p)", "F2"),
]
UPDATE_ROWS_MADE = 10_000


def time_update(graph, query, made_type, params, samples):
    """The median time of `query` over `samples` runs, each followed (untimed) by deleting the
    relationships of `made_type` it made."""
    times = []
    for _ in range(samples):
        start = time.perf_counter()
        graph.execute(query, params)
        times.append(time.perf_counter() - start)
        graph.execute(f"MATCH ()-[r:{made_type}]->() DELETE r")
    return statistics.median(times)


def build_hub(cls, n):
    """n :P nodes (k = 0..n-1) and one :H node with one :R to each of the first thousand."""
    graph = cls()
    ids = [graph.create_node(["P"], {"k": i}) for i in range(n)]
    hub = graph.create_node(["H"], {})
    for i in range(min(n, 1000)):
        graph.create_relationship(hub, ids[i], "R", {})
    return graph


def build(cls, n, relationships):
    """n :P nodes (k = 0..n-1, g = k % 10, name 'n<k>'), n :Q nodes, 1 % of :P also :VIP;
    `relationships` per :P node."""
    graph = cls()
    ids = [graph.create_node(["P", "VIP"] if i % 100 == 0 else ["P"],
                             {"k": i, "g": i % 10, "name": f"n{i}"}) for i in range(n)]
    for i in range(n):
        graph.create_node(["Q"], {"k": i})
    for i in range(n):
        for j in range(relationships):
            graph.create_relationship(ids[i], ids[(i * 7 + j + 1) % n], "R", {"w": j})
    return graph


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="a tenth of the sizes")
    parser.add_argument("--classes", default="Graph,NetworKitGraph,RustworkxGraph,GraphrsGraph")
    parser.add_argument("--samples", type=int, default=5)
    parser.add_argument("--only", default="", help="the rows whose name holds this text")
    args = parser.parse_args()
    sizes = {"small": 400 if args.quick else 4_000, "large": 20_000 if args.quick else 200_000,
             "hub": 10_000 if args.quick else 100_000}
    print(f"small: {sizes['small']:,} :P and :Q nodes; large: {sizes['large']:,}, 3 :R each; "
          f"median of {args.samples} samples")
    print(f"{'class':16}{'query':44}{'query':>12}{'served':>12}{'ratio':>10}")
    for cls in [getattr(kestrin, name) for name in args.classes.split(",")]:
        graphs = {}
        for name, query, served, size in ROWS:
            if args.only not in name:
                continue
            if size not in graphs:
                graphs[size] = (build_hub(cls, sizes[size]) if size == "hub" else
                                build(cls, sizes[size], 3 if size == "large" else 0))
            graph = graphs[size]
            n = min(sizes[size], 1000) if size == "hub" else sizes[size]  # the hub's far ends
            params = [{"v": (i * 37) % n, "w": (i * 91 + 5) % n} for i in range(PROBES)]
            first = graph.execute(query, params[0])
            if sorted(map(repr, first)) != sorted(map(repr, graph.execute(served, params[0]))) \
                    and "LIMIT" not in query:
                raise SystemExit(f"{cls.__name__} {name}: the answers differ")
            next_q, next_s = cycling(params), cycling(params)
            times = measure({"q": lambda: graph.execute(query, next_q()),
                             "s": lambda: graph.execute(served, next_s())},
                            args.samples, warmup=1, budget=BUDGET_SECONDS)
            print(f"{cls.__name__:16}{name:44}{format_seconds(times['q']):>12}"
                  f"{format_seconds(times['s']):>12}{times['q'] / times['s']:>9.1f}x", flush=True)
        del graphs
        rows = [row for row in UPDATE_ROWS if args.only in row[0]]
        if not rows:
            continue
        n = sizes["hub"]
        graph = build_hub(cls, n)
        made = min(UPDATE_ROWS_MADE, n)
        params = {"ks": [(i * 7919) % n for i in range(made)]}
        for name, query, served, made_type in rows:
            t_q = time_update(graph, query, made_type, params, args.samples)
            t_s = time_update(graph, served, made_type, params, args.samples)
            print(f"{cls.__name__:16}{name:44}{format_seconds(t_q):>12}"
                  f"{format_seconds(t_s):>12}{t_q / t_s:>9.1f}x", flush=True)
        del graph


if __name__ == "__main__":
    main()
