"""Loading a graph through the query language: CREATE from UNWIND, MATCH ... CREATE, and MERGE.

Measured, each in a fresh graph, best of R rounds:
  - nodes:   UNWIND $rows AS r CREATE (:Person {id: r.id, name: r.name, age: r.age})
  - lookup:  UNWIND $pairs AS p MATCH (a:Person {id: p[0]}), (b:Person {id: p[1]}) RETURN count(*)
  - rels:    the same MATCH followed by CREATE (a)-[:KNOWS]->(b); the lookup (two equality
             lookups per pair) is reported apart
  - found:   MATCH (a:Person) CREATE (a)-[:KNOWS]->(a), one relationship per node found by a
             label scan: the relationship cost once its start node is found
  - merge:   UNWIND $ids AS i MERGE (:Item {id: i}) into an empty graph (every MERGE first looks
             its node up)
  - convert: UNWIND $rows AS r WITH r WHERE r.id < 0 RETURN r, the cost of handing the rows in

    python3 bench/query_load_bench.py [--nodes N] [--pairs P] [--merges M] [--rounds R]
"""

import argparse
import time

import kestrin


def timed(graph, query, params):
    start = time.perf_counter()
    graph.execute(query, params)
    return time.perf_counter() - start


def best(rounds, run):
    return min(run() for _ in range(rounds))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=100_000)
    parser.add_argument("--pairs", type=int, default=1_000)
    parser.add_argument("--merges", type=int, default=10_000)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    rows = [{"id": i, "name": f"person {i}", "age": i % 90} for i in range(args.nodes)]
    pairs = [[i % args.nodes, (i * 7919 + 1) % args.nodes] for i in range(args.pairs)]
    ids = list(range(args.merges))
    create_nodes = "UNWIND $rows AS r CREATE (:Person {id: r.id, name: r.name, age: r.age})"
    match_pairs = "UNWIND $pairs AS p MATCH (a:Person {id: p[0]}), (b:Person {id: p[1]}) "

    def loaded():
        graph = kestrin.Graph()
        graph.execute(create_nodes, {"rows": rows})
        return graph

    convert = best(
        args.rounds,
        lambda: timed(kestrin.Graph(), "UNWIND $rows AS r WITH r WHERE r.id < 0 RETURN r",
                      {"rows": rows}),
    )
    nodes = best(args.rounds, lambda: timed(kestrin.Graph(), create_nodes, {"rows": rows}))
    graph = loaded()
    lookup = best(args.rounds,
                  lambda: timed(graph, match_pairs + "RETURN count(*)", {"pairs": pairs}))
    rels = best(args.rounds,
                lambda: timed(loaded(), match_pairs + "CREATE (a)-[:KNOWS]->(b)", {"pairs": pairs}))
    found = best(args.rounds,
                 lambda: timed(loaded(), "MATCH (a:Person) CREATE (a)-[:KNOWS]->(a)", None))
    merge = best(args.rounds,
                 lambda: timed(kestrin.Graph(), "UNWIND $ids AS i MERGE (:Item {id: i})",
                               {"ids": ids}))

    print(f"kestrin {kestrin.__version__ if hasattr(kestrin, '__version__') else ''}".strip())
    print(f"rows handed in ({args.nodes:,}):     {convert * 1e3:9.1f} ms "
          f"{convert / args.nodes * 1e9:8.0f} ns/row")
    print(f"CREATE nodes ({args.nodes:,}):       {nodes * 1e3:9.1f} ms "
          f"{nodes / args.nodes * 1e9:8.0f} ns/node "
          f"({(nodes - convert) / args.nodes * 1e9:.0f} ns/node without handing in)")
    print(f"MATCH lookup ({args.pairs:,} pairs):   {lookup * 1e3:9.1f} ms "
          f"{lookup / args.pairs * 1e6:8.1f} us/pair")
    print(f"MATCH + CREATE ({args.pairs:,} pairs): {rels * 1e3:9.1f} ms "
          f"{rels / args.pairs * 1e6:8.1f} us/pair")
    print(f"MATCH (a) CREATE ({args.nodes:,} rels): {found * 1e3:7.1f} ms "
          f"{found / args.nodes * 1e9:8.0f} ns/relationship")
    print(f"MERGE nodes ({args.merges:,}):        {merge * 1e3:9.1f} ms "
          f"{merge / args.merges * 1e6:8.1f} us/node")


if __name__ == "__main__":
    main()
