"""Variable-length matches and their paths answer as a small model of the search: every trail from
the start node, depth first over each node's relationships in the reverse of the store's listing
order, a closed or there-and-back trail kept once under both directions; rows in order, on every
store class, over random graphs with cycles, self-loops and parallel relationships.

The model reads each node's listing order from single-hop matches (outgoing, then incoming), so it
holds for any store's adjacency order."""

import random

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph
from test_id_seek import outcome

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]
UNBOUNDED = 1 << 32


def random_graph(cls, rng):
    """Up to 5 nodes and 7 relationships of types R and S, with self-loops and parallel ones; a
    few relationships deleted again, which reorders some stores' lists."""
    graph = cls()
    nodes = [graph.create_node(["N"], {"i": i}) for i in range(rng.randint(1, 5))]
    relationships = []
    for _ in range(rng.randint(0, 8)):
        start, end = rng.choice(nodes), rng.choice(nodes)
        relationships.append(graph.create_relationship(start, end, rng.choice("RS"), {}))
    for r in rng.sample(relationships, min(len(relationships), rng.randint(0, 1))):
        graph.execute("MATCH ()-[r]->() WHERE id(r) = $r DELETE r", {"r": r})
    return graph


class Model:
    """The graph as the single-hop step lists it, and the variable-length search over it."""

    def __init__(self, graph):
        self.nodes = [row["n"] for row in graph.execute("MATCH (n) RETURN id(n) AS n")]
        self.types = {}
        self.out, self.into = {}, {}
        for n in self.nodes:
            self.out[n] = [(row["r"], row["m"]) for row in graph.execute(
                "MATCH (n)-[r]->(m) WHERE id(n) = $n RETURN id(r) AS r, id(m) AS m", {"n": n})]
            self.into[n] = [(row["r"], row["m"], row["m"] == n) for row in graph.execute(
                "MATCH (n)<-[r]-(m) WHERE id(n) = $n RETURN id(r) AS r, id(m) AS m", {"n": n})]
        for row in graph.execute("MATCH ()-[r]->() RETURN id(r) AS r, type(r) AS t"):
            self.types[row["r"]] = row["t"]

    def candidates(self, node, direction):
        if direction != "<":
            yield from self.out[node]
        if direction != ">":
            for r, m, loop in self.into[node]:
                if not (direction == "-" and loop):
                    yield r, m

    def segments(self, start, direction, low, high, types=None, used=()):
        """The (relationship ids, end node) of each segment from `start`, in the search's order."""
        found = []
        stack = [((), start)]
        while stack:
            path, node = stack.pop()
            if low <= len(path) and (path or low == 0):
                found.append((path, node))
            if len(path) < high:
                for r, m in self.candidates(node, direction):
                    if r not in path and r not in used and (types is None or self.types[r] in types):
                        stack.append((path + (r,), m))
        if direction != "-":
            return found
        kept, seen = [], set()
        for path, end in found:
            key = (min(start, end), max(start, end), min(path, path[::-1]))
            if key not in seen:
                seen.add(key)
                kept.append((path, end))
        return kept

    def nodes_of(self, start, path, ends):
        """The node ids a path walks through: `ends[r]` gives the (start, end) of relationship r."""
        nodes = [start]
        for r in path:
            s, e = ends[r]
            nodes.append(e if s == nodes[-1] else s)
        return nodes


ARROWS = {"<": ("<-", "-"), ">": ("-", "->"), "-": ("-", "-")}


def bounds(low, high):
    return f"*{low}..{high}" if high < UNBOUNDED else f"*{low}.."


def check_step(graph, model, ends, direction, low, high, types):
    left, right = ARROWS[direction]
    label = "" if types is None else ":" + "|".join(types)
    step = f"{left}[r{label}{bounds(low, high)}]{right}"
    rows = graph.execute(
        f"MATCH p = (a){step}(b) RETURN id(a) AS a, [x IN r | id(x)] AS r, id(b) AS b, "
        "[n IN nodes(p) | id(n)] AS nodes, [x IN relationships(p) | id(x)] AS rels, "
        "length(p) AS length")
    expected = []
    for a in model.nodes:
        for path, b in model.segments(a, direction, low, high, types):
            expected.append({"a": a, "r": list(path), "b": b,
                             "nodes": model.nodes_of(a, path, ends), "rels": list(path),
                             "length": len(path)})
    assert rows == expected, step
    count = graph.execute(f"MATCH (a){step}(b) RETURN count(*) AS c")[0]["c"]
    assert count == len(expected), step
    # The lists bound again: each is checked as a walk and gives its row once, its path assembled
    # from the list and the store.
    again = graph.execute(
        f"MATCH (a){step}(b) WITH a, r, b WHERE size(r) > 0 MATCH p = (a){step}(b) "
        "RETURN id(a) AS a, [x IN r | id(x)] AS r, id(b) AS b, [n IN nodes(p) | id(n)] AS nodes, "
        "[x IN relationships(p) | id(x)] AS rels, length(p) AS length")
    assert again == [row for row in expected if row["r"]], step


def check_chain(graph, model, ends, direction):
    """A single hop before and after the segment: no relationship twice in the part."""
    step = ARROWS[direction]
    rows = graph.execute(
        f"MATCH p = (a)-[s]->(b){step[0]}[*0..3]{step[1]}(c)<-[t]-(d) "
        "RETURN [n IN nodes(p) | id(n)] AS nodes, [x IN relationships(p) | id(x)] AS rels")
    expected = []
    for a in model.nodes:
        for s, b in model.out[a]:
            for path, c in model.segments(b, direction, 0, 3, used={s}):
                for t, d, _ in model.into[c]:
                    if t != s and t not in path:
                        rels = [s, *path, t]
                        expected.append({"nodes": model.nodes_of(a, rels, ends), "rels": rels})
    assert rows == expected, direction


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_variable_length_matches_answer_as_the_model(cls):
    rng = random.Random(70)
    for _ in range(60):
        graph = random_graph(cls, rng)
        model = Model(graph)
        ends = {row["r"]: (row["s"], row["e"]) for row in graph.execute(
            "MATCH (s)-[r]->(e) RETURN id(r) AS r, id(s) AS s, id(e) AS e")}
        for direction in "<>-":
            low = rng.choice([0, 1, 1, 2, 3])
            high = rng.choice([low, low + 1, 4, UNBOUNDED])
            types = rng.choice([None, None, ["R"], ["S", "R"]])
            check_step(graph, model, ends, direction, low, high, types)
            check_chain(graph, model, ends, direction)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_parallel_relationships_crossed_there_and_back_give_one_row(cls):
    graph = cls()
    a = graph.create_node(["N"], {})
    b = graph.create_node(["N"], {})
    for _ in range(3):
        graph.create_relationship(a, b, "R", {})
    rows = graph.execute("MATCH (x)-[r*3..3]-(y) WHERE id(x) = $a RETURN [e IN r | id(e)] AS r",
                         {"a": a})
    # Three relationships crossed a-b-a-b: each order and its reverse are one trail.
    assert len(rows) == 3


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_path_read_after_a_change_shows_its_nodes_as_matched(cls):
    graph = cls()
    graph.execute("CREATE (:N {i: 0})-[:R {i: 0}]->(:N {i: 1})-[:R {i: 1}]->(:N {i: 2})")
    rows = graph.execute("MATCH p = (:N {i: 0})-[*]->(:N {i: 2}) "
                         "WITH p MATCH (n:N) SET n.i = n.i + 10 WITH DISTINCT p "
                         "MATCH ()-[r:R]->() SET r.i = -1 WITH DISTINCT p RETURN p")
    assert len(rows) == 1
    path = rows[0]["p"]
    assert [n["properties"]["i"] for n in path["nodes"]] == [0, 1, 2]
    assert [r["properties"]["i"] for r in path["relationships"]] == [0, 1]


# Reads of a variable-length element's list (built only when read), each compared with the same read
# of a list built by a comprehension: the bound list behaves as any list (rows, order and errors
# alike), its relationships bound again in a later MATCH included.
LIST_READS = [
    "size(r)", "length(r)", "r[0]", "r[-1]", "r[1]", "r[-2]", "r[9]", "r[$i]", "r[1..]",
    "r[..-1]", "r", "r = reverse(r)", "r < tail(r)", "r IN [tail(r)]", "head(r)", "last(r)",
    "tail(r)", "reverse(r)", "r + r", "[x IN r WHERE x.i > 0 | x.i]", "r[0].i", "r.i", "r['i']",
    "keys(r)", "nodes(r)", "r + 1", "toString(r)", "r = r", "size(r) > 1 AND r[0] = r[-1]",
]
LIST_QUERIES = [
    "RETURN id(a) AS a, {read} AS v, id(b) AS b",
    "RETURN DISTINCT {read} AS v",
    "RETURN {read} AS v, count(*) AS c",
    "RETURN collect({read}) AS v, count(DISTINCT {read}) AS c, min({read}) AS low",
    "RETURN id(a) AS a, id(b) AS b ORDER BY {read} DESC, a, b",
    "WITH r UNWIND r AS x MATCH (s)-[x]->(e) RETURN id(s) AS s, id(x) AS x, id(e) AS e",
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_variable_length_list_read_as_any_list(cls):
    rng = random.Random(71)
    for _ in range(30):
        graph = random_graph(cls, rng)
        graph.execute("MATCH ()-[r]->() SET r.i = id(r) % 3")
        for direction in "<>-":
            left, right = ARROWS[direction]
            step = f"{left}[r{bounds(rng.choice([0, 1]), rng.choice([2, 3]))}]{right}"
            params = {"i": rng.randint(-3, 3)}
            for template in LIST_QUERIES:
                for read in rng.sample(LIST_READS, 4):
                    query = template.format(read=read)
                    bound = outcome(graph, f"MATCH (a){step}(b) {query}", params)
                    built = outcome(graph, f"MATCH (a){step}(b) WITH a, [x IN r | x] AS r, b "
                                    f"{query}", params)
                    assert bound == built, (step, query)


# A path's last node read off the path (nodes(p)[-1], last(nodes(p))) beside the same read of a
# list built from its nodes, which lists them all; with values that are no paths, whose error or
# null must be the same.
LAST_NODE_PATTERNS = [
    "MATCH p = (a){step}(b)",
    "MATCH p = (a){step}(b)-[:R]-(c)",
    "MATCH p = (a)-[:S]->(b){step}(c)",
    "MATCH p = (a)",
    "MATCH (a) OPTIONAL MATCH p = (a){step}(b:M)",
    "MATCH (a), (b) MATCH p = shortestPath((a){step}(b))",
]
LAST_NODE_READS = [
    ("nodes(x)[-1]", "[n IN nodes(x) | n][-1]"),
    ("last(nodes(x))", "last([n IN nodes(x) | n])"),
    ("nodes(x)[-1].i", "[n IN nodes(x) | n][-1].i"),
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_paths_last_node_read_as_from_its_node_list(cls):
    rng = random.Random(72)
    for _ in range(30):
        graph = random_graph(cls, rng)
        for pattern in LAST_NODE_PATTERNS:
            left, right = ARROWS[rng.choice("<>-")]
            match = pattern.format(step=f"{left}[{bounds(rng.choice([0, 1]), rng.choice([1, 3]))}]"
                                   f"{right}")
            for read, listed in LAST_NODE_READS:
                for x in ["p", "null", "1", "a", "[p]"]:
                    query = f"{match} RETURN {{}} AS v"
                    assert outcome(graph, query.format(read.replace("x", x)), {}) == outcome(
                        graph, query.format(listed.replace("x", x)), {}), (match, read, x)


# WHERE conjuncts over a variable-length path or its step's list `rs` that the search may check
# as the path grows, or that bound its length, with other conjuncts beside them that cannot fail,
# that can, or that fail for some rows. Run as written and beside the same query reading
# `nodes(p) + []`, `relationships(p) + []`, `rs + []` and `length(p) + 0`, which no check nor
# bound takes, so that each row is built and its WHERE computed in full.
# (MATCH, conjuncts before the path's): {step} is the variable-length step `rs`.
PATH_CHECK_MATCHES = [
    ("MATCH p = (a){step}(b)", ""),
    ("MATCH p = (a:N){step}(b)", "a.i = 0 AND "),
    ("MATCH (c) MATCH p = (a){step}(b)", "a.i = c.i AND "),
    ("OPTIONAL MATCH p = (a {{i: 1}}){step}(b)", ""),
    ("MATCH p = (a){step}(b), q = (b)-[:R*0..1]->(c)", ""),
    ("MATCH (a){step}(b)", ""),
    ("MATCH (c) MATCH (a)-[:S]->(c){step}(b)", "a.i < c.i AND "),
    ("MATCH p = (a){step}(b)-[:R]->(c)", ""),
    ("MATCH p = (a)-[:R*0..2]-(c){step}(b)", ""),
]
PATH_CHECKS = [
    "all(r IN relationships(p) WHERE r.w > 0)",
    "none(n IN nodes(p) WHERE n.k < 1)",
    "any(r IN relationships(p) WHERE r.w = 1)",
    "single(n IN nodes(p) WHERE n.k = 2)",
    "all(n IN nodes(p) WHERE n.k IS NOT NULL AND n:N)",
    "none(r IN relationships(p) WHERE type(r) = 'S')",
    "all(r IN relationships(p) WHERE r.w + 1 > 1)",
    "all(r IN relationships(p) WHERE r.w > 0) AND none(n IN nodes(p) WHERE n.k = 'a')",
    "NOT all(r IN relationships(p) WHERE r.w > 0)",
    "all(r IN relationships(p) WHERE r.w > 0) OR b.i = 2",
    "all(r IN rs WHERE r.w > 0)",
    "none(r IN rs WHERE r.w = 'a') AND single(x IN rs WHERE x.w = 2)",
    "any(r IN rs WHERE type(r) = 'S') AND all(r IN rs WHERE r.w <> 0)",
    "all(r IN rs WHERE r.w >= 0) AND length(p) < 3",
    "length(p) <= 2",
    "2 <= length(p) <= 3",
    "length(p) = $n AND size(rs) > 0",
    "size(rs) >= 2 AND length(p) > $n",
    "length(p) < a.i",
    "size(rs) <= a.k",
    "length(p) >= b.i",
    "size(rs) <= c.i AND length(p) <> 2",
]
PATH_CHECK_OTHERS = ["", " AND b.i > 0", " AND b.k + 1 > 1", " AND length(p) > 1",
                     " AND a.k < b.k", " AND size(rs) <> 1",
                     " AND reduce(s = 0, r IN rs | s + 1) < 3"]
# Accumulations over the relationships or nodes, returned beside: carried as the path grows where the body
# reads nothing but its variables, so the plain evaluation over `... + []` must give the same
# values (Integer or Float, summed in order), texts, nulls and errors (a text, a boolean, an
# overflow past $big).
PATH_REDUCES = [
    "reduce(s = 0, r IN relationships(p) | s + r.w)",
    "reduce(s = 0.5, r IN rs | s + r.w * 2)",
    "reduce(m = -1, r IN rs | CASE WHEN r.w > m THEN r.w ELSE m END)",
    "reduce(s = $big, r IN rs | s + r.w)",
    "reduce(s = 0.1, r IN relationships(p) | s + 0.7 * id(r))",
    "reduce(s = 0, r IN relationships(p) | s + a.i)",
    "reduce(s = '', r IN rs | s + type(r))",
    "reduce(s = 0, r IN rs | CASE WHEN s > 1 THEN [s] ELSE s + 1 END)",
    "reduce(s = 0, n IN nodes(p) | s + n.k)",
    "reduce(s = 1.5, n IN nodes(p) | s * 0.5 + n.i)",
]


def graph_with_kinds(cls, rng, most_nodes=6, most_relationships=7):
    """Up to `most_nodes` nodes and `most_relationships` relationships (self-loops and parallel
    ones among them) whose properties k and w are of mixed kinds (`k + 1` fails for some, null for
    others); one relationship may be deleted again."""
    values = [0, 1, 2, 2.5, -1, "a", True, None]
    graph = cls()
    nodes = [graph.create_node(rng.choice([["N"], ["N"], ["M"]]),
                               {"i": i, "k": rng.choice(values)})
             for i in range(rng.randint(1, most_nodes))]
    relationships = [graph.create_relationship(rng.choice(nodes), rng.choice(nodes),
                                               rng.choice("RRS"), {"w": rng.choice(values)})
                     for _ in range(rng.randint(0, most_relationships))]
    for r in rng.sample(relationships, min(len(relationships), rng.randint(0, 1))):
        graph.execute("MATCH ()-[r]->() WHERE id(r) = $r DELETE r", {"r": r})
    return graph


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_path_checks_kept_as_the_path_grows_answer_as_the_plain_walk(cls):
    rng = random.Random(80)
    for _ in range(150):
        graph = graph_with_kinds(cls, rng)
        for _ in range(12):
            left, right = ARROWS[rng.choice("<>-")]
            low, high = rng.choice([0, 1, 2]), rng.choice([2, 3, 4, UNBOUNDED])
            step = f"{left}[rs:R|S{bounds(low, high)}]{right}"
            match, before = rng.choice(PATH_CHECK_MATCHES)
            match = match.format(step=step)
            named = "p = " in match
            where = before + rng.choice(
                [c for c in PATH_CHECKS if named or "(p)" not in c]) + rng.choice(
                [c for c in PATH_CHECK_OTHERS if named or "(p)" not in c])
            ret = "RETURN a.i AS a, b.i AS b, [r IN rs | id(r)] AS rels, {} AS acc".format(
                rng.choice([c for c in PATH_REDUCES if named or "(p)" not in c])) + (
                ", [r IN relationships(p) | id(r)] AS path" if named else "")
            query = f"{match} WHERE {where} {ret}"
            n = {"n": rng.choice([0, 1, 2, 2.0, "x", None]), "big": (1 << 63) - 3}
            assert outcome(graph, query, n) == outcome(graph, plain_form(query), n), (query, n)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_accumulations_carried_as_the_path_grows_answer_as_the_plain_reduce(cls):
    """Over larger graphs, whose searches come back to branches deeper than the shared steps."""
    rng = random.Random(81)
    big = {"big": (1 << 63) - 3}
    for _ in range(30):
        graph = graph_with_kinds(cls, rng, 8, 12)
        for accumulation in PATH_REDUCES:
            step = "-[rs:R|S*..5]" + rng.choice(["-", "->"])
            query = f"MATCH p = (a){step}(b) RETURN a.i AS a, {accumulation} AS acc"
            assert outcome(graph, query, big) == outcome(graph, plain_form(query), big), query


def plain_form(query):
    """`query` reading its path's and its step's lists and lengths through `+`, so that no check,
    bound or carried accumulation takes them."""
    return query.replace("nodes(p)", "(nodes(p) + [])").replace(
        "relationships(p)", "(relationships(p) + [])").replace(
        "length(p)", "(length(p) + 0)").replace("IN rs ", "IN (rs + []) ").replace(
        "size(rs)", "size(rs + [])")


# ---- patterns that close on their first node --------------------------------------------------

ISSUE_GRAPH = (
    "CREATE (n0:A:C {k: -9.223372036854776e18, g: 127, s: 'A'}), (n1:B {k: true, g: 0, s: ''}), "
    "(n2:C {g: 255, s: 'ab'}), (n3 {k: null, g: 2.0}), (n4:B {k: 1.5, s: 'ab'}), "
    "(n5:C {k: -1, g: 3, s: 'A'}), (n6:A:C {s: '1'}), (n5)-[:S {w: 0}]->(n6), "
    "(n5)-[:S {w: 0}]->(n6), (n0)-[:S {w: 2.0}]->(n0), (n0)-[:R {w: 0}]->(n5), "
    "(n0)-[:T {w: 5}]->(n1), (n5)-[:R {w: 1e18}]->(n0), (n3)-[:S]->(n5), "
    "(n0)-[:R {w: 3}]->(n6), (n5)-[:T {w: 0}]->(n5), (n5)-[:T {w: 5}]->(n5), "
    "(n4)-[:S {w: 5}]->(n5), (n3)-[:S]->(n2), (n2)-[:S {w: 0.0/0.0}]->(n3)")

# Every way the rows of a closed pattern reach count(*) or a row: counted alone, counted per start
# node, enumerated.
CLOSED_READS = [
    ("RETURN count(*) AS c", lambda counts: [{"c": sum(counts.values())}]),
    ("RETURN count(a) AS c", lambda counts: [{"c": sum(counts.values())}]),
    ("WHERE a.s STARTS WITH '' OR a.s IS NULL RETURN count(*) AS c",
     lambda counts: [{"c": sum(counts.values())}]),
    ("RETURN id(a) AS a, count(*) AS c ORDER BY a",
     lambda counts: [{"a": a, "c": c} for a, c in sorted(counts.items()) if c]),
    ("RETURN id(a) AS a ORDER BY a",
     lambda counts: [{"a": a} for a, c in sorted(counts.items()) for _ in range(c)]),
]


class BruteForce:
    """Counts the matches of a chain over a list of relationships (id, start, end, type) by
    enumerating them: single hops and variable-length segments with no relationship twice in the
    chain, a self-loop one candidate in every direction, and under both directions a segment kept
    once with its reverse from the same start node."""

    def __init__(self, nodes, relationships):
        self.nodes = nodes
        self.relationships = relationships

    def steps(self, node, direction, types):
        for r, start, end, kind in self.relationships:
            if types and kind not in types:
                continue
            if direction != "<" and start == node:
                yield r, end
            elif direction != ">" and end == node:
                yield r, start

    def segments(self, start, direction, types, low, high, used):
        found, seen = [], set()
        stack = [((), start)]
        while stack:
            path, node = stack.pop()
            if len(path) >= max(low, 1) or (low == 0 and not path):
                key = (node, min(path, path[::-1]))
                if direction != "-" or key not in seen:
                    seen.add(key)
                    found.append((path, node))
            if len(path) < high:
                for r, far in self.steps(node, direction, types):
                    if r not in path and r not in used:
                        stack.append((path + (r,), far))
        return found

    def count(self, start, chain):
        """The number of matches of `chain` (steps of direction, types, bounds or None for a single
        hop, and the far node's variable) from `start`, by the start node's id."""
        def walk(position, node, bound, used):
            if position == len(chain):
                return 1
            direction, types, hops, variable = chain[position]
            if hops is None:
                ends = [((r,), far) for r, far in self.steps(node, direction, types)
                        if r not in used]
            else:
                ends = self.segments(node, direction, types, *hops, used)
            total = 0
            for path, far in ends:
                if variable in bound and bound[variable] != far:
                    continue
                total += walk(position + 1, far, {**bound, variable: far}, used | set(path))
            return total
        return walk(0, start, {"a": start}, frozenset())


def random_closed_chain(rng):
    """A chain from `a` back to `a` of one to three steps, at least one of variable length; its
    text and its steps as BruteForce.count takes them."""
    length = rng.randint(1, 3)
    variable_steps = rng.sample(range(length), rng.randint(1, length))
    middle = ["b", "c", "a", "b"]
    text, chain = "(a)", []
    for i in range(length):
        direction = rng.choice("<>--")
        types = rng.choice([[], ["R"], ["R", "S"], ["S"]])
        variable = "a" if i == length - 1 else middle[i]
        hops = None
        low_high = ""
        if i in variable_steps:
            low = rng.choice([0, 1, 1, 2])
            hops = (low, rng.choice([low, low + 1, 3]))
            low_high = f"*{hops[0]}..{hops[1]}"
        left, right = ARROWS[direction]
        name = rng.choice(["", f"r{i}"])
        label = ":" + "|".join(types) if types else ""
        text += f"{left}[{name}{label}{low_high}]{right}({variable})"
        chain.append((direction, types, hops, variable))
    return text, chain


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_the_issue_graph_counts_its_closed_pattern(cls):
    graph = cls()
    graph.execute(ISSUE_GRAPH)
    for query in ["MATCH (a)-[r1:R|S]-(b)-[rs:R|S*2]-(a) RETURN count(*) AS c",
                  "MATCH (a)-[r1:R|S]-(b)-[rs:R|S*2]-(a) WHERE a.s STARTS WITH '' "
                  "RETURN count(*) AS c",
                  "MATCH (a)-[r1:R|S]-(b)-[rs:R|S*2]-(a) WITH a, b RETURN count(*) AS c"]:
        assert graph.execute(query) == [{"c": 29}], query


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_closed_patterns_count_as_the_brute_force(cls):
    rng = random.Random(5105)
    for _ in range(150):
        graph = cls()
        count = rng.randint(1, 5)
        ids = [graph.create_node([], {"s": rng.choice(["x", ""])}) for _ in range(count)]
        relationships = []
        for _ in range(rng.randint(0, 8)):
            start, end, kind = rng.choice(ids), rng.choice(ids), rng.choice("RRST")
            relationships.append((graph.create_relationship(start, end, kind, {}), start, end,
                                  kind))
        model = BruteForce(ids, relationships)
        for _ in range(6):
            text, chain = random_closed_chain(rng)
            counts = {a: model.count(a, chain) for a in ids}
            for read, expected in CLOSED_READS:
                query = f"MATCH {text} {read}"
                assert graph.execute(query) == expected(counts), query
