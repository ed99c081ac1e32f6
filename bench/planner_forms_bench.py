"""One question, every written form: how far each form of a query is from the best form of the
same question, on every store class.

The graph: n :Person nodes (`id` unique, `g` = id % 10, `name` 'p' + id, `age`, `score`), 5n
random :KNOWS relationships (`w`, `since`) and 16 :Hub nodes, each person FOLLOWS one; n is
100,000 (--scale 10: 1,000,000). Each question below is asked in the forms a user may write it:
the predicate on the first, a middle or the last node, in a map or the WHERE, as `=`, IN, OR, a
range or a prefix, in comma parts or two MATCH clauses, as EXISTS, a pattern predicate or a join.
Every form of a question answers the same rows (checked). A form is timed as the best of a few
calls after one warm-up call; the table gives each form's milliseconds and its ratio to the best
form of its question. The graph is made once per size and saved as a dump under --data, which
each class loads.

    .venv/bin/python bench/planner_forms_bench.py [--scale N] [--store NAME ...]
        [--question NAME ...] [--data DIR]
"""

import argparse
import os
import random
import time

STORES = ("Graph", "NetworKitGraph", "RustworkxGraph", "GraphrsGraph")
SEED = 20261216

QUESTIONS = {
    "far end OR": [
        "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE b.id = $v OR b.id = $w RETURN a.id, b.id",
        "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE b.id IN [$v, $w] RETURN a.id, b.id",
        "MATCH (b:Person) WHERE b.id IN [$v, $w] MATCH (a:Person)-[:KNOWS]->(b) RETURN a.id, b.id",
    ],
    "far end prefix": [
        "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE b.name STARTS WITH $pre RETURN a.id, b.id",
        "MATCH (b:Person) WHERE b.name STARTS WITH $pre MATCH (a:Person)-[:KNOWS]->(b) "
        "RETURN a.id, b.id",
    ],
    "far end range": [
        "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE b.id >= $v AND b.id < $v + 100 "
        "RETURN count(*)",
        "MATCH (b:Person) WHERE b.id >= $v AND b.id < $v + 100 MATCH (a:Person)-[:KNOWS]->(b) "
        "RETURN count(*)",
    ],
    "far end map": [
        "MATCH (a:Person)-[:KNOWS]->(b:Person {id: $v}) RETURN a.id",
        "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE b.id = $v RETURN a.id",
        "MATCH (b:Person {id: $v}) MATCH (a:Person)-[:KNOWS]->(b) RETURN a.id",
    ],
    "middle OR": [
        "MATCH (a:Person)-[:KNOWS]->(m:Person)-[:KNOWS]->(c) WHERE m.id = $v OR m.id = $w "
        "RETURN count(*)",
        "MATCH (a:Person)-[:KNOWS]->(m:Person)-[:KNOWS]->(c) WHERE m.id IN [$v, $w] "
        "RETURN count(*)",
        "MATCH (m:Person) WHERE m.id IN [$v, $w] MATCH (a:Person)-[:KNOWS]->(m)-[:KNOWS]->(c) "
        "RETURN count(*)",
    ],
    "start OR of two keys": [
        "MATCH (n:Person) WHERE n.id = $v OR n.name = $nm RETURN n.id",
        "MATCH (n:Person) WHERE n.id = $v RETURN n.id UNION MATCH (n:Person) WHERE n.name = $nm "
        "RETURN n.id",
    ],
    "start OR of ANDs": [
        "MATCH (n:Person) WHERE (n.id = $v AND n.g = 3) OR (n.id = $w AND n.g = 7) RETURN n.id",
        "MATCH (n:Person) WHERE n.id IN [$v, $w] AND "
        "((n.id = $v AND n.g = 3) OR (n.id = $w AND n.g = 7)) RETURN n.id",
    ],
    "EXISTS of a looked-up node": [
        "MATCH (n:Person) WHERE EXISTS { MATCH (n)-[:KNOWS]->(m) WHERE m.id = $v } "
        "RETURN count(*)",
        "MATCH (n:Person) WHERE EXISTS { (n)-[:KNOWS]->(:Person {id: $v}) } RETURN count(*)",
        "MATCH (n:Person) WHERE (n)-[:KNOWS]->(:Person {id: $v}) RETURN count(*)",
        "MATCH (m:Person {id: $v}) MATCH (n:Person)-[:KNOWS]->(m) RETURN count(DISTINCT n)",
    ],
    "EXISTS of a filtered node": [
        "MATCH (n:Person) WHERE EXISTS { MATCH (n)-[:KNOWS]->(m) WHERE m.g = 3 } RETURN count(*)",
        "MATCH (n:Person) WHERE EXISTS { (n)-[:KNOWS]->(m) WHERE m.g = 3 } RETURN count(*)",
        "MATCH (n:Person)-[:KNOWS]->(m) WHERE m.g = 3 RETURN count(DISTINCT n)",
    ],
    "NOT EXISTS of a filtered node": [
        "MATCH (n:Person) WHERE NOT EXISTS { MATCH (n)-[:KNOWS]->(m) WHERE m.g = 3 } "
        "RETURN count(*)",
        "MATCH (n:Person) WHERE NOT EXISTS { (n)-[:KNOWS]->(m) WHERE m.g = 3 } RETURN count(*)",
        "MATCH (n:Person) WITH count(n) AS all MATCH (n:Person)-[:KNOWS]->(m) WHERE m.g = 3 "
        "RETURN all - count(DISTINCT n) AS `count(*)`",
    ],
    "comma join by an expression": [
        "MATCH (a:Person), (b:Person) WHERE a.id = $v AND b.name = a.name + '0' RETURN count(*)",
        "MATCH (a:Person {id: $v}) MATCH (b:Person {name: a.name + '0'}) RETURN count(*)",
        "MATCH (b:Person), (a:Person) WHERE a.id = $v AND b.name = a.name + '0' RETURN count(*)",
    ],
    "comma join by ids": [
        "MATCH (a:Person), (b:Person) WHERE b.id = a.id + 1 AND a.g = 3 RETURN count(*)",
        "MATCH (a:Person) WHERE a.g = 3 MATCH (b:Person {id: a.id + 1}) RETURN count(*)",
    ],
    "comma join on computed values": [
        "MATCH (a:Person), (b:Person) WHERE a.age = 7 AND a.score < 0.05 "
        "AND toLower(b.name) = toLower('P' + toString(a.id)) RETURN count(*)",
        "MATCH (a:Person) WHERE a.age = 7 AND a.score < 0.05 "
        "WITH collect(toLower('P' + toString(a.id))) AS names "
        "MATCH (b:Person) WHERE toLower(b.name) IN names RETURN count(*)",
    ],
    "OPTIONAL MATCH from a hub": [
        "MATCH (h:Hub) OPTIONAL MATCH (h)<-[:FOLLOWS]-(p:Person {id: $f}) RETURN h.h, p.id",
        "MATCH (h:Hub) OPTIONAL MATCH (h)<-[:FOLLOWS]-(p:Person) WHERE p.id = $f RETURN h.h, p.id",
        "MATCH (h:Hub) OPTIONAL MATCH (p:Person {id: $f})-[:FOLLOWS]->(h) RETURN h.h, p.id",
    ],
    "shortest path between filtered ends": [
        "MATCH p = shortestPath((a:Person)-[:KNOWS*]->(b:Person)) "
        "WHERE a.id + 0 = $v AND b.id + 0 = $w RETURN length(p) AS l",
        "MATCH (a:Person {id: $v}), (b:Person {id: $w}) "
        "MATCH p = shortestPath((a)-[:KNOWS*]->(b)) RETURN length(p) AS l",
    ],
}


def make_graph(path, nodes):
    import kestrin

    rng = random.Random(SEED)
    graph = kestrin.Graph()
    ids = graph.bulk_create_nodes([(["Person"], {"id": i, "g": i % 10, "name": f"p{i}",
                                                 "age": rng.randrange(100),
                                                 "score": rng.random()}) for i in range(nodes)])
    hubs = graph.bulk_create_nodes([(["Hub"], {"h": h}) for h in range(16)])
    graph.bulk_create_relationships(
        [(ids[rng.randrange(nodes)], ids[rng.randrange(nodes)], "KNOWS",
          {"w": rng.random(), "since": rng.randrange(1990, 2025)}) for _ in range(5 * nodes)])
    graph.bulk_create_relationships([(i, hubs[rng.randrange(16)], "FOLLOWS", {}) for i in ids])
    graph.save(path + ".tmp")
    os.replace(path + ".tmp", path)


def best_ms(graph, query, params, rounds=3):
    graph.execute(query, params)
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        graph.execute(query, params)
        best = min(best, time.perf_counter() - start)
        if best > 2.0:
            break
    return best * 1000


def canonical(rows):
    return sorted(repr(sorted(row.values(), key=repr)) for row in rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scale", type=int, default=1, help="the graph's size in 100,000 people")
    parser.add_argument("--store", action="append", choices=STORES)
    parser.add_argument("--question", action="append", choices=list(QUESTIONS))
    parser.add_argument("--data", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                       "bench-data"))
    args = parser.parse_args()
    import kestrin

    nodes = 100_000 * args.scale
    os.makedirs(args.data, exist_ok=True)
    path = os.path.join(args.data, f"planner-forms-{nodes}.json")
    if not os.path.exists(path):
        make_graph(path, nodes)
    rng = random.Random(SEED + 1)
    v, w, f = rng.randrange(nodes), rng.randrange(nodes), rng.randrange(nodes)
    params = {"v": v, "w": w, "f": f, "pre": f"p{v}", "nm": f"p{w}"}
    for store in args.store or STORES:
        graph = getattr(kestrin, store).load(path)
        print(f"{store}, {nodes:,} people")
        for question in args.question or QUESTIONS:
            forms = QUESTIONS[question]
            answers = [canonical(graph.execute(form, params)) for form in forms]
            if any(answer != answers[0] for answer in answers):
                raise SystemExit(f"{question}: the forms answer differently")
            times = [best_ms(graph, form, params) for form in forms]
            best = min(times)
            print(f"  {question}")
            for form, ms in zip(forms, times):
                print(f"    {ms:10.3f} ms {ms / best:9.1f}x  {form[:90]}")
        del graph


if __name__ == "__main__":
    main()
