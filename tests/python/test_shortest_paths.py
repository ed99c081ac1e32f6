"""shortestPath and allShortestPaths answer as a plain model of their search: the same paths, in
the same order, on every store class, over random graphs with cycles, self-loops and parallel
relationships, from a node to itself included, in each direction, with types, a property and
length bounds; the ends found by a walk, a property entry, an id or a bound variable.

The model reads each node's adjacency off the graph (its order differs between stores) and answers
each pair of ends on its own: the one-node path for a node to itself when the lower bound is 0;
else, to itself or under a lower bound of 2 or more, the relationship-unique paths of the least
length that reach the end, tried depth first taking each node's relationships last to first; else
the breadth-first paths, each node reached from those that first reach it, in adjacency order."""

import random

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]

DIRECTIONS = [("-", "->", "->"), ("<-", "-", "<-"), ("-", "-", "-")]
TYPES = ["", ":R", ":R|S"]
BOUNDS = [("*", 1, None), ("*0..", 0, None), ("*..2", 1, 2), ("*2..", 2, None), ("*1..3", 1, 3),
          ("*2..3", 2, 3), ("*0..1", 0, 1), ("*3..4", 3, 4), ("*2", 2, 2), ("*0", 0, 0)]

# {kind}, {step}: the part's form and its relationship; the ends' node names are $s and $t.
QUERIES = [
    # Every node an end, the start's own included.
    "MATCH (a) WHERE a.i = $s MATCH p = {kind}((a){step}(b)) RETURN b.i AS b, {rels}",
    # Both ends pinned by id, or looked up by a property entry.
    "MATCH p = {kind}((a){step}(b)) WHERE id(a) = $sid AND id(b) = $tid RETURN b.i AS b, {rels}",
    "MATCH p = {kind}((a){step}(b)) WHERE id(a) = $sid AND id(b) IN [$tid, $sid] "
    "RETURN b.i AS b, {rels}",
    "MATCH p = {kind}((a:N {{i: $s}}){step}(b:N {{i: $t}})) RETURN b.i AS b, {rels}",
    # The end bound by an earlier clause.
    "MATCH (a {{i: $s}}), (b {{i: $t}}) MATCH p = {kind}((a){step}(b)) RETURN b.i AS b, {rels}",
]
RELS = "[r IN relationships(p) | r.i] AS rels"


def step(rng):
    left, right, direction = rng.choice(DIRECTIONS)
    bounds, low, high = rng.choice(BOUNDS)
    weight = " {w: 1}" if rng.random() < 0.2 else ""
    typed = rng.choice(TYPES)
    shape = {"direction": direction, "types": typed[1:].split("|") if typed else None,
             "weight": bool(weight), "low": low, "high": high}
    return f"{left}[{typed}{bounds}{weight}]{right}", shape


def random_graph(cls, rng):
    graph = cls()
    n = rng.randint(1, 7)
    for i in range(n):
        graph.execute("CREATE (:N {i: $i})", {"i": i})
    for r in range(rng.randint(0, 10)):
        a, b = rng.randrange(n), rng.choice([rng.randrange(n)] * 4 + [None])
        graph.execute("MATCH (a {i: $a}), (b {i: $b}) CREATE (a)-[:" + rng.choice("RRS") +
                      " {i: $r, w: $w}]->(b)", {"a": a, "b": a if b is None else b, "r": r,
                                                "w": rng.choice([1, 1, 2])})
    return graph


def adjacency(graph):
    """Per node name: its outgoing and incoming relationships in the store's order, each as
    (relationship, node across it, type, w); and the node names in scan order."""
    rows = graph.execute("MATCH (n) RETURN n.i AS i, "
                         "[(n)-[r]->(m) | [r.i, m.i, type(r), r.w]] AS out, "
                         "[(n)<-[r]-(m) | [r.i, m.i, type(r), r.w]] AS in")
    return {row["i"]: (row["out"], row["in"]) for row in rows}, [row["i"] for row in rows]


def steps(adjacent, node, shape):
    """The (relationship, far node) steps from `node` in adjacency order: outgoing, then
    incoming, an undirected self-loop once."""
    out, into = adjacent[node]
    found = []
    if shape["direction"] != "<-":
        found += [(r, m) for r, m, t, w in out if fits(shape, t, w)]
    if shape["direction"] != "->":
        found += [(r, m) for r, m, t, w in into
                  if fits(shape, t, w) and not (shape["direction"] == "-" and m == node)]
    return found


def fits(shape, rel_type, weight):
    return (shape["types"] is None or rel_type in shape["types"]) and (
        not shape["weight"] or weight == 1)


def by_length(adjacent, origin, target, shape, every):
    """The relationship-unique paths of the least length from the lower bound up that end at
    `target`, depth first, each node's steps taken last to first."""
    high = shape["high"] if shape["high"] is not None else sum(
        len(out) for out, _ in adjacent.values())
    for length in range(max(shape["low"], 1), high + 1):
        found = []
        stack = [(origin, [], steps(adjacent, origin, shape))]
        while stack:
            node, path, left = stack[-1]
            if len(path) == length or not left:
                if len(path) == length and node == target:
                    found.append(path)
                    if not every:
                        return found
                stack.pop()
                continue
            relationship, far = left.pop()
            if relationship not in path:
                stack.append((far, path + [relationship], steps(adjacent, far, shape)))
        if found:
            return found
    return []


def breadth_first(adjacent, origin, target, shape, every):
    """The breadth-first paths to `target`: each node keeps the steps that first reach it (with
    `every`, all from the layer before it), unwound from the target."""
    reached = {origin: (0, [])}
    frontier = [origin]
    depth = 0
    while frontier and (shape["high"] is None or depth < shape["high"]):
        following = []
        for node in frontier:
            for relationship, far in steps(adjacent, node, shape):
                if far not in reached:
                    reached[far] = (depth + 1, [(node, relationship)])
                    following.append(far)
                elif every and reached[far][0] == depth + 1:
                    reached[far][1].append((node, relationship))
        frontier, depth = following, depth + 1

    def unwind(node):
        if node == origin:
            yield []
            return
        for previous, relationship in reached[node][1]:
            for path in unwind(previous):
                yield path + [relationship]

    if target not in reached:
        return []
    paths = list(unwind(target))
    return paths if every else paths[:1]


def model(adjacent, origin, target, shape, every):
    if origin == target and shape["low"] == 0:
        return [[]]
    if origin == target or shape["low"] >= 2:
        return by_length(adjacent, origin, target, shape, every)
    return breadth_first(adjacent, origin, target, shape, every)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_shortest_paths_answer_as_the_model(cls):
    rng = random.Random(70)
    for _ in range(100):
        graph = random_graph(cls, rng)
        adjacent, scan = adjacency(graph)
        ids = {row["i"]: row["id"] for row in graph.execute("MATCH (n) RETURN n.i AS i, id(n) AS id")}
        for _ in range(12):
            written, shape = step(rng)
            every = rng.random() < 0.5
            s, t = rng.choice(scan), rng.choice(scan + [scan[0]] * 2)
            query = rng.choice(QUERIES).format(
                kind="allShortestPaths" if every else "shortestPath", step=written, rels=RELS)
            ends = (scan if query.startswith("MATCH (a) WHERE") else
                    [end for end in scan if end in (s, t)] if "IN [" in query else [t])
            expected = [{"b": end, "rels": path} for end in ends
                        for path in model(adjacent, s, end, shape, every)]
            rows = graph.execute(query, {"s": s, "t": t, "sid": ids[s], "tid": ids[t]})
            assert rows == expected, (query, s, t, adjacent)


# A shortest-path part of anything but one relationship is refused when the query is compiled,
# whatever the data: also where no row would reach it (an empty graph, a WHERE no row passes).
EXACTLY_ONE = "Query execution error: Path error: shortestPath requires exactly one relationship"
AT_LEAST_ONE = "Query execution error: Path error: shortestPath requires at least one relationship"
REFUSED = [
    ("MATCH (a), p = shortestPath((b)-[*]->(c)-[*]->(d)) WHERE id(a) IN [] RETURN a", EXACTLY_ONE),
    ("MATCH (n) WITH n WHERE false MATCH p = allShortestPaths((n)-[*]-(b)--(c)) RETURN p",
     EXACTLY_ONE),
    ("OPTIONAL MATCH p = shortestPath((a)-->(b)<--(c)) RETURN p", EXACTLY_ONE),
    ("UNWIND [] AS x MATCH p = shortestPath((a)) RETURN p", AT_LEAST_ONE),
    ("RETURN EXISTS { MATCH p = allShortestPaths((a)-->()-->()) } AS e", EXACTLY_ONE),
    ("MERGE p = shortestPath((a)) RETURN p", AT_LEAST_ONE),
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_shortest_path_parts_of_other_shapes_are_refused_whatever_the_data(cls):
    for graph in (cls(), random_graph(cls, random.Random(9))):
        for query, text in REFUSED:
            with pytest.raises(RuntimeError) as raised:
                graph.execute(query)
            assert str(raised.value) == text, query


# A WHERE over the ends of a shortest-path part, whose conjuncts the search may check for each end
# node before it searches the paths to it: {step} as in QUERIES. Run as written and beside the same
# query with a projection between its MATCH and the WHERE (`WITH *, 0 AS zero WHERE ...`), after
# which every path is found and each row filtered one by one. `b.k + 1` fails for a Boolean or a
# text, `a.k < b.k` compares values of mixed kinds (null for some), `b.i % 0` always fails.
# Two shortest-path parts in one pattern, whose paths are given one at a time each: the rows of
# the pair, part by part, as the rows of each part alone give them.
@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_two_shortest_path_parts_answer_as_each_alone(cls):
    rng = random.Random(81)
    for _ in range(40):
        graph = random_graph(cls, rng)
        scan = [row["i"] for row in graph.execute("MATCH (n) RETURN n.i AS i")]
        first, _ = step(rng)
        second, _ = step(rng)
        s, t = rng.choice(scan), rng.choice(scan)
        one = f"MATCH p = allShortestPaths((a {{i: $s}}){first}(b))"
        two = f"MATCH q = allShortestPaths((c {{i: $t}}){second}(d))"
        read = "[r IN relationships(p) | r.i] AS p, [r IN relationships(q) | r.i] AS q"
        params = {"s": s, "t": t}
        rows = outcome(graph, f"{one}, {two.removeprefix('MATCH ')} RETURN {read}", params)
        lefts = graph.execute(f"{one} RETURN [r IN relationships(p) | r.i] AS p", params)
        rights = graph.execute(f"{two} RETURN [r IN relationships(q) | r.i] AS q", params)
        assert rows == [{**left, **right} for left in lefts for right in rights], (one, two)


END_FILTERS = [
    "id(a) = $sid AND id(b) + 0 = $sid",
    "id(a) = $sid AND b.i + 0 = $t",
    "a.i = $s AND b.i > $t",
    "a.i = $s AND b.k + 1 > 1",
    "a.i = $s AND (b.i = $t OR b.k = 2)",
    "a.i = $s AND a.k < b.k",
    "a.i = $s AND b.k + 1 > 1 AND b.i <> $t",
    "a.i = $s AND b.i <> $t AND b.k + 1 > 1",
    "a.i = $s AND b.k IS NULL AND b.i % 0 = 1",
    "a.i = $s AND length(p) > 1 AND b.i = $t",
    "b.i = $t AND a.i = $s AND b:N",
]


def with_kinds(graph, rng):
    """Gives the nodes a property k of mixed kinds (some fail `k + 1`, some are missing)."""
    for i in range(7):
        value = rng.choice([0, 1, 2, 2.5, "a", True, None])
        graph.execute("MATCH (n {i: $i}) SET n.k = $k", {"i": i, "k": value})
    return graph


def outcome(graph, query, params):
    try:
        return graph.execute(query, params)
    except Exception as error:  # noqa: BLE001 - the error itself is compared
        return type(error).__name__, str(error)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_shortest_paths_filtered_by_their_ends_answer_as_the_plain_walk(cls):
    rng = random.Random(80)
    for _ in range(60):
        graph = with_kinds(random_graph(cls, rng), rng)
        scan = [row["i"] for row in graph.execute("MATCH (n) RETURN n.i AS i")]
        ids = {row["i"]: row["id"] for row in graph.execute("MATCH (n) RETURN n.i AS i, id(n) AS id")}
        for _ in range(12):
            written, _ = step(rng)
            kind = rng.choice(["allShortestPaths", "shortestPath"])
            s, t = rng.choice(scan), rng.choice(scan)
            where = rng.choice(END_FILTERS)
            part = f"MATCH p = {kind}((a){written}(b))"
            ret = f"RETURN a.i AS a, b.i AS b, {RELS}"
            params = {"s": s, "t": t, "sid": ids[s]}
            expected = outcome(graph, f"{part} WITH *, 0 AS zero WHERE {where} {ret}", params)
            assert outcome(graph, f"{part} WHERE {where} {ret}", params) == expected, (
                part, where, s, t)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_closed_path_that_cannot_exist_is_told_whatever_the_lower_bound(cls):
    # Two parallel relationships between every ordered pair of 7 nodes but into node 0: no path
    # returns to it, however long.
    graph = cls()
    graph.execute("UNWIND range(0, 6) AS i CREATE (:N {i: i})")
    graph.execute("MATCH (a:N), (b:N) WHERE a <> b AND b.i <> 0 "
                  "CREATE (a)-[:R]->(b), (a)-[:R]->(b)")
    for bounds in ["*", "*2..", "*3..", "*5..9"]:
        for kind in ["shortestPath", "allShortestPaths"]:
            query = (f"MATCH (a:N {{i: 0}}) MATCH p = {kind}((a)-[:R{bounds}]->(a)) "
                     "RETURN length(p) AS n")
            assert graph.execute(query) == [], query
            query = (f"MATCH p = {kind}((a)-[:R{bounds}]->(b)) WHERE a.i = 0 AND b.i + 0 = 0 "
                     "RETURN length(p) AS n")
            assert graph.execute(query) == [], query
