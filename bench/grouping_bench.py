"""Grouping and DISTINCT: each shape against the 16-group grouping, on every store class.

On n `:Person` nodes (id, name, age = id % 80, score a float in [0, 1)) beside a few nodes of
other labels (`:City`, `:Person:Admin`), each row times a query and the yardstick
`MATCH (n:Person) RETURN n.age % 16 AS k, count(*)` in one run, interleaved, and prints the
query's time, the ratio query / yardstick and its goal ("-" where the row only reports):

- 80 groups (`n.age`) within 1.5x; 100,000 groups (`n.id`) within 4x;
- `labels(n)` over every node within 2x; `count(DISTINCT n.age)` within 1.5x;
- the having shape (`WITH n.age AS a, count(*) AS c WHERE c > k`) and a grouped
  `collect(DISTINCT n.score)`, whose times are compared with a peer engine's by hand;
- key kinds and shapes no goal names: floats, texts, Booleans, two keys, a list, a node, a filter
  on the key's end, DISTINCT rows and UNION.

    .venv/bin/python bench/grouping_bench.py [--quick] [--classes Graph,...] [--nodes N]

Runs with any build of kestrin on the path: the same script measures a baseline's .venv.
"""

import argparse
import random

import kestrin
from id_seek_bench import per_call

YARDSTICK = "MATCH (n:Person) RETURN n.age % 16 AS k, count(*)"

# (name, query, goal ratio or None)
CASES = [
    ("80 groups", "MATCH (n:Person) RETURN n.age AS k, count(*)", 1.5),
    ("100,000 groups", "MATCH (n:Person) WITH n.id AS k, count(*) AS c RETURN count(*)", 4),
    ("labels(n)", "MATCH (n) RETURN labels(n) AS l, count(*)", 2),
    ("count(DISTINCT)", "MATCH (n:Person) RETURN count(DISTINCT n.age)", 1.5),
    ("having", "MATCH (n:Person) WITH n.age AS a, count(*) AS c WHERE c > 10 RETURN a, c", None),
    ("collect(DISTINCT)", "MATCH (n:Person) WITH n.age % 10 AS a, collect(DISTINCT n.score) AS s "
     "RETURN a, size(s)", None),
    ("float keys", "MATCH (n:Person) WITH n.score AS k, count(*) AS c RETURN count(*)", None),
    ("text keys", "MATCH (n:Person) RETURN n.name ENDS WITH '7' AS k, count(*)", None),
    ("text 100,000", "MATCH (n:Person) WITH n.name AS k, count(*) AS c RETURN count(*)", None),
    ("two keys", "MATCH (n:Person) RETURN n.age % 8 AS a, n.age % 10 AS b, count(*)", None),
    ("list key", "MATCH (n:Person) RETURN [n.age % 4, n.age % 5] AS k, count(*)", None),
    ("node key", "MATCH (n:Person) WITH n, count(*) AS c RETURN count(*)", None),
    ("filtered", "MATCH (n:Person) WHERE n.score < 0.5 RETURN n.age AS k, sum(n.score)", None),
    ("DISTINCT rows", "MATCH (n:Person) RETURN DISTINCT n.age AS k", None),
    ("UNION", "MATCH (n:Person) RETURN n.age AS k UNION MATCH (n:City) RETURN n.id AS k", None),
]


def load(cls, n):
    graph = cls()
    rng = random.Random(20261215)
    scores = [rng.random() for _ in range(n)]
    graph.execute("UNWIND range(0, $n - 1) AS i "
                  "CREATE (:Person {id: i, name: 'person-' + toString(i), age: i % 80, "
                  "score: $scores[i]})", {"n": n, "scores": scores})
    graph.execute("UNWIND range(0, 49) AS i CREATE (:City {id: i, name: 'city-' + toString(i)})")
    graph.execute("UNWIND range(0, 19) AS i CREATE (:Person:Admin {id: -1 - i, age: i})")
    return graph


def run_cases(description, cases, load, title):
    """Times each case on every class asked for, beside its yardstick, interleaved, and prints the
    times, their ratio and the goal. `cases`: (name, query, yardstick query, goal or None);
    `load(cls, nodes)` makes a class's graph; `title(nodes)` heads the table."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--quick", action="store_true", help="10,000 Person nodes")
    parser.add_argument("--classes", default="Graph,NetworKitGraph,RustworkxGraph,GraphrsGraph")
    parser.add_argument("--nodes", type=int)
    parser.add_argument("--cases", help="case names separated by semicolons (default: all)")
    args = parser.parse_args()
    nodes = args.nodes or (10_000 if args.quick else 100_000)
    if args.cases:
        wanted = set(args.cases.split(";"))
        cases = [case for case in cases if case[0] in wanted]
    print(title(nodes))
    print(f"{'class':15} {'case':18} {'query ms':>10} {'yardstick ms':>13} {'ratio':>8} "
          f"{'goal':>6}", flush=True)
    for name in args.classes.split(","):
        graph = load(getattr(kestrin, name), nodes)
        for case, query, yardstick_query, goal in cases:
            run = lambda text=query: graph.execute(text)  # noqa: E731
            yardstick = lambda text=yardstick_query: graph.execute(text)  # noqa: E731
            run()
            for _ in range(2):  # interleaved: the second round is the one reported
                query_s = per_call(run)
                yardstick_s = per_call(yardstick)
            print(f"{name:15} {case:18} {query_s * 1e3:10.3f} {yardstick_s * 1e3:13.3f} "
                  f"{query_s / yardstick_s:8.2f} {goal if goal else '-':>6}", flush=True)
        del graph


def main():
    run_cases(__doc__.split("\n\n")[0],
              [(case, query, YARDSTICK, goal) for case, query, goal in CASES], load,
              lambda nodes: f"{nodes:,} Person nodes (age = id % 80); ratio = query / "
                            f"`{YARDSTICK}`")


if __name__ == "__main__":
    main()
