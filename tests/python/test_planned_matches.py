"""However the planner finds a pattern's matches, they are the plain walk's: the same rows in the
same order, and the same errors, on every store class.

Random queries of one to three comma parts, each a chain of up to three steps (or a shortest path
between nodes of earlier parts), with labels and property maps on any node, a WHERE of AND, OR
and NOT nests over conditions on any node (equalities, IN, ranges, prefixes, ids, labels,
conditions that fail for values of some kinds), conditions between nodes, pattern predicates and
EXISTS subqueries, then an OPTIONAL MATCH from a node of theirs, run over random graphs of mixed
value kinds. Each query's twin is the plain walk: every WHERE and every property map value is
computed through `CASE WHEN rand() < 2 THEN ... END`, which gives the same value or error but
which no lookup, seek, anchor or pushed-down check may read, an EXISTS is run as a subquery, and a
projection between the matches and the RETURN keeps every row whole."""

import random

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph
from test_count_paths import random_graph as count_paths_graph

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]

VALUES = [0, 1, 1, 2, 3, 2.0, -1, "a", "ab", "b", "", True, [1], None]
LABELS = ["", "", ":A", ":B", ":A:B"]
TYPES = ["", ":R", ":S", ":R|S"]
DIRECTIONS = ["-[{}]->", "<-[{}]-", "-[{}]-"]
PARAMETERS = {"p": 1, "q": "a", "l": [1, "a", None], "n": None}


def outcome(graph, query, parameters):
    """The rows of `query` as (column, repr) pairs in column order (1 and 1.0 differ), or its
    error's text."""
    try:
        rows = graph.execute(query, parameters)
    except RuntimeError as error:
        return str(error)
    return [[(key, repr(value)) for key, value in row.items()] for row in rows]


def opaque(text, plain):
    """`text` as the plain twin computes it: through rand(), which no planner choice reads."""
    return f"CASE WHEN rand() < 2 THEN ({text}) END" if plain else text


class Query:
    """A random query, rendered as planned or as its plain twin."""

    def __init__(self, rng):
        self.rng = rng
        self.nodes = []          # node variables bound so far
        self.relationships = []  # relationship variables bound so far
        self.parts = []          # (template of a part, with {} for the map values)
        self.maps = []           # the map values of the parts, in order
        self.counter = 0
        # Few enough steps in all that the product of the parts stays small.
        self.steps_left = 4
        for _ in range(rng.choice([1, 1, 2, 2, 3])):
            self.parts.append(self.part())
        self.where = self.condition(depth=0) if rng.random() < 0.85 else None
        self.optional = self.optional_match() if rng.random() < 0.3 else None
        self.projection = self.random_projection()

    def fresh(self, prefix):
        self.counter += 1
        return f"{prefix}{self.counter}"

    def node(self, reuse=0.3):
        rng = self.rng
        if self.nodes and rng.random() < reuse:
            return f"({rng.choice(self.nodes)})"
        name = self.fresh("n")
        self.nodes.append(name)
        entry = ""
        if rng.random() < 0.2:
            self.maps.append(rng.choice(["1", "$p", "'a'", "$n", "2.0"]))
            entry = " {k: {}}"
        return f"({name}{rng.choice(LABELS)}{entry})"

    def part(self):
        rng = self.rng
        if rng.random() < 0.15:
            ends = [self.fresh("n"), self.fresh("n")]
            if self.nodes and rng.random() < 0.6:
                ends[0] = rng.choice(self.nodes)
            self.nodes.extend(end for end in ends if end not in self.nodes)
            kind = rng.choice(["shortestPath", "allShortestPaths"])
            path = self.fresh("p")
            return (f"{path} = {kind}(({ends[0]})-[{rng.choice(TYPES)}*..3]->"
                    f"({ends[1]}{rng.choice(LABELS)}))")
        text = self.node(reuse=0.2)
        steps = min(self.steps_left, rng.choice([0, 1, 1, 2, 3]))
        self.steps_left -= steps
        for _ in range(steps):
            relationship = self.fresh("r")
            self.relationships.append(relationship)
            step = rng.choice(DIRECTIONS).format(f"{relationship}{rng.choice(TYPES)}")
            text += step + self.node()
        return text

    def atom(self, focus):
        rng = self.rng
        x = focus or rng.choice(self.nodes)
        forms = [
            "{x}.k = 1", "{x}.k = $p", "{x}.k = 'a'", "{x}.i = 3", "{x}.k IN [1, 'a']",
            "{x}.k IN $l", "{x}.i IN [1, 4, 7]", "{x}.k > 1", "{x}.i >= 2 AND {x}.i < 9",
            "{x}.s STARTS WITH 'a'", "{x}.s STARTS WITH $q", "{x}.k IS NULL", "id({x}) = 2",
            "{x}:A", "{x}.k + 1 > 1", "{x}.i % 3 = 0", "{x}.k = $n", "{x}.s = {x}.k",
        ]
        if len(self.nodes) > 1:
            y = rng.choice([n for n in self.nodes if n != x])
            forms += ["{x}.k = {y}.k", "{x}.i = {y}.i + 1", "{x}.i < {y}.i", "{x} = {y}",
                      "{x}.s STARTS WITH {y}.s"]
        else:
            y = x
        if rng.random() < 0.15:
            m = self.fresh("m")
            inner = rng.choice(["{m}.k = 1", "{m}.i = 4", "{m}.k + 1 > 2", "{m}:B"])
            step = rng.choice(DIRECTIONS).format(rng.choice(TYPES))
            return ("subquery", x, step, m, inner.format(m=m))
        if rng.random() < 0.1:
            step = rng.choice(DIRECTIONS).format(rng.choice(TYPES))
            far = rng.choice(["", ":A", ":B {k: 1}", " {i: 4}", ":A {k: 'a'}"])
            return ("predicate", f"({x}){step}({far})")
        return ("plain", rng.choice(forms).format(x=x, y=y))

    def condition(self, depth, focus=None):
        """A random condition; its atoms mostly on the node `focus` where one is given, as an OR
        a lookup may serve is (a subtree takes a focus of its own at times)."""
        rng = self.rng
        if focus is None and rng.random() < 0.5:
            focus = rng.choice(self.nodes)
        roll = rng.random()
        if depth < 2 and roll < 0.25:
            return ("and", self.condition(depth + 1, focus), self.condition(depth + 1, focus))
        if depth < 2 and roll < 0.45:
            return ("or", self.condition(depth + 1, focus), self.condition(depth + 1, focus))
        if roll < 0.5:
            return ("not", self.condition(depth + 1, focus))
        return self.atom(focus)

    def optional_match(self):
        rng = self.rng
        start = rng.choice(self.nodes)
        far = self.fresh("o")
        step = rng.choice(DIRECTIONS).format(rng.choice(TYPES))
        where = rng.choice(["", "{o}.k = 1", "{o}.i = 4", "{o}.k IN [1, 'a']", "{o}.k + 1 > 2",
                            "{o}.s STARTS WITH 'a'"]).format(o=far)
        entry = rng.choice(["", "", " {i: 4}", " {k: 1}"])
        label = rng.choice(LABELS)
        self.nodes.append(far)
        return (start, step, far, label, entry, where)

    def random_projection(self):
        rng = self.rng
        named = self.nodes + self.relationships
        form = rng.choice(["rows", "rows", "count", "grouped", "top", "distinct"])
        if form == "rows":
            return "RETURN " + ", ".join(f"{v}.i AS {v}" if v in self.nodes else f"id({v}) AS {v}"
                                         for v in named)
        if form == "count":
            return "RETURN count(*) AS c"
        x = rng.choice(self.nodes)
        if form == "grouped":
            return f"RETURN {x}.k AS k, count(*) AS c"
        if form == "top":
            return f"RETURN {x}.i AS i ORDER BY i DESC LIMIT 3"
        return f"RETURN DISTINCT {x}.i AS i"

    def render_condition(self, c, plain):
        kind = c[0]
        if kind == "and":
            return f"({self.render_condition(c[1], plain)} AND {self.render_condition(c[2], plain)})"
        if kind == "or":
            return f"({self.render_condition(c[1], plain)} OR {self.render_condition(c[2], plain)})"
        if kind == "not":
            return f"NOT ({self.render_condition(c[1], plain)})"
        if kind == "subquery":
            _, x, step, m, inner = c
            # The twin's RETURN keeps it a subquery, run clause by clause.
            ending = " RETURN 1" if plain else ""
            return f"EXISTS {{ MATCH ({x}){step}({m}) WHERE {opaque(inner, plain)}{ending} }}"
        return c[1]

    def render(self, plain):
        maps = iter(self.maps)
        parts = []
        for template in self.parts:
            text = template
            while "{k: {}}" in text:
                text = text.replace("{k: {}}", "{k: " + opaque(next(maps), plain) + "}", 1)
            parts.append(text)
        query = "MATCH " + ", ".join(parts)
        if self.where is not None:
            query += " WHERE " + opaque(self.render_condition(self.where, plain), plain)
        if self.optional is not None:
            start, step, far, label, entry, where = self.optional
            if plain and entry:
                key, value = entry.strip(" {}").split(": ")
                entry = f" {{{key}: {opaque(value, True)}}}"
            query += f" OPTIONAL MATCH ({start}){step}({far}{label}{entry})"
            if where:
                query += " WHERE " + opaque(where, plain)
        if plain:
            query += " WITH *, 0 AS zero"
        return query + " " + self.projection


def random_graph(cls, rng):
    """test_count_paths' random graph of mixed values, its nodes given texts `s` too, and at times
    a hub with relationships to most nodes each way (long lists, which anchors pay for)."""
    graph = count_paths_graph(cls, rng, VALUES)
    graph.execute("MATCH (n) WHERE n.i % 4 <> 0 SET n.s = $s[(n.i * 7) % size($s)]",
                  {"s": ["a", "ab", "b", "", 1, None, "ba"]})
    if rng.random() < 0.5:
        graph.execute("MATCH (h) WHERE h.i = $h MATCH (n) WHERE n.i % 3 <> $r "
                      "CREATE (h)-[:R {w: n.i}]->(n), (n)-[:S {w: n.i}]->(h)",
                      {"h": rng.randrange(25), "r": rng.randrange(3)})
    return graph


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_planned_matches_answer_as_the_plain_walk(cls):
    rng = random.Random(91)
    for _ in range(60):
        graph = random_graph(cls, rng)
        for _ in range(40):
            query = Query(rng)
            planned, plain = query.render(False), query.render(True)
            expected = outcome(graph, plain, PARAMETERS)
            # Twice: the second run reads the tables and columns the first asked for.
            for _ in range(2):
                assert outcome(graph, planned, PARAMETERS) == expected, (planned, plain)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_shortest_path_ends_are_checked_as_the_where_reaches_them(cls):
    """A start whose check fails is searched to every end, so that the WHERE fails on its row
    where the plain search reaches it; a start whose checks pass is searched to the ends the
    checks after them keep, found once for all such starts."""
    graph = cls()
    a1, a2, b3, b4 = (graph.create_node(["N"], properties)
                      for properties in ({"k": 1, "i": 1}, {"k": "a", "i": 2}, {"i": 3}, {"i": 4}))
    graph.create_relationship(a1, b3, "R", {})
    graph.create_relationship(a2, b4, "R", {})
    query = ("MATCH p = shortestPath((a:N)-[:R*..3]->(b:N)) WHERE {} RETURN a.i AS a, b.i AS b")
    for where in ("a.k + 1 > 0 AND b.i = 3", "b.i = 3 AND a.k + 1 > 0", "a.k + 1 > 0 AND b.i = 4"):
        assert outcome(graph, query.format(where), {}) == \
            outcome(graph, query.format(opaque(where, True)), {}), where
    assert "Cannot add STRING and INTEGER" in outcome(graph, query.format(
        "a.k + 1 > 0 AND b.i = 3"), {})
