"""One question, every written form: how far each form of a query is from the best form of the
same question, on every store class.

The graph: n :Person nodes (`id` unique, `g` = id % 10, `name` 'p' + id, `age`, `score`; every
thousandth also :VIP), 5n random :KNOWS relationships (`w`, `since`) and 16 :Hub nodes, each person
FOLLOWS one; n is 100,000 (--scale 10: 1,000,000; --scale 0.1: 10,000). Each question below is
asked in the forms a user may write it: the predicate on the first, a middle or the last node, in a
map or the WHERE, as `=`, IN, OR, NOT, a range or a prefix, in comma parts or several MATCH
clauses, as EXISTS, a pattern predicate, a join or a UNION, grouped in RETURN or WITH, a path
written from either end. A question written in comma parts is asked in every order of its parts,
and one written in several MATCH clauses in every order of its clauses (a WHERE that reads the
variables of two clauses is written on the last one; orders in which a clause's map would read a
variable not yet bound are not asked).

Every form of a question answers the same rows, checked with their columns in order: as a
multiset, or as a list when the question's RETURN has an ORDER BY. A form is timed as the best of
a few calls after one warm-up call (the call whose rows are checked); a call that runs past
--time-limit seconds is stopped (a SIGALRM whose handler raises, run when the engine looks for
signals) and the form is reported as over the limit (its rows unchecked when that was the
warm-up call). The table gives each form's milliseconds and its ratio to the best form of its
question. The graph is made once per size and saved as a dump under --data, which each class
loads.

    .venv/bin/python bench/planner_forms_bench.py [--scale N] [--store NAME ...]
        [--question NAME ...] [--data DIR] [--time-limit SECONDS]
"""

import argparse
import itertools
import os
import random
import signal
import time

STORES = ("Graph", "NetworKitGraph", "RustworkxGraph", "GraphrsGraph")
SEED = 20261216


def comma_orders(parts, rest):
    """One MATCH of the comma `parts` in every order, followed by `rest`."""
    return [f"MATCH {', '.join(order)} {rest}" for order in itertools.permutations(parts)]


def clause_orders(clauses, rest):
    """The MATCH `clauses` in every order, followed by `rest`."""
    return [f"{' '.join(order)} {rest}" for order in itertools.permutations(clauses)]


CHEAPEST = ("RETURN reduce(c = 0.0, r IN relationships(p) | c + r.w) AS cost "
            "ORDER BY cost LIMIT 1")

QUESTIONS = {
    "far end OR": [
        "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE b.id = $v OR b.id = $w RETURN a.id, b.id",
        "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE b.id IN [$v, $w] RETURN a.id, b.id",
        *clause_orders(["MATCH (b:Person) WHERE b.id IN [$v, $w]",
                        "MATCH (a:Person)-[:KNOWS]->(b)"], "RETURN a.id, b.id"),
    ],
    "far end prefix": [
        "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE b.name STARTS WITH $pre RETURN a.id, b.id",
        *clause_orders(["MATCH (b:Person) WHERE b.name STARTS WITH $pre",
                        "MATCH (a:Person)-[:KNOWS]->(b)"], "RETURN a.id, b.id"),
    ],
    "far end range": [
        "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE b.id >= $v AND b.id < $v + 100 "
        "RETURN count(*)",
        *clause_orders(["MATCH (b:Person) WHERE b.id >= $v AND b.id < $v + 100",
                        "MATCH (a:Person)-[:KNOWS]->(b)"], "RETURN count(*)"),
    ],
    "far end NOT of an OR": [
        "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE NOT (b.id < $v OR b.id > $v + 20) "
        "RETURN a.id, b.id",
        "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE b.id >= $v AND b.id <= $v + 20 "
        "RETURN a.id, b.id",
    ],
    "far end map": [
        "MATCH (a:Person)-[:KNOWS]->(b:Person {id: $v}) RETURN a.id",
        "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE b.id = $v RETURN a.id",
        *clause_orders(["MATCH (b:Person {id: $v})", "MATCH (a:Person)-[:KNOWS]->(b)"],
                       "RETURN a.id"),
    ],
    # The UNION ALL leaves out of its second part the rows of the first, so that repeated rows
    # (two relationships between the same people) count as often as in the OR.
    "far end OR of a key and a label": [
        "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE b.id = $v OR b:VIP RETURN a.id, b.id",
        "MATCH (a:Person)-[:KNOWS]->(b:Person {id: $v}) RETURN a.id, b.id UNION ALL "
        "MATCH (a:Person)-[:KNOWS]->(b:VIP) WHERE b.id <> $v RETURN a.id, b.id",
    ],
    "middle OR": [
        "MATCH (a:Person)-[:KNOWS]->(m:Person)-[:KNOWS]->(c) WHERE m.id = $v OR m.id = $w "
        "RETURN count(*)",
        "MATCH (a:Person)-[:KNOWS]->(m:Person)-[:KNOWS]->(c) WHERE m.id IN [$v, $w] "
        "RETURN count(*)",
        *clause_orders(["MATCH (m:Person) WHERE m.id IN [$v, $w]",
                        "MATCH (a:Person)-[:KNOWS]->(m)-[:KNOWS]->(c)"], "RETURN count(*)"),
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
    "OR of two pattern predicates": [
        "MATCH (n:Person) WHERE (n)-[:KNOWS]->(:Person {id: $v}) "
        "OR (n)-[:KNOWS]->(:Person {id: $w}) RETURN n.id",
        "MATCH (:Person {id: $v})<-[:KNOWS]-(n:Person) RETURN n.id UNION "
        "MATCH (:Person {id: $w})<-[:KNOWS]-(n:Person) RETURN n.id",
    ],
    "EXISTS of a looked-up node": [
        "MATCH (n:Person) WHERE EXISTS { MATCH (n)-[:KNOWS]->(m) WHERE m.id = $v } "
        "RETURN count(*)",
        "MATCH (n:Person) WHERE EXISTS { (n)-[:KNOWS]->(:Person {id: $v}) } RETURN count(*)",
        "MATCH (n:Person) WHERE (n)-[:KNOWS]->(:Person {id: $v}) RETURN count(*)",
        *clause_orders(["MATCH (m:Person {id: $v})", "MATCH (n:Person)-[:KNOWS]->(m)"],
                       "RETURN count(DISTINCT n) AS `count(*)`"),
    ],
    "EXISTS of a filtered node": [
        "MATCH (n:Person) WHERE EXISTS { MATCH (n)-[:KNOWS]->(m) WHERE m.g = 3 } RETURN count(*)",
        "MATCH (n:Person) WHERE EXISTS { (n)-[:KNOWS]->(m) WHERE m.g = 3 } RETURN count(*)",
        "MATCH (n:Person)-[:KNOWS]->(m) WHERE m.g = 3 RETURN count(DISTINCT n) AS `count(*)`",
    ],
    "NOT EXISTS of a filtered node": [
        "MATCH (n:Person) WHERE NOT EXISTS { MATCH (n)-[:KNOWS]->(m) WHERE m.g = 3 } "
        "RETURN count(*)",
        "MATCH (n:Person) WHERE NOT EXISTS { (n)-[:KNOWS]->(m) WHERE m.g = 3 } RETURN count(*)",
        "MATCH (n:Person) WITH count(n) AS all MATCH (n:Person)-[:KNOWS]->(m) WHERE m.g = 3 "
        "RETURN all - count(DISTINCT n) AS `count(*)`",
    ],
    "comma join by an expression": [
        *comma_orders(["(a:Person)", "(b:Person)"],
                      "WHERE a.id = $v AND b.name = a.name + '0' RETURN count(*)"),
        "MATCH (a:Person {id: $v}) MATCH (b:Person {name: a.name + '0'}) RETURN count(*)",
    ],
    "comma join by ids": [
        *comma_orders(["(a:Person)", "(b:Person)"],
                      "WHERE b.id = a.id + 1 AND a.g = 3 RETURN count(*)"),
        "MATCH (a:Person) WHERE a.g = 3 MATCH (b:Person {id: a.id + 1}) RETURN count(*)",
    ],
    "comma chain of three ids": comma_orders(
        ["(a:Person)", "(b:Person)", "(c:Person)"],
        "WHERE a.id = $v AND b.id = a.id + 1 AND c.id = b.id + 1 RETURN count(*)"),
    "comma chain by an id and a name": comma_orders(
        ["(a:Person)", "(b:Person)", "(c:Person)"],
        "WHERE a.id = $v AND b.id = a.id + 1 AND c.name = 'p' + toString(b.id + 1) "
        "RETURN count(*)"),
    "two clauses joined by ids": [
        *clause_orders(["MATCH (a:Person)", "MATCH (b:Person {id: $v})"],
                       "WHERE a.id = b.id + 1 RETURN a.id"),
        *comma_orders(["(a:Person)", "(b:Person {id: $v})"], "WHERE a.id = b.id + 1 RETURN a.id"),
    ],
    "comma join on computed values": [
        *comma_orders(["(a:Person)", "(b:Person)"],
                      "WHERE a.age = 7 AND a.score < 0.05 "
                      "AND toLower(b.name) = toLower('P' + toString(a.id)) RETURN count(*)"),
        "MATCH (a:Person) WHERE a.age = 7 AND a.score < 0.05 "
        "WITH collect(toLower('P' + toString(a.id))) AS names "
        "MATCH (b:Person) WHERE toLower(b.name) IN names RETURN count(*)",
    ],
    # Two MATCH clauses may bind the same relationship twice (a loop of a person to itself), one
    # pattern may not: the clauses leave those rows out.
    "pair closed by a second clause": [
        *clause_orders(["MATCH (a)-[r1:KNOWS]->(b)", "MATCH (b)-[r2:KNOWS]->(a)"],
                       "WHERE r1 <> r2 RETURN count(*)"),
        "MATCH (a)-[r1:KNOWS]->(b)-[r2:KNOWS]->(a) RETURN count(*)",
    ],
    # Ages tie in their counts: the order breaks ties by the age so the five rows are the same.
    "top groups in RETURN or WITH": [
        "MATCH (a:Person)-[:KNOWS]->(b) RETURN DISTINCT b.age AS a, count(*) AS c "
        "ORDER BY c DESC, a LIMIT 5",
        "MATCH (a:Person)-[:KNOWS]->(b) WITH b.age AS a, count(*) AS c ORDER BY c DESC, a LIMIT 5 "
        "RETURN a, c",
    ],
    "a count beside a total carried from a clause before": [
        "MATCH (n:Person) WITH count(n) AS all MATCH (n:Person)-[:KNOWS]->(m) WHERE m.g = 3 "
        "RETURN all, count(*) AS c",
        "MATCH (n:Person) WITH count(n) AS all MATCH (n:Person)-[:KNOWS]->(m) WHERE m.g = 3 "
        "WITH all, count(*) AS c RETURN all, c",
        "MATCH (n:Person)-[:KNOWS]->(m) WHERE m.g = 3 WITH count(*) AS c "
        "MATCH (n:Person) RETURN count(n) AS all, c",
    ],
    "first ten by score, then a hop": [
        "MATCH (p:Person) WITH p ORDER BY p.score, p.id LIMIT 10 MATCH (p)-[:KNOWS]->(f) "
        "RETURN p.id, f.id",
        "MATCH (p:Person) WITH p ORDER BY p.score, p.id WITH collect(p)[0..10] AS ps "
        "UNWIND ps AS p MATCH (p)-[:KNOWS]->(f) RETURN p.id, f.id",
    ],
    "rare relationships handed on": [
        "MATCH (a:Person)-[k:KNOWS]->(b:Person) WHERE k.w > 0.999 RETURN a.id AS a, b.id AS b",
        "MATCH (b:Person)<-[k:KNOWS]-(a:Person) WHERE k.w > 0.999 RETURN a.id AS a, b.id AS b",
        "MATCH (a:Person)-[k:KNOWS]->(b:Person) WITH a, b, k WHERE k.w > 0.999 "
        "RETURN a.id AS a, b.id AS b",
        "MATCH ()-[k:KNOWS]->() WHERE k.w > 0.999 "
        "RETURN startNode(k).id AS a, endNode(k).id AS b",
    ],
    "OPTIONAL MATCH from a hub": [
        "MATCH (h:Hub) OPTIONAL MATCH (h)<-[:FOLLOWS]-(p:Person {id: $f}) RETURN h.h, p.id",
        "MATCH (h:Hub) OPTIONAL MATCH (h)<-[:FOLLOWS]-(p:Person) WHERE p.id = $f RETURN h.h, p.id",
        "MATCH (h:Hub) OPTIONAL MATCH (p:Person {id: $f})-[:FOLLOWS]->(h) RETURN h.h, p.id",
    ],
    # $hub has the most KNOWS out of any person, $leaf the fewest KNOWS in of the people three
    # steps from it: the search costs least from $leaf, backwards.
    "var-length path between looked-up ends": [
        "MATCH p = (a:Person {id: $hub})-[:KNOWS*1..3]->(b:Person {id: $leaf}) " + CHEAPEST,
        "MATCH p = (b:Person {id: $leaf})<-[:KNOWS*1..3]-(a:Person {id: $hub}) " + CHEAPEST,
        "MATCH p = (a:Person)-[:KNOWS*1..3]->(b:Person) WHERE a.id = $hub AND b.id = $leaf "
        + CHEAPEST,
        *comma_orders(["(a:Person {id: $hub})", "(b:Person {id: $leaf})"],
                      "MATCH p = (a)-[:KNOWS*1..3]->(b) " + CHEAPEST),
    ],
    "shortest path between filtered ends": [
        "MATCH p = shortestPath((a:Person)-[:KNOWS*]->(b:Person)) "
        "WHERE a.id + 0 = $v AND b.id + 0 = $w RETURN length(p) AS l",
        *comma_orders(["(a:Person {id: $v})", "(b:Person {id: $w})"],
                      "MATCH p = shortestPath((a)-[:KNOWS*]->(b)) RETURN length(p) AS l"),
    ],
}


def make_graph(path, nodes):
    import kestrin

    rng = random.Random(SEED)
    graph = kestrin.Graph()
    ids = graph.bulk_create_nodes([(["Person", "VIP"] if i % 1000 == 0 else ["Person"],
                                    {"id": i, "g": i % 10, "name": f"p{i}",
                                     "age": rng.randrange(100), "score": rng.random()})
                                   for i in range(nodes)])
    hubs = graph.bulk_create_nodes([(["Hub"], {"h": h}) for h in range(16)])
    graph.bulk_create_relationships(
        [(ids[rng.randrange(nodes)], ids[rng.randrange(nodes)], "KNOWS",
          {"w": rng.random(), "since": rng.randrange(1990, 2025)}) for _ in range(5 * nodes)])
    graph.bulk_create_relationships([(i, hubs[rng.randrange(16)], "FOLLOWS", {}) for i in ids])
    graph.save(path + ".tmp")
    os.replace(path + ".tmp", path)


def hub_and_leaf(graph):
    """The ids of the person with the most KNOWS out, and of the one with the fewest KNOWS in
    among those three KNOWS from it (the least id on a tie)."""
    hub = graph.execute("MATCH (a:Person)-[:KNOWS]->() WITH a, count(*) AS d "
                        "RETURN a.id AS id ORDER BY d DESC, id LIMIT 1")[0]["id"]
    leaf = graph.execute("MATCH (:Person {id: $hub})-[:KNOWS*3]->(b:Person) WITH DISTINCT b "
                         "MATCH (b)<-[:KNOWS]-() WITH b, count(*) AS d "
                         "RETURN b.id AS id ORDER BY d, id LIMIT 1", {"hub": hub})[0]["id"]
    return {"hub": hub, "leaf": leaf}


class TimeLimit(Exception):
    pass


def raise_time_limit(signum, frame):
    raise TimeLimit


def timed_call(graph, query, params, limit):
    """The rows of one call and its seconds; raises TimeLimit once the call has run `limit`
    seconds."""
    signal.setitimer(signal.ITIMER_REAL, limit)
    try:
        start = time.perf_counter()
        rows = graph.execute(query, params)
        return rows, time.perf_counter() - start
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)


def rows_and_best_ms(graph, query, params, limit, rounds=3):
    """The rows of the warm-up call and the best milliseconds of the calls after it; None for the
    milliseconds when a call runs past `limit` seconds (and for the rows when the warm-up does)."""
    rows = None
    try:
        rows, _ = timed_call(graph, query, params, limit)
        best = float("inf")
        for _ in range(rounds):
            best = min(best, timed_call(graph, query, params, limit)[1])
            if best > 2.0:
                break
    except TimeLimit:
        return rows, None
    return rows, best * 1000


def canonical(rows, ordered):
    """The rows with their columns in order; sorted unless their order is part of the answer."""
    rows = [repr(list(row.items())) for row in rows]
    return rows if ordered else sorted(rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--scale", type=float, default=1,
                        help="the graph's size in 100,000 people (0.1: 10,000)")
    parser.add_argument("--store", action="append", choices=STORES)
    parser.add_argument("--question", action="append", choices=list(QUESTIONS))
    parser.add_argument("--data", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                       "bench-data"))
    parser.add_argument("--time-limit", type=float, default=10.0,
                        help="seconds after which a call is stopped and its form reported as over")
    args = parser.parse_args()
    import kestrin

    nodes = round(100_000 * args.scale)
    os.makedirs(args.data, exist_ok=True)
    path = os.path.join(args.data, f"planner-forms-vip-{nodes}.json")
    if not os.path.exists(path):
        make_graph(path, nodes)
    rng = random.Random(SEED + 1)
    v, w, f = rng.randrange(nodes), rng.randrange(nodes), rng.randrange(nodes)
    params = {"v": v, "w": w, "f": f, "pre": f"p{v}", "nm": f"p{w}"}
    signal.signal(signal.SIGALRM, raise_time_limit)
    over = f"> {args.time_limit:g} s"
    for store in args.store or STORES:
        graph = getattr(kestrin, store).load(path)
        if "hub" not in params:
            params.update(hub_and_leaf(graph))
        print(f"{store}, {nodes:,} people")
        for question in args.question or QUESTIONS:
            forms = QUESTIONS[question]
            ordered = "ORDER BY" in forms[0].rsplit("RETURN", 1)[1]
            results = [rows_and_best_ms(graph, form, params, args.time_limit) for form in forms]
            answers = [canonical(rows, ordered) for rows, _ in results if rows is not None]
            if any(answer != answers[0] for answer in answers):
                raise SystemExit(f"{question}: the forms answer differently")
            best = min((ms for _, ms in results if ms is not None), default=None)
            print(f"  {question}")
            for form, (_, ms) in zip(forms, results):
                if ms is None:
                    print(f"    {over:>13} {'':10}  {form[:90]}")
                else:
                    print(f"    {ms:10.3f} ms {ms / best:9.1f}x  {form[:90]}")
        del graph


if __name__ == "__main__":
    main()
