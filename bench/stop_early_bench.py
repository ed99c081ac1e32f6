"""Searches that stop once their answer is known, beside the same answer found from one record.

Each row times a query whose answer needs a few records and a reference query that reads about
those records directly, interleaved in one run on one graph per store class, and reports both times
and the ratio query / reference with its goal:

- existence of a relationship on a hub of many against a node of one (goal: within 10x), and over
  every node of a label against a per-node property check (within 5x; also its NOT, its EXISTS
  forms, and undirected, untyped and several-type steps);
- `MATCH (n) RETURN n LIMIT 25` against 25 lookups by property (within 10x), and the same on a
  graph of a quarter of the size (flat: about 1x);
- `MATCH (a:Person)-[:KNOWS]->(b) RETURN b.name LIMIT 10` against the same from one node (20x);
- pattern predicates, `EXISTS { pattern }` and pattern comprehensions whose start node is looked up
  by property, against `EXISTS { MATCH ... }` (within 3x; comprehensions within 5x).

The graph: n `:Person` nodes (`id`, `name`, `age`), 10 n random `:KNOWS` relationships, one
`:Hub` node with h incoming relationships and one `:One` node with one, built through UNWIND ...
CREATE (only Graph has bulk loaders).

    .venv/bin/python bench/stop_early_bench.py [--quick] [--classes Graph,...]

Runs with any build of kestrin on the path: the same script measures a baseline's .venv.
"""

import argparse
import random

import kestrin
from id_seek_bench import SLOW_SECONDS, per_call


def build(cls, people, hub_degree):
    graph = cls()
    rng = random.Random(20261215)
    graph.execute("UNWIND range(0, $n - 1) AS i "
                  "CREATE (:Person {id: i, name: 'person-' + toString(i), age: i % 100})",
                  {"n": people})
    pairs = [[rng.randrange(people), rng.randrange(people)] for _ in range(10 * people)]
    for at in range(0, len(pairs), 100_000):
        graph.execute("UNWIND $pairs AS p MATCH (a:Person {id: p[0]}), (b:Person {id: p[1]}) "
                      "CREATE (a)-[:KNOWS]->(b)", {"pairs": pairs[at:at + 100_000]})
    graph.execute("CREATE (:Hub), (:One)<-[:R]-(:Person {id: -1})")
    graph.execute("MATCH (h:Hub) UNWIND range(1, $h) AS i CREATE (h)<-[:R]-(:Leaf)",
                  {"h": hub_degree})
    return graph


def cases(people):
    """(name, goal, query, its parameters, reference query, its parameters)."""
    some = list(range(0, people, people // 25))[:25]
    v = people // 2
    return [
        ("MATCH (n:Hub) WHERE (n)<--() RETURN count(*)", 10,
         "MATCH (n:Hub) WHERE (n)<--() RETURN count(*) AS c", {},
         "MATCH (n:One) WHERE (n)<--() RETURN count(*) AS c", {}),
        ("MATCH (n:Hub) WHERE EXISTS { MATCH (n)<--() } ...", 10,
         "MATCH (n:Hub) WHERE EXISTS { MATCH (n)<--() } RETURN count(*) AS c", {},
         "MATCH (n:One) WHERE EXISTS { MATCH (n)<--() } RETURN count(*) AS c", {}),
        ("MATCH (n:Hub) WHERE NOT (n)<--() RETURN count(*)", 10,
         "MATCH (n:Hub) WHERE NOT (n)<--() RETURN count(*) AS c", {},
         "MATCH (n:One) WHERE NOT (n)<--() RETURN count(*) AS c", {}),
        ("MATCH (n:Person) WHERE (n)<-[:KNOWS]-() count(*)", 5,
         "MATCH (n:Person) WHERE (n)<-[:KNOWS]-() RETURN count(*) AS c", {},
         "MATCH (n:Person) WHERE n.age >= 0 RETURN count(*) AS c", {}),
        *[(f"MATCH (n:Person) WHERE {form} count(*)", 5,
           f"MATCH (n:Person) WHERE {form} RETURN count(*) AS c", {},
           "MATCH (n:Person) WHERE n.age >= 0 RETURN count(*) AS c", {})
          for form in ["NOT (n)<-[:KNOWS]-()", "EXISTS { MATCH (n)<-[:KNOWS]-() }",
                       "EXISTS { (n)<-[:KNOWS]-() }", "(n)-[:KNOWS]-()", "(n)<--()",
                       "(n)<-[:KNOWS|R]-()"]],
        ("MATCH (n) RETURN n LIMIT 25", 10,
         "MATCH (n) RETURN n LIMIT 25", {},
         "UNWIND $ids AS i MATCH (n:Person {id: i}) RETURN n", {"ids": some}),
        ("MATCH (a:Person)-[:KNOWS]->(b) RETURN b.name LIMIT 10", 20,
         "MATCH (a:Person)-[:KNOWS]->(b) RETURN b.name LIMIT 10", {},
         "MATCH (a:Person {id: $v})-[:KNOWS]->(b) RETURN b.name LIMIT 10", {"v": v}),
        ("RETURN EXISTS { (m:Person {id: $v}) }", 3,
         "RETURN EXISTS { (m:Person {id: $v}) } AS e", {"v": v},
         "RETURN EXISTS { MATCH (m:Person {id: $v}) } AS e", {"v": v}),
        ("WITH 1 AS x WHERE (:Person {id: $v})-->() RETURN x", 3,
         "WITH 1 AS x WHERE (:Person {id: $v})-->() RETURN x", {"v": v},
         "WITH 1 AS x WHERE EXISTS { MATCH (:Person {id: $v})-->() } RETURN x", {"v": v}),
        ("UNWIND range(1, 100) AS i RETURN [(m:Person {id: i})-->() | m.name]", 5,
         "UNWIND range(1, 100) AS i RETURN [(m:Person {id: i})-->() | m.name] AS l", {},
         "UNWIND range(1, 100) AS i RETURN EXISTS { MATCH (m:Person {id: i})-->() } AS e", {}),
    ]


def measure(graph, query, params, reference, reference_params):
    graph.execute(reference, reference_params)  # makes the lookup's table
    graph.execute(query, params)
    for _ in range(2):  # interleaved: the second round is the one reported, unless slow
        query_s = per_call(lambda: graph.execute(query, params))
        reference_s = per_call(lambda: graph.execute(reference, reference_params))
        if query_s > SLOW_SECONDS:
            break
    return query_s, reference_s


def row(cls, name, people, query_s, reference_s, goal):
    ratio = query_s / reference_s
    print(f"{cls.__name__:15} {name:64} {people:>7,} {query_s * 1e3:10.3f} "
          f"{reference_s * 1e3:10.3f} {ratio:9.2f} {goal:>5}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help="10,000 people and a hub of 50,000 instead of 100,000 and 200,000")
    parser.add_argument("--classes", default="Graph,NetworKitGraph,RustworkxGraph,GraphrsGraph")
    args = parser.parse_args()
    people, hub = (10_000, 50_000) if args.quick else (100_000, 200_000)
    classes = [getattr(kestrin, name) for name in args.classes.split(",")]
    print(f"{'class':15} {'query':64} {'people':>7} {'query ms':>10} {'ref ms':>10} "
          f"{'ratio':>9} {'goal':>5}")
    for cls in classes:
        graph = build(cls, people, hub)
        for name, goal, query, params, reference, reference_params in cases(people):
            row(cls, name, people, *measure(graph, query, params, reference, reference_params),
                goal)
        # Flat in the graph's size: the same LIMIT on a graph of a quarter of the people.
        small = build(cls, people // 4, hub // 4)
        query = "MATCH (n) RETURN n LIMIT 25"
        big_s = per_call(lambda: graph.execute(query))
        small_s = per_call(lambda: small.execute(query))
        row(cls, f"{query}: n against n / 4", people, big_s, small_s, "~1")


if __name__ == "__main__":
    main()
