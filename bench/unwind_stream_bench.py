"""UNWIND of a range, and of a list a WITH collects, beside the same answer from a list of its size.

Each row times a query and its served form, interleaved in one run on one graph per store class,
and reports both times and the ratio query / served form with its goal:

- `UNWIND range(1, 10000000) AS i RETURN i LIMIT 10` against the same over `range(1, 10)`
  (within 3x), and with a filter, `WITH i WHERE i % 7 = 0 ... LIMIT 5`, against `range(1, 35)`,
  the range that holds its answer (within 3x);
- `UNWIND range(1, $n) AS i RETURN i LIMIT 10` for n of 10^3, 10^5 and 10^7 against n = 10 (flat:
  about 1x);
- `MATCH (n:Person) WITH collect(n) AS ns UNWIND ns AS n RETURN count(n)` against
  `MATCH (n:Person) RETURN count(n)` (within 3x), over n `:Person` nodes.

    .venv/bin/python bench/unwind_stream_bench.py [--quick] [--classes Graph,...]

Runs with any build of kestrin on the path: the same script measures a baseline's .venv.
"""

import argparse

import kestrin
from stop_early_bench import measure, row


def cases():
    """(name, goal, query, its parameters, served form, its parameters)."""
    limited = "UNWIND range(1, $n) AS i RETURN i LIMIT 10"
    filtered = "UNWIND range(1, $n) AS i WITH i WHERE i % 7 = 0 RETURN i LIMIT 5"
    return [
        ("UNWIND range(1, 10000000) AS i RETURN i LIMIT 10", 3,
         limited, {"n": 10_000_000}, limited, {"n": 10}),
        ("UNWIND range(1, 10000000) AS i WITH i WHERE i % 7 = 0 ...", 3,
         filtered, {"n": 10_000_000}, filtered, {"n": 35}),
        *[(f"UNWIND range(1, $n) ... LIMIT 10: n = {n:,} against 10", "~1",
           limited, {"n": n}, limited, {"n": 10}) for n in (1_000, 100_000, 10_000_000)],
        ("MATCH (n:Person) WITH collect(n) AS ns UNWIND ns AS n count(n)", 3,
         "MATCH (n:Person) WITH collect(n) AS ns UNWIND ns AS n RETURN count(n) AS c", {},
         "MATCH (n:Person) RETURN count(n) AS c", {}),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="10,000 people instead of 100,000")
    parser.add_argument("--classes", default="Graph,NetworKitGraph,RustworkxGraph,GraphrsGraph")
    args = parser.parse_args()
    people = 10_000 if args.quick else 100_000
    print(f"{'class':15} {'query':64} {'people':>7} {'query ms':>10} {'served ms':>10} "
          f"{'ratio':>9} {'goal':>5}")
    for name in args.classes.split(","):
        cls = getattr(kestrin, name)
        graph = cls()
        graph.execute("UNWIND range(1, $n) AS i CREATE (:Person {id: i})", {"n": people})
        for label, goal, query, params, served, served_params in cases():
            row(cls, label, people, *measure(graph, query, params, served, served_params), goal)


if __name__ == "__main__":
    main()
