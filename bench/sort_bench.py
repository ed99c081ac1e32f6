"""ORDER BY: whole sorts, SKIP + LIMIT and a sorted grouping, each against its yardstick.

On n `:Person` nodes (id, score a random float, name a text) with 5n random `:KNOWS`
relationships (`since` an integer from 1990 to 2024), each row times a query and its yardstick in
one run, interleaved, and prints both times, the ratio query / yardstick and its goal:

- a grouping ordered in its RETURN against the same grouping made in a WITH and ordered after it
  (goal 3x): by a relationship's property, by a node's id (100,000 groups), by a node, and of a
  sum;
- a whole sort of the rows by a float against `max` of that float (goal 10x), beside the same
  rows unsorted and the same sort whose rows are only counted after it (what handing 100,000 rows
  to Python costs, and what the sort does), and sorts by an integer, by a text and by two keys
  against `max` of the first key (reported only);
- SKIP 50,000 LIMIT 10 over the float sort against `max` of the float (goal 5x), and over the
  sort by two keys (reported only).

    .venv/bin/python bench/sort_bench.py [--quick] [--classes Graph,...] [--nodes N]

Runs with any build of kestrin on the path: the same script measures a baseline's .venv.
"""

import random

from grouping_bench import run_cases

GROUPED_WITH = ("MATCH (:Person)-[r:KNOWS]->(b:Person) WITH r.since AS s, count(*) AS c "
                "RETURN s, c ORDER BY c DESC, s LIMIT 5")
MAX_SCORE = "MATCH (n:Person) RETURN max(n.score)"

# (name, query, yardstick, goal ratio or None)
CASES = [
    ("grouped ORDER BY", "MATCH (:Person)-[r:KNOWS]->(b:Person) RETURN r.since AS s, "
     "count(*) AS c ORDER BY c DESC, s LIMIT 5", GROUPED_WITH, 3),
    ("grouped, many", "MATCH (a:Person)-[r:KNOWS]->() RETURN a.id AS k, count(*) AS c "
     "ORDER BY c DESC, k LIMIT 5", "MATCH (a:Person)-[r:KNOWS]->() WITH a.id AS k, count(*) AS c "
     "RETURN k, c ORDER BY c DESC, k LIMIT 5", 3),
    ("grouped by node", "MATCH (a:Person)-[r:KNOWS]->() RETURN a, count(*) AS c "
     "ORDER BY c DESC LIMIT 5", "MATCH (a:Person)-[r:KNOWS]->() WITH a, count(*) AS c "
     "RETURN a, c ORDER BY c DESC LIMIT 5", 3),
    ("grouped sum", "MATCH (a:Person)-[r:KNOWS]->() RETURN a.id % 1000 AS k, sum(r.since) AS t "
     "ORDER BY t DESC, k LIMIT 5", "MATCH (a:Person)-[r:KNOWS]->() WITH a.id % 1000 AS k, "
     "sum(r.since) AS t RETURN k, t ORDER BY t DESC, k LIMIT 5", 3),
    ("float sort", "MATCH (n:Person) RETURN n.id ORDER BY n.score DESC", MAX_SCORE, 10),
    ("rows unsorted", "MATCH (n:Person) RETURN n.id", MAX_SCORE, None),
    ("sort, counted", "MATCH (n:Person) WITH n.id AS i ORDER BY n.score DESC RETURN count(*)",
     MAX_SCORE, None),
    ("SKIP + LIMIT", "MATCH (n:Person) RETURN n.id ORDER BY n.score DESC SKIP 50000 LIMIT 10",
     MAX_SCORE, 5),
    ("integer sort", "MATCH (n:Person) RETURN n.score ORDER BY n.id DESC",
     "MATCH (n:Person) RETURN max(n.id)", None),
    ("text sort", "MATCH (n:Person) RETURN n.id ORDER BY n.name",
     "MATCH (n:Person) RETURN max(n.name)", None),
    ("two keys", "MATCH (n:Person) RETURN n.id ORDER BY n.id % 100, n.score DESC",
     "MATCH (n:Person) RETURN max(n.id % 100)", None),
    ("two keys + LIMIT", "MATCH (n:Person) RETURN n.id ORDER BY n.id % 100, n.score DESC "
     "SKIP 50000 LIMIT 10", "MATCH (n:Person) RETURN max(n.id % 100)", None),
]


def load(cls, n):
    graph = cls()
    rng = random.Random(20261216)
    graph.execute("UNWIND range(0, $n - 1) AS i "
                  "CREATE (:Person {id: i, name: 'person-' + toString($names[i]), "
                  "score: $scores[i]})",
                  {"n": n, "names": [rng.randrange(n) for _ in range(n)],
                   "scores": [rng.random() for _ in range(n)]})
    graph.execute("UNWIND $knows AS k MATCH (a:Person {id: k[0]}), (b:Person {id: k[1]}) "
                  "CREATE (a)-[:KNOWS {since: k[2]}]->(b)",
                  {"knows": [[rng.randrange(n), rng.randrange(n), rng.randrange(1990, 2025)]
                             for _ in range(5 * n)]})
    return graph


def main():
    run_cases(__doc__.split("\n\n")[0], CASES, load,
              lambda nodes: f"{nodes:,} Person nodes, {5 * nodes:,} KNOWS; ratio = query / "
                            "yardstick")


if __name__ == "__main__":
    main()
