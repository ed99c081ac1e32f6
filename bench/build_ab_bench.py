"""Two builds of kestrin side by side: workloads timed in fresh processes, interleaved on one core.

Each run of a workload is a process of its own, started with one build's interpreter and held to
one core (`taskset -c`); the runs of the two builds alternate (A, B, A, B, ...) so the machine's
noise falls on both alike. A run loads its graph, warms up once, then reports the best of a few
timed rounds (of many for the point lookups, whose round of a few milliseconds a busy machine
interrupts often); a query whose one call takes over two seconds is timed once. A workload may
report several figures. The table gives each build's median run in milliseconds and their ratio
(this build / the other: above 1 means this build is slower).

The graphs of the query workloads are made once by this build, saved as dumps under --data
(default: bench-data beside this file) and loaded by every run of either build, so both read the
same graph. Workloads, on every store class:

- point lookup: 2,000 calls of `MATCH (n:Person {id: $id}) RETURN n.name` for random ids on
  100,000 Person nodes (id, name, age, score);
- louvain: `louvain_communities()` on 100,000 nodes and 1,000,000 random relationships with a
  float "weight", the algorithms' snapshot built beforehand (as in algo_bench.py);
- louvain + snapshot: the same call on a graph just changed, so it builds the snapshot too;
- grouped collect(DISTINCT): `MATCH (n:Person) WITH n.age % 10 AS a, collect(DISTINCT n.score)
  AS s RETURN a, size(s)` on the 100,000 Person nodes of the point lookup (as in
  grouping_bench.py);
- comma join: `MATCH (a:Person), (b:Person) WHERE b.id = a.id + 1 RETURN count(*)` on 10,000,
  40,000 and 160,000 Person nodes (id, name), and beside it, on 10,000, the same join aggregated
  through `WITH a, b` and written as two MATCH clauses;
- comma parts: on 20,000 :A nodes (k = i % 10, g = i / 10 % 10, s = i % 500) and one :B {g: 1},
  `MATCH (a:A), (b:B) WHERE a.k - 1 > 1 AND b.g > 0 RETURN count(*)` (filters of each part), and
  the equality between two parts' values `MATCH (a:A), (b:A) WHERE a.k = 1 AND b.g = 1 AND a.s =
  b.s RETURN count(*)` beside the same rows found through a lookup of one part;
- social: on 160,000 Person nodes (id, name, g = id % 10), 1,200,000 random KNOWS relationships
  (w a float, since an integer) and 16 Hub nodes, each person following one: the first five calls
  of `MATCH (:Person)-[r:KNOWS]->() RETURN max(r.w)` on the freshly loaded graph (calls 2 and 3 as
  their ratio to call 1: at most 1 means no dearer), the second ask of queries failing at their
  first row (`MATCH (n:Person) RETURN sum(n.name)`, and a WHERE of `n.g / 'x'`), the first five
  calls of `MATCH (n:Person) RETURN n.id ORDER BY n.g DESC, n.id LIMIT 5` (after a change of a
  node, which drops what the store derived from its nodes), `MATCH (h:Hub) RETURN EXISTS {
  (h)<-[:FOLLOWS]-(:Person {g: 3}) }`, `shortestPath((a)-[:KNOWS*2..]->(b))` from a person to one
  of its neighbours, `MATCH (n:Person) RETURN DISTINCT n.name`, and 200 friend-of-friend
  recommendations;
- far filter: on 100,000 Person nodes (id, name, g = id % 10, age, score; every thousandth also
  :VIP) and 500,000 random KNOWS (w a float), a count of the relationships whose far node a broad
  filter keeps (`MATCH (a:Person)-[:KNOWS]->(b) WHERE b.age >= 30 RETURN count(*)`, a range and an
  OR of equalities on `(b:Person)`, `count(DISTINCT n)` over `m.age > 70`), an OR of two ANDs over
  a node's properties, the EXISTS of a filtered step from a looked-up node (`MATCH (n:Person {id:
  $v}) RETURN EXISTS { MATCH (n)-[:KNOWS]->(m) WHERE m.g = 3 }`, per call of 200),
  `shortestPath((a)-[:KNOWS*2..]->(b))` to a neighbour, and `max(r.w)` over the KNOWS right after
  a SET of every one's w;
- closed pairs: on 160,000 Person nodes and 640,000 random KNOWS, the pair closed by a second
  MATCH (`MATCH (a)-[r1]->(b) MATCH (b)-[r2]->(a) RETURN count(*)`) and `RETURN count(DISTINCT
  id(b))` over every relationship;
- small graphs: on 2,000 nodes and 4,000 random relationships (of types T, S, R), an EXISTS that
  reads no outer variable under every relationship or node (`WHERE EXISTS { MATCH (x)-[:T]-(y)
  WHERE y.g IN [] }`, `{ MATCH (x)-[]-(y) WHERE y.u = -1 }`, and `NOT EXISTS` of `y.u IN $v`, v
  empty); on 4,000 nodes, 1,600 of them :A, and 8,000 relationships, comma parts filtered each
  (`MATCH (a), (b:A) WHERE size(a.s) > 2 AND a.u < 25 AND b.g % 3 = 0 RETURN DISTINCT id(a)`) and
  looked up each (by id, by u, by a range of id), two :A parts each found by a computed id
  (`a.id + 0 = $v AND b.id + 0 = $w`), and `UNWIND range(0, 2820) AS i MATCH (a), (b) WHERE
  id(a) = ... AND id(b) = ... CREATE (a)-[:T]->(b)`;
- interrupt stretch: the longest time in milliseconds the engine goes without looking for a
  signal (a SIGALRM every millisecond notes when it looks) in `UNWIND range(1, 3000000) AS i
  CREATE (:X {i: i})` and in `MATCH (a:N)-[*1..5]->(b) WITH a, b WHERE b.x % 2 = 0 RETURN
  count(*)` over 50,000 nodes with three relationships each.

    .venv/bin/python bench/build_ab_bench.py --other /tmp/base/.venv/bin/python [--core N]
        [--runs R] [--workload NAME ...] [--store NAME ...] [--quick] [--data DIR]
"""

import argparse
import json
import os
import random
import signal
import statistics
import subprocess
import sys
import time

STORES = ("Graph", "NetworKitGraph", "RustworkxGraph", "GraphrsGraph")
POINT = "MATCH (n:Person {id: $id}) RETURN n.name"
GROUPED_DISTINCT = ("MATCH (n:Person) WITH n.age % 10 AS a, collect(DISTINCT n.score) AS s "
                    "RETURN a, size(s)")
SEED = 20261212
# A query whose one call takes longer is timed once.
SLOW_CALL_SECONDS = 2.0


def best_of(rounds, function, before=None):
    """The best wall time of `rounds` calls of `function`, in milliseconds; `before` runs untimed
    ahead of each call. A first call over SLOW_CALL_SECONDS is the answer."""
    best = float("inf")
    for _ in range(rounds):
        if before is not None:
            before()
        start = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - start)
        if best > SLOW_CALL_SECONDS:
            break
    return best * 1000


def timed_query(graph, query, params=None, rounds=5):
    """Warms `query` up once, then the best of `rounds` calls, in milliseconds (a warm-up over
    SLOW_CALL_SECONDS is the answer)."""
    start = time.perf_counter()
    graph.execute(query, params)
    first = time.perf_counter() - start
    if first > SLOW_CALL_SECONDS:
        return first * 1000
    return best_of(rounds, lambda: graph.execute(query, params))


def people(graph, scale):
    """Creates the Person nodes; returns their number and the generator that made them."""
    nodes = 100_000 // scale
    rng = random.Random(SEED)
    for i in range(nodes):
        graph.create_node(["Person"], {"id": i, "name": f"person-{i}", "age": rng.randrange(100),
                                       "score": rng.random()})
    return nodes, rng


def each_call(graph, query, params):
    """A function that calls `query` once with each of `params`."""
    execute = graph.execute

    def calls():
        for p in params:
            execute(query, p)

    return calls


def point_lookup(graph, scale):
    nodes, rng = people(graph, scale)
    calls = each_call(graph, POINT, [{"id": rng.randrange(nodes)} for _ in range(2_000)])
    calls()
    return best_of(25, calls)


def louvain_graph(graph, scale):
    nodes, edges = 100_000 // scale, 1_000_000 // scale
    rng = random.Random(SEED)
    ids = [graph.create_node([]) for _ in range(nodes)]
    create_relationship = graph.create_relationship
    for _ in range(edges):
        create_relationship(ids[rng.randrange(nodes)], ids[rng.randrange(nodes)], "R",
                            {"weight": 1.0 + 9.0 * rng.random()})


def louvain(graph, scale):
    louvain_graph(graph, scale)
    graph.louvain_communities()
    return best_of(3, graph.louvain_communities)


def louvain_with_snapshot(graph, scale):
    louvain_graph(graph, scale)

    def change():  # drops the snapshot the store keeps
        graph.execute("CREATE (n) DELETE n")

    return best_of(3, graph.louvain_communities, before=change)


def grouped_collect_distinct(graph, scale):
    people(graph, scale)
    graph.execute(GROUPED_DISTINCT)
    return best_of(5, lambda: graph.execute(GROUPED_DISTINCT))


# ---------------------------------------------------------------------------------------------
# Graphs saved once as dumps: made by this build's Graph and loaded into each run's class.


def make_persons(graph, count):
    graph.bulk_create_nodes([(["Person"], {"id": i, "name": f"p{i}"}) for i in range(count)])


def make_parts(graph, scale):
    count = 20_000 // scale
    graph.bulk_create_nodes([(["A"], {"k": i % 10, "g": i // 10 % 10, "s": i % 500})
                             for i in range(count)] + [(["B"], {"g": 1})])


def make_social(graph, scale):
    people_count, knows, hubs = 160_000 // scale, 1_200_000 // scale, 16
    rng = random.Random(SEED)
    ids = graph.bulk_create_nodes([(["Person"], {"id": i, "name": f"p{i}", "g": i % 10})
                                   for i in range(people_count)])
    hub_ids = graph.bulk_create_nodes([(["Hub"], {"h": h}) for h in range(hubs)])
    graph.bulk_create_relationships(
        [(ids[rng.randrange(people_count)], ids[rng.randrange(people_count)], "KNOWS",
          {"w": rng.random(), "since": rng.randrange(1990, 2025)}) for _ in range(knows)])
    graph.bulk_create_relationships([(i, hub_ids[rng.randrange(hubs)], "FOLLOWS", {})
                                     for i in ids])


def make_paths(graph, scale):
    nodes = 50_000 // scale
    ids = graph.bulk_create_nodes([(["N"], {"x": i}) for i in range(nodes)])
    rng = random.Random(51)
    graph.bulk_create_relationships([(a, ids[rng.randrange(nodes)], "R", {})
                                     for a in ids for _ in range(3)])


def make_people_knows(graph, scale):
    count, knows = 100_000 // scale, 500_000 // scale
    rng = random.Random(SEED)
    ids = graph.bulk_create_nodes(
        [(["Person", "VIP"] if i % 1000 == 0 else ["Person"],
          {"id": i, "name": f"p{i}", "g": i % 10, "age": rng.randrange(100),
           "score": rng.random()}) for i in range(count)])
    graph.bulk_create_relationships(
        [(ids[rng.randrange(count)], ids[rng.randrange(count)], "KNOWS", {"w": rng.random()})
         for _ in range(knows)])


def make_pairs(graph, scale):
    count = 160_000 // scale
    rng = random.Random(SEED)
    ids = graph.bulk_create_nodes([(["Person"], {"id": i}) for i in range(count)])
    graph.bulk_create_relationships([(ids[rng.randrange(count)], ids[rng.randrange(count)],
                                      "KNOWS", {}) for _ in range(4 * count)])


def make_small(graph, nodes, relationships, labelled):
    """`nodes` nodes, the first `labelled` of them :A (g, u small integers, s a text of 0 to 5
    letters, id unique) and `relationships` random ones of types T, S and R."""
    rng = random.Random(SEED)
    ids = graph.bulk_create_nodes(
        [(["A"] if i < labelled else [],
          {"id": i, "g": rng.randrange(10), "u": rng.randrange(100), "s": "x" * rng.randrange(6)})
         for i in range(nodes)])
    graph.bulk_create_relationships([(ids[rng.randrange(nodes)], ids[rng.randrange(nodes)],
                                      rng.choice("TSR"), {}) for _ in range(relationships)])


DATASETS = {
    "people-knows": make_people_knows,
    "pairs": make_pairs,
    "small-2k": lambda graph, scale: make_small(graph, 2_000 // scale, 4_000 // scale, 0),
    "small-4k": lambda graph, scale: make_small(graph, 4_000 // scale, 8_000 // scale,
                                                1_600 // scale),
    "persons-10k": lambda graph, scale: make_persons(graph, 10_000 // scale),
    "persons-40k": lambda graph, scale: make_persons(graph, 40_000 // scale),
    "persons-160k": lambda graph, scale: make_persons(graph, 160_000 // scale),
    "parts": make_parts,
    "social": make_social,
    "paths": make_paths,
}


def dataset_path(data, name, scale):
    return os.path.join(data, f"{name}-{scale}.json")


def make_datasets(data, names, scale):
    """Saves the dumps `names` under `data` that are not there yet, made by this build."""
    import kestrin

    os.makedirs(data, exist_ok=True)
    for name in names:
        path = dataset_path(data, name, scale)
        if not os.path.exists(path):
            graph = kestrin.Graph()
            DATASETS[name](graph, scale)
            graph.save(path + ".tmp")
            os.replace(path + ".tmp", path)


COMMA_JOIN = "MATCH (a:Person), (b:Person) WHERE b.id = a.id + 1 RETURN count(*)"
COMMA_JOIN_WITH = "MATCH (a:Person), (b:Person) WHERE b.id = a.id + 1 WITH a, b RETURN count(*)"
TWO_MATCH_JOIN = "MATCH (a:Person) MATCH (b:Person {id: a.id + 1}) RETURN count(*)"


def comma_join(load, scale):
    figures = {}
    for size in ("10k", "40k", "160k"):
        graph = load(f"persons-{size}")
        figures[f"a.id + 1, {size}"] = timed_query(graph, COMMA_JOIN)
        if size == "10k":
            figures["a.id + 1 WITH a, b, 10k"] = timed_query(graph, COMMA_JOIN_WITH)
            figures["two MATCH, 10k"] = timed_query(graph, TWO_MATCH_JOIN)
    return figures


PART_FILTERS = "MATCH (a:A), (b:B) WHERE a.k - 1 > 1 AND b.g > 0 RETURN count(*)"
PART_EQUALITY = "MATCH (a:A), (b:A) WHERE a.k = 1 AND b.g = 1 AND a.s = b.s RETURN count(*)"
PART_EQUALITY_LOOKUP = "MATCH (a:A {k: 1}) MATCH (b:A {s: a.s}) WHERE b.g = 1 RETURN count(*)"


def comma_parts(load, scale):
    graph = load("parts")
    return {"filters of each part": timed_query(graph, PART_FILTERS),
            "a.s = b.s": timed_query(graph, PART_EQUALITY),
            "a.s = b.s by a lookup": timed_query(graph, PART_EQUALITY_LOOKUP)}


MAX_W = "MATCH (:Person)-[r:KNOWS]->() RETURN max(r.w)"
TOP_BY_G = "MATCH (n:Person) RETURN n.id ORDER BY n.g DESC, n.id LIMIT 5"
FAILING = "MATCH (n:Person) RETURN sum(n.name)"
FAILING_WHERE = "MATCH (n:Person) WHERE n.g / 'x' > 1 RETURN count(*)"
# Changes a node to what it was: the store drops what it derived from its nodes.
TOUCH_NODE = "MATCH (h:Hub {h: 0}) SET h.h = 0"
HUB_EXISTS = "MATCH (h:Hub) RETURN EXISTS { (h)<-[:FOLLOWS]-(:Person {g: 3}) } AS e"
SHORTEST = ("MATCH (a:Person {id: $a}), (b:Person {id: $b}) "
            "MATCH p = shortestPath((a)-[:KNOWS*2..]->(b)) RETURN length(p) AS l")
DISTINCT_NAMES = "MATCH (n:Person) RETURN DISTINCT n.name"
RECOMMEND = ("MATCH (a:Person {id: $id})-[:KNOWS]->()-[:KNOWS]->(fof) "
             "WHERE fof <> a AND NOT (a)-[:KNOWS]->(fof) "
             "RETURN fof.id, count(*) AS c ORDER BY c DESC, fof.id LIMIT 10")


def call_times(graph, query, calls):
    """The wall time of each of `calls` calls of `query` in a row, in milliseconds (a call that
    fails counts as well)."""
    times = []
    for _ in range(calls):
        start = time.perf_counter()
        try:
            graph.execute(query)
        except RuntimeError:
            pass
        times.append((time.perf_counter() - start) * 1000)
    return times


def first_calls(figures, name, times):
    """Call 1, calls 2 and 3 as their ratio to call 1, and calls 4 and 5 of `times` into
    `figures`."""
    figures[f"{name}, call 1"] = times[0]
    figures[f"{name}, call 2 / call 1"] = times[1] / times[0]
    figures[f"{name}, call 3 / call 1"] = times[2] / times[0]
    figures[f"{name}, call 4"] = times[3]
    figures[f"{name}, call 5"] = times[4]


def social(load, scale):
    graph = load("social")
    figures = {}
    first_calls(figures, "max(r.w)", call_times(graph, MAX_W, 5))
    figures["failing query, ask 2"] = call_times(graph, FAILING, 3)[1]
    figures["failing WHERE, ask 2"] = call_times(graph, FAILING_WHERE, 3)[1]
    graph.execute(TOUCH_NODE)
    first_calls(figures, "ORDER BY n.g LIMIT", call_times(graph, TOP_BY_G, 5))
    figures["EXISTS from a hub"] = timed_query(graph, HUB_EXISTS)
    person = 0
    neighbour = graph.execute("MATCH (:Person {id: $id})-[:KNOWS]->(b) RETURN b.id AS b LIMIT 1",
                              {"id": person})[0]["b"]
    figures["shortestPath *2.. to a neighbour"] = timed_query(graph, SHORTEST,
                                                              {"a": person, "b": neighbour})
    figures["DISTINCT n.name"] = timed_query(graph, DISTINCT_NAMES)
    rng = random.Random(SEED)
    ids = [rng.randrange(160_000 // scale) for _ in range(200)]
    execute = graph.execute

    def recommend():
        for i in ids:
            execute(RECOMMEND, {"id": i})

    recommend()
    figures["200 recommendations"] = best_of(3, recommend)
    return figures


STRETCH_CREATE = "UNWIND range(1, {n}) AS i CREATE (:X {{i: i}})"
STRETCH_PATHS = "MATCH (a:N)-[*1..5]->(b) WITH a, b WHERE b.x % 2 = 0 RETURN count(*)"


def longest_stretch(graph, query):
    """The longest stretch, in milliseconds, in which a call of `query` does not look for signals."""
    ticks = []
    signal.signal(signal.SIGALRM, lambda signum, frame: ticks.append(time.monotonic()))
    ticks.append(time.monotonic())
    signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
    try:
        graph.execute(query)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
    ticks.append(time.monotonic())
    return max(later - earlier for earlier, later in zip(ticks, ticks[1:])) * 1000


def interrupt_stretch(load, scale):
    paths = load("paths")
    created = type(paths)()
    create = longest_stretch(created, STRETCH_CREATE.format(n=3_000_000 // scale))
    # `created` lives on until the var-length query is done: freed before it, its millions of
    # small blocks would be merged by the C library at that query's first large allocation, tens
    # of milliseconds in its first stretch whichever build runs it.
    return {"CREATE 3M nodes": create, "var-length *1..5": longest_stretch(paths, STRETCH_PATHS)}


FAR_FILTERS = {
    "b.age >= 30": "MATCH (a:Person)-[:KNOWS]->(b) WHERE b.age >= 30 RETURN count(*)",
    "b.age in [20, 30)": ("MATCH (a:Person)-[:KNOWS]->(b:Person) "
                          "WHERE b.age >= 20 AND b.age < 30 RETURN count(*)"),
    "b.g = 1 OR b.g = 2": ("MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE b.g = 1 OR b.g = 2 "
                           "RETURN count(*)"),
    "count(DISTINCT n), m.age > 70": ("MATCH (n:Person)-[:KNOWS]->(m) WHERE m.age > 70 "
                                      "RETURN count(DISTINCT n)"),
    "OR of two ANDs": ("MATCH (n:Person) WHERE (n.age > 40 AND n.g = 1) OR (n.age <= 40 AND "
                       "n.g = 2) RETURN count(*)"),
}
EXISTS_FROM_LOOKUP = ("MATCH (n:Person {id: $v}) "
                      "RETURN EXISTS { MATCH (n)-[:KNOWS]->(m) WHERE m.g = 3 } AS e")
SHORTEST_FROM_2 = ("MATCH (a:Person {id: $a}), (b:Person {id: $b}) "
                   "MATCH p = shortestPath((a)-[:KNOWS*2..]->(b)) RETURN length(p) AS l")
SET_EVERY_W = "MATCH ()-[r:KNOWS]->() SET r.w = 0.5"
READ_W = "MATCH ()-[r:KNOWS]->() RETURN max(r.w)"


def far_filter(load, scale):
    graph = load("people-knows")
    count = 100_000 // scale
    figures = {name: timed_query(graph, query) for name, query in FAR_FILTERS.items()}
    rng = random.Random(SEED)
    lookups = 200
    exists_calls = each_call(graph, EXISTS_FROM_LOOKUP,
                             [{"v": rng.randrange(count)} for _ in range(lookups)])
    exists_calls()
    figures["EXISTS from a looked-up node, per call"] = best_of(5, exists_calls) / lookups
    person = 0
    neighbour = graph.execute("MATCH (:Person {id: $id})-[:KNOWS]->(b) RETURN b.id AS b LIMIT 1",
                              {"id": person})[0]["b"]
    figures["shortestPath *2.. to a neighbour"] = timed_query(graph, SHORTEST_FROM_2,
                                                              {"a": person, "b": neighbour})
    figures["r.w read after a SET of every r"] = best_of(
        3, lambda: graph.execute(READ_W), before=lambda: graph.execute(SET_EVERY_W))
    return figures


CLOSED_PAIR = "MATCH (a)-[r1]->(b) MATCH (b)-[r2]->(a) RETURN count(*)"
DISTINCT_ENDS = "MATCH (a)-[r]->(b) RETURN count(DISTINCT id(b))"


def closed_pairs(load, scale):
    graph = load("pairs")
    return {"pair closed by a second MATCH": timed_query(graph, CLOSED_PAIR, rounds=3),
            "count(DISTINCT id(b))": timed_query(graph, DISTINCT_ENDS, rounds=3)}


UNCORRELATED_EXISTS = {
    "EXISTS, y.g IN []": ("MATCH (a)-[r0]->(b) WHERE EXISTS { MATCH (x)-[:T]-(y) WHERE y.g IN [] } "
                          "RETURN count(*)"),
    "EXISTS, y.u = -1": ("MATCH (a) WHERE EXISTS { MATCH (x)-[]-(y) WHERE y.u = -1 } "
                         "RETURN count(*)"),
    "NOT EXISTS, y.u IN $v": ("MATCH (a)-[r0]->(b) WHERE NOT EXISTS { MATCH (x)-[:T]-(y) "
                              "WHERE y.u IN $v } RETURN count(*)"),
}
PARTS_FILTERED = ("MATCH (a), (b:A) WHERE size(a.s) > 2 AND a.u < 25 AND b.g % 3 = 0 "
                  "RETURN DISTINCT id(a) AS a")
PARTS_LOOKED_UP = ("MATCH (a:A), (b), (c:A) WHERE a.id = $v AND b.u = $w AND c.g = 7 "
                   "AND c.id < 40 RETURN count(*)")
TWO_COMPUTED_IDS = ("MATCH (a:A), (b:A) WHERE a.id + 0 = $v AND b.id + 0 = $w "
                    "RETURN count(*)")
CREATE_BY_IDS = ("UNWIND range(0, 2820) AS i MATCH (a), (b) WHERE id(a) = i % $n "
                 "AND id(b) = (i * 7) % $n CREATE (a)-[:T]->(b)")


def small_graphs(load, scale):
    graph = load("small-2k")
    figures = {name: timed_query(graph, query, {"v": []}, rounds=3)
               for name, query in UNCORRELATED_EXISTS.items()}
    graph = load("small-4k")
    figures["comma parts, filters of each"] = timed_query(graph, PARTS_FILTERED)
    figures["comma parts, a lookup on each"] = timed_query(graph, PARTS_LOOKED_UP,
                                                           {"v": 17, "w": 50})
    figures["a.id + 0 = $v AND b.id + 0 = $w"] = timed_query(graph, TWO_COMPUTED_IDS,
                                                             {"v": 500, "w": 900})
    # Each call adds 2,821 relationships: both builds time the same calls on the same graphs.
    figures["UNWIND then MATCH by ids, CREATE"] = timed_query(graph, CREATE_BY_IDS,
                                                              {"n": 4_000 // scale})
    return figures


QUERY_WORKLOADS = {
    "far filter": (far_filter, ("people-knows",)),
    "closed pairs": (closed_pairs, ("pairs",)),
    "small graphs": (small_graphs, ("small-2k", "small-4k")),
    "comma join": (comma_join, ("persons-10k", "persons-40k", "persons-160k")),
    "comma parts": (comma_parts, ("parts",)),
    "social": (social, ("social",)),
    "interrupt stretch": (interrupt_stretch, ("paths",)),
}

WORKLOADS = {"point lookup": point_lookup, "louvain": louvain,
             "louvain + snapshot": louvain_with_snapshot,
             "grouped collect(DISTINCT)": grouped_collect_distinct}
ALL_WORKLOADS = list(WORKLOADS) + list(QUERY_WORKLOADS)


def worker(workload, store, scale, data):
    import kestrin

    cls = getattr(kestrin, store)
    if workload in WORKLOADS:
        figures = {"": WORKLOADS[workload](cls(), scale)}
    else:
        figures = QUERY_WORKLOADS[workload][0](
            lambda name: cls.load(dataset_path(data, name, scale)), scale)
    print(json.dumps(figures))


def run(python, core, workload, store, scale, data):
    command = ["taskset", "-c", str(core), python, __file__, "--worker", workload, store,
               "--scale", str(scale), "--data", data]
    return json.loads(subprocess.run(command, check=True, capture_output=True, text=True).stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--other", help="the other build's Python interpreter")
    parser.add_argument("--core", type=int, default=3)
    parser.add_argument("--runs", type=int, default=5, help="processes per build and row")
    parser.add_argument("--workload", action="append", choices=ALL_WORKLOADS)
    parser.add_argument("--store", action="append", choices=STORES)
    parser.add_argument("--quick", action="store_true", help="a tenth of the sizes, 2 runs")
    parser.add_argument("--data", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                       "bench-data"))
    parser.add_argument("--scale", type=int, default=1, help=argparse.SUPPRESS)
    parser.add_argument("--worker", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        worker(*args.worker, args.scale, args.data)
        return
    if args.other is None:
        parser.error("--other is required")
    scale, runs = (10, 2) if args.quick else (1, args.runs)
    workloads = args.workload or ALL_WORKLOADS
    make_datasets(args.data, sorted({name for workload in workloads if workload in QUERY_WORKLOADS
                                     for name in QUERY_WORKLOADS[workload][1]}), scale)
    builds = {"this": sys.executable, "other": args.other}
    print(f"{'workload':60} {'store':15} {'this':>9} {'other':>9} {'ratio':>7}")
    for workload in workloads:
        for store in args.store or STORES:
            figures = {name: [] for name in builds}
            for _ in range(runs):
                for name, python in builds.items():
                    figures[name].append(run(python, args.core, workload, store, scale, args.data))
            for figure in figures["this"][0]:
                this, other = (statistics.median(run[figure] for run in figures[name])
                               for name in builds)
                label = f"{workload}: {figure}" if figure else workload
                print(f"{label:60} {store:15} {this:9.2f} {other:9.2f} {this / other:7.3f}",
                      flush=True)


if __name__ == "__main__":
    main()
