"""Every query answers as the plain walk does: the same rows, in the same order, with the same
columns in the same order, or the same error, on every store class.

The plain side runs with the module's private switch on (`_kestrin._set_plain_walk`), under which
the planner leaves every choice at its default and the matcher takes no shortcut: each part's start
walked, the parts and clauses in their written order, the WHERE a filter of each match, the
projections row by row. The random queries come in families, each aimed at the paths the planner
and the matcher choose between: EXISTS subqueries and pattern predicates, comma parts joined by
conditions that fail or are null, UNWIND of lists that fail under a LIMIT, aggregates with extra
arguments and grouping keys that fail, patterns closing on their own nodes through variable-length
steps, lookups of every kind, consecutive and optional MATCH clauses (and those that only filter
the nodes of the MATCH before them or close its chain), variable-length steps and shortest paths. The graphs are small and random, their values of mixed kinds; every query is
compared as a list of rows, since the walk's order is what a query without ORDER BY gives and every
plan must keep it.

A failure names the family, the graph's seed and the query with its parameters, so that it
reproduces with `random_graph(cls, random.Random(seed))`."""

import random

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph, _kestrin
from test_count_paths import outcome
from test_variable_length import ISSUE_GRAPH

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]

LABEL_SETS = [[], ["A"], ["A"], ["B"], ["A", "B"], ["C"], ["B", "C"]]
TYPES = ["R", "S", "T"]
U_VALUES = [1, 2, 2.0, -1, 0, "0", "a", None, float("nan")]
S_VALUES = ["", "a", "ab", "b", "ba", None]
W_VALUES = [0, 1, 2.0, 5, -1, None]


def literal(value):
    if isinstance(value, str):
        return "'" + value + "'"
    if value != value:
        return "0.0 / 0.0"
    return repr(value).replace("True", "true").replace("False", "false")


def random_graph(cls, rng):
    """Up to 14 nodes and 26 relationships (self-loops and parallel ones among them), a few of the
    nodes deleted again; `i` numbers the nodes, `id` is unique where present, `g` a small integer,
    `u` and `s` values of mixed kinds."""
    count = rng.randint(0, 14)
    ids = rng.sample(range(40), count)
    nodes = []
    for i in range(count):
        properties = {"i": i}
        if rng.random() < 0.9:
            properties["id"] = ids[i]
        if rng.random() < 0.8:
            properties["g"] = rng.randrange(4)
        if rng.random() < 0.8:
            properties["u"] = rng.choice(U_VALUES)
        if rng.random() < 0.8:
            properties["s"] = rng.choice(S_VALUES)
        labels = "".join(":" + label for label in rng.choice(LABEL_SETS))
        entries = ", ".join(f"{key}: {literal(value)}" for key, value in properties.items()
                            if value is not None)
        nodes.append(f"(n{i}{labels} {{{entries}}})")
    relationships = []
    for _ in range(rng.randint(0, 26) if count else 0):
        a, b = rng.randrange(count), rng.randrange(count)
        w = rng.choice(W_VALUES)
        entries = "" if w is None else f" {{w: {literal(w)}}}"
        relationships.append(f"(n{a})-[:{rng.choice(TYPES)}{entries}]->(n{b})")
    graph = cls()
    if nodes:
        graph.execute("CREATE " + ", ".join(nodes + relationships))
        graph.execute("MATCH (n) WHERE n.i IN $gone DETACH DELETE n",
                      {"gone": rng.sample(range(count), min(count, rng.randint(0, 2)))})
    return graph


def pick(rng, options):
    return rng.choice(options)


def label(rng):
    return pick(rng, ["", "", ":A", ":B", ":C"])


def node_condition(rng, x):
    return pick(rng, [
        f"{x}.g = {rng.randrange(4)}", f"{x}.id = $v", f"{x}.id IN $list", f"{x}.g IN [1, 2]",
        f"{x}.u > 0", f"{x}.u >= 1 AND {x}.u < 3", f"{x}.s STARTS WITH 'a'", f"{x}.u * 1.0 = 2",
        f"{x}.id = $v OR {x}.g = 2", f"({x}.u > 0 AND {x}.g = 1) OR ({x}.u <= 0 AND {x}.g = 2)",
        f"{x}.u IS NULL", f"NOT {x}.g = 1", f"id({x}) = $n", f"id({x}) IN [$n, 1]",
        f"{x}.id + 0 = $v", f"size({x}.s) > 1", f"{x}:B", f"{x}.u IN $empty", f"{x}.u = -1",
        f"{x}.g % 2 = 0", f"toUpper({x}.s) = 'A'", f"{x}.u < 'b'", f"{x}.id = $v OR {x}:B",
        f"{x}:C OR {x}.g IN [1, 2]", f"{x}:A OR {x}.u * 2 > 1",
        f"NOT ({x}.u < $z OR {x}.u > 2)", f"NOT ({x}.u >= 1 AND {x}.g = 1)", f"NOT (NOT {x}.u < 2)",
        f"NOT ({x}.id > $v OR {x}.id <= $nan)", f"NOT ({x}.u <= 'a' OR {x}:B)",
    ])


def truthy_condition(rng, x):
    """A node condition, or a value that is truthy without being true."""
    return node_condition(rng, x) if rng.random() < 0.8 else pick(rng, [f"{x}.g", f"{x}.s"])


def params(rng):
    return {"v": rng.randrange(40), "w": rng.randrange(40), "n": rng.randrange(16),
            "list": rng.sample(range(40), 3) + [None], "empty": [], "k": rng.randint(0, 3),
            "z": 0, "nan": float("nan"), "none": None}


def ret(rng, names, counted=True):
    """A projection of the variables `names` (nodes)."""
    x = pick(rng, names)
    forms = [
        ", ".join(f"{n}.i AS {n}" for n in names),
        f"{x}.i AS {x}, {x}.u AS u",
        f"DISTINCT {x}.g AS g",
        f"{x}.i AS {x} ORDER BY {x}.i DESC LIMIT 3",
        f"{x}.i AS {x} LIMIT $k",
        f"{x}.i AS {x} SKIP 1 LIMIT 2",
        f"{x}.g AS g, count(*) AS c",
        f"{x}.g AS g, collect({x}.i) AS c",
        f"{x}.u AS u ORDER BY u LIMIT 2",
    ]
    if counted:
        forms += ["count(*) AS c", f"count(DISTINCT {x}) AS c", f"count(DISTINCT id({x})) AS c",
                  f"sum({x}.g) AS s, max({x}.i) AS m"]
    return "RETURN " + pick(rng, forms)


def exists_query(rng):
    inner = [
        "EXISTS { MATCH (a)-[:T]->(m) WHERE m.g = $k }",
        "EXISTS { MATCH (a)-->(m) WHERE m.u = 1 }",
        "EXISTS { MATCH (x)-[:T]-(y) WHERE y.g IN [] }",
        "EXISTS { MATCH (x)-[]-(y) WHERE y.u = -1 }",
        "EXISTS { MATCH (x)-[:S]-(y) WHERE y.u IN $empty }",
        "EXISTS { MATCH (x)-->(y:B) WHERE y.id = $v }",
        "EXISTS { MATCH (a)-[r]-(m) WHERE r.w > 1 }",
        "EXISTS { MATCH (a)-[:R]->(m)-[:S]->(:B) }",
        "EXISTS { MATCH (a)-->(m) WHERE m.u * 2 > 1 }",
        "EXISTS { MATCH (a)<--(m) WHERE m.g = a.g }",
        "EXISTS { (a)-[:R]->(:A) }",
        "EXISTS { MATCH (a)-->(m) RETURN m.i AS i }",
        "EXISTS { MATCH (a)-->(m {id: $v}) }",
        "(a)-[:T]->()", "(a)-->(:B)", "(a)<-[:R]-({g: 1})", "(a)-[:S]-(:A {id: $v})",
        "(a)-->()-->(a)", "(a)-->({id: $w})", "(a)<-[:T]-(:B {id: $v})", "(a)-[:R]->({g: $k})",
    ]
    conditions = []
    for _ in range(rng.randint(1, 3)):
        condition = pick(rng, inner)
        if rng.random() < 0.3:
            condition = "NOT " + condition
        conditions.append(condition)
    joined = conditions[0]
    for condition in conditions[1:]:
        joined = f"{joined} {pick(rng, ['AND', 'OR', 'OR'])} {condition}"
    if rng.random() < 0.3:
        joined = f"{node_condition(rng, 'a')} AND ({joined})"
    head = pick(rng, [f"MATCH (a{label(rng)})", f"MATCH (a{label(rng)})-[r0]->(b)",
                      "MATCH (a {id: $v})", "MATCH (a) WHERE a.id = $v WITH a"])
    where = " WHERE " if "WHERE" not in head else " AND "
    if head.endswith("WITH a"):
        where = " WHERE "
    if rng.random() < 0.25:
        return f"{head} RETURN a.i AS a, {joined} AS e"
    return f"{head}{where}{joined} {ret(rng, ['a'])}"


JOINS = ["{b}.u = {a}.u", "{a}.g = {b}.u", "{a}.u * 1.0 = {b}.u", "{b}.i = {a}.i + 1",
         "{a}.id = {b}.id", "{b}.g IN [{a}.g, 3]", "{a}.u < {b}.u", "{b}.s STARTS WITH {a}.s",
         "{a}.g + {b}.g = 3", "toString({a}.g) = {b}.s", "id({a}) = id({b})",
         "{a}.id + 0 = $v AND {b}.id + 0 = $w"]


def comma_query(rng):
    names = ["a", "b", "c", "d"][: rng.randint(2, 4)]
    parts = [f"({n}{label(rng)})" for n in names]
    if rng.random() < 0.3:
        parts[0] = f"({names[0]})-[:{pick(rng, TYPES)}]->({names[0]}x)"
    rng.shuffle(parts)
    conditions = []
    for _ in range(rng.randint(1, 4)):
        if rng.random() < 0.6:
            a, b = rng.sample(names, 2)
            conditions.append(pick(rng, JOINS).format(a=a, b=b))
        else:
            conditions.append(node_condition(rng, pick(rng, names)))
    where = " AND ".join(conditions)
    if rng.random() < 0.15:
        where = f"({where}) OR {node_condition(rng, pick(rng, names))}"
    if rng.random() < 0.3:
        # The same parts as consecutive clauses.
        return " ".join(f"MATCH {p}" for p in parts) + f" WHERE {where} {ret(rng, names)}"
    # Now and then a clause after them, which takes their rows in their order.
    after = pick(rng, ["", "", "", " MATCH (e:A) WHERE e.u = a.u", " MATCH (a)-[:R]->(e)",
                       " OPTIONAL MATCH (e {id: $w})"])
    return f"MATCH {', '.join(parts)} WHERE {where}{after} {ret(rng, names)}"


# Joins that make a later part a lookup by a value of an earlier one, in either written order.
CHAIN_JOINS = ["{b}.id = {a}.id + 1", "{b}.i = {a}.i - 1", "{b}.s = 'a' + toString({a}.g)",
               "{a}.g = {b}.g", "{b}.u = {a}.u", "{b}.g = {a}.g * 2", "{b}.id = {a}.u",
               "toLower({b}.s) = toLower('A' + toString({a}.g))",
               "toUpper({b}.u) = toUpper('a' + toString({a}.u))"]


def part_order_query(rng):
    """Comma parts joined in a chain, counted or handed on, written in a random order: the search
    may take them in any order, and must count, order and fail as the written order does."""
    names = ["a", "b", "c", "d"][: rng.randint(2, 4)]
    x = names[0]
    conditions = [pick(rng, [f"{x}.id = $v", f"{x}.i = $k", f"{x}.id IN $list", f"id({x}) = $n",
                             f"{x}.u = 1", f"{x}.g = $k"])]
    for a, b in zip(names, names[1:]):
        conditions.append(pick(rng, CHAIN_JOINS).format(a=a, b=b))
    if rng.random() < 0.3:
        rng.shuffle(conditions)
    parts = [f"({n}{label(rng)})" for n in names]
    rng.shuffle(parts)
    tail = pick(rng, ["RETURN count(*) AS c", "RETURN count(*) AS c, $k AS k",
                      "WITH count(*) AS c RETURN c + 1 AS c", ret(rng, names, counted=False),
                      ret(rng, names, counted=False)])
    return f"MATCH {', '.join(parts)} WHERE {' AND '.join(conditions)} {tail}"


# Conditions that fail for some values of the node's properties (a text function of a number,
# arithmetic on a text), and equalities a start may be looked up by.
FAILING = ["toUpper({x}.u) = 'A'", "{x}.u * 1.0 = 2", "size({x}.u) > 1", "{x}.s * 2 = 2",
           "{x}.g % 2 = 0 AND toLower({x}.g) = 'a'"]
EQUALITIES = ["{x}.id = $v", "{x}.g = {k}", "{x}.g = $k", "{x}.u = 2", "{x}.s = 'a'",
              "{x}.id = $list", "{x}.u = $nan", "{x}.id = $none", "{x}.i = $k", "{x}.i = 99",
              "{x}.i = $none", "NOT {x}.u <> 2", "NOT $v <> {x}.id"]


def failing_after_lookup_query(rng):
    """A start looked up by an equality whose rows the conditions after it may fail for: a node
    left out must make the equality false, not null, or the walk would raise there."""
    a, b = "a", "b"
    equality = pick(rng, EQUALITIES).format(x=a, k=rng.randrange(4))
    failing = [pick(rng, FAILING).format(x=x) for x in [b, pick(rng, [a, b])][: rng.randint(1, 2)]]
    conditions = [equality] + failing
    if rng.random() < 0.4:
        # A range on the same node, which a lookup may take beside its equality.
        conditions.insert(rng.randint(0, len(conditions)),
                          pick(rng, [f"{a}.g >= 1", f"{a}.u < 3", f"{a}.id > $w"]))
    if rng.random() < 0.4:
        rng.shuffle(conditions)
    where = " AND ".join(conditions)
    shape = pick(rng, [f"MATCH ({a}{label(rng)}), ({b}{label(rng)})",
                       f"MATCH ({b}{label(rng)}), ({a}{label(rng)})",
                       f"MATCH ({a}{label(rng)})-[:{pick(rng, TYPES)}]->({b})",
                       f"MATCH ({a}{label(rng)}) MATCH ({b}{label(rng)})"])
    return f"{shape} WHERE {where} {ret(rng, [a, b])}"


def unwind_query(rng):
    lists = ["range(0, 10, 0)", "range(1, 3.0)", "range(1, '3')", "range(0, $k)",
             "range($k, 0, -1)", "[1, 'a', null]", "$list", "[1, 2, 3]", "range(1, 5, $z)"]
    lst = pick(rng, lists)
    limit = pick(rng, ["LIMIT 0", "LIMIT $z", "LIMIT 1", "LIMIT $k", ""])
    body = pick(rng, [
        f"RETURN i {limit}", f"WITH i {limit} RETURN i", f"RETURN DISTINCT i {limit}",
        f"RETURN i * 2 AS j {limit}", f"WITH i WHERE i > 0 RETURN i {limit}",
        f"MATCH (n) WHERE n.g = i RETURN n.i AS n, i {limit}",
        f"WITH i {limit} MATCH (n {{g: i}}) RETURN count(*) AS c",
        f"RETURN i ORDER BY i DESC {limit}", f"RETURN count(i) AS c {limit}",
    ])
    head = pick(rng, ["", "", "MATCH (m:A) WITH m LIMIT 1 ", "MATCH (m) "])
    return f"{head}UNWIND {lst} AS i {body}"


def collected_slice_query(rng):
    """An ordered WITH whose rows feed slices of lists the WITH after it collects: the slices
    read the first rows only, ties in the sort keys kept in the order the rows came in."""
    match = pick(rng, [f"MATCH (n{label(rng)})", "MATCH (m)-[r]->(n)", "OPTIONAL MATCH (n:A)",
                       "MATCH (n) WHERE n.g > 1"])
    keys = pick(rng, ["n.g", "n.g DESC, n.u", "n.u", "toUpper(n.s)", "n.s DESC"])
    item = pick(rng, ["", "", ", toUpper(n.u) AS x", ", n.u * 2 AS x"])
    bounds = [pick(rng, ["[0..3]", "[..2]", "[1..4]", "[2..$k]", "[-2..]", "[0..0]", "[3..1]"])
              for _ in range(rng.randint(1, 2))]
    value = pick(rng, ["n", "n", "n.i", "id(n)"])
    lists = ", ".join(f"collect({value}){b} AS l{i}" for i, b in enumerate(bounds))
    tail = pick(rng, ["RETURN *", "UNWIND l0 AS v RETURN v", "RETURN size(l0) AS s"])
    return f"{match} WITH n{item} ORDER BY {keys} WITH {lists} {tail}"


def input_group_query(rng):
    """A one-step match under the rows of an UNWIND or a WITH, counted or its extremes taken,
    grouped by values of the input row or read beside the aggregates: each input row's matches
    fall into one group, which the first of them opens."""
    head = pick(rng, ["UNWIND [1, 1, 2] AS x", "UNWIND [2.0, 2, null, 2] AS x",
                      "MATCH (n) WITH count(n) AS x", "UNWIND $list AS x",
                      "MATCH (n:A) WITH n.u AS x", "UNWIND [] AS x"])
    step = pick(rng, ["(a)-[r]->(b)", "(a:A)-[r:R]->(b)", "(a)<-[r:S|T]-(b:B)", "(a)-[r]-(b)"])
    where = pick(rng, ["", " WHERE b.g = 1", " WHERE r.w > 0", " WHERE b.u > x",
                       " WHERE a.g + 1 > 1"])
    aggregates = pick(rng, ["count(*) AS c", "min(r.w) AS lo, count(b) AS c", "max(b.u) AS hi",
                            "min(b.g) AS lo, max(r.w) AS hi"])
    tail = pick(rng, [f"RETURN x, {aggregates}", f"RETURN x AS y, {aggregates} ORDER BY y",
                      f"RETURN {aggregates}", f"WITH x, {aggregates} RETURN *",
                      "RETURN count(*) + x AS t", f"WITH x, {aggregates} WHERE x > 1 RETURN *"])
    return f"{head} MATCH {step}{where} {tail}"


def aggregate_query(rng):
    calls = ["sum(x, 1 / 'x')", "avg(x, n.s - 1)", "percentileCont(x, 0.5)",
             "percentileCont(x, n.p)", "percentileDisc(x, $k / 3.0)", "collect(x, 1)",
             "count(x, n.u)", "min(x, n.s)", "max(DISTINCT x, 2)", "stDev(x)", "sum(x)",
             "avg(x)", "collect(DISTINCT x)", "percentileCont(x, 1.5)", "count(*)"]
    keys = ["n.g", "x % 2", "n.s + 1", "n.u * 2", "n.s", "size(n.s)", "n.g % n.u",
            "toInteger(n.u)"]
    source = pick(rng, ["MATCH (n{l}) WITH n, n.u AS x", "MATCH (n{l}) WITH n, n.g AS x",
                        "MATCH (n{l})-->(m) WITH n, m.g AS x", "UNWIND [1, 'a'] AS x WITH x, "
                        "null AS n", "MATCH (n{l}) WITH n, n.i AS x"]).format(l=label(rng))
    items = []
    if rng.random() < 0.7:
        items.append(f"{pick(rng, keys)} AS k")
    for i in range(rng.randint(1, 2)):
        items.append(f"{pick(rng, calls)} AS a{i}")
    if rng.random() < 0.3:
        rng.shuffle(items)
    tail = pick(rng, ["", " ORDER BY a0 LIMIT 2", " LIMIT 0", " LIMIT 1"])
    if rng.random() < 0.3:
        return f"{source} WITH {', '.join(items)} WHERE a0 IS NOT NULL RETURN *{tail}"
    return f"{source} RETURN {', '.join(items)}{tail}"


def closing_query(rng):
    types = pick(rng, ["", ":R|S", ":T", ":R"])
    low = rng.randint(0, 2)
    high = low + rng.randint(0, 2)
    step = pick(rng, [f"*{low}..{high}", f"*{high}", "*..3", "*..2"])
    arrows = pick(rng, [("-", "-"), ("-", "->"), ("<-", "-")])
    first = pick(rng, ["-[r1{t}]-", "-[r1{t}]->", "<-[r1{t}]-"]).format(t=types)
    pattern = f"(a{label(rng)}){first}(b){arrows[0]}[rs{types}{step}]{arrows[1]}(a)"
    if rng.random() < 0.3:
        pattern = f"(a{label(rng)}){arrows[0]}[rs{types}{step}]{arrows[1]}(a)"
    where = pick(rng, ["", " WHERE a.s STARTS WITH ''", " WHERE a.g = 1", " WHERE b.u > 0",
                       " WHERE size(rs) > 1", " WHERE all(r IN rs WHERE r.w >= 0)"])
    if "b)" not in pattern and "b." in where:
        where = ""
    names = ["a", "b"] if "(b)" in pattern else ["a"]
    projection = pick(rng, ["RETURN count(*) AS c", ret(rng, names),
                            "RETURN a.i AS a, size(rs) AS n"])
    return f"MATCH {pattern}{where} {projection}"


def joined_parts_query(rng):
    """A chain of two to four steps written as comma parts, each going on from the node the part
    before it ends at (or, now and then, from a labelled node, a node with property entries, or a
    node of a part before), the relationships named, under conditions on the nodes and the
    relationships."""
    names = ["a", "b", "c", "d", "e"][: rng.randint(3, 5)]
    parts = [f"({names[0]}{label(rng)})"]
    for i, name in enumerate(names[1:], 1):
        step = pick(rng, ["-[r{i}{t}]->", "<-[r{i}{t}]-", "-[r{i}{t}]-"]).format(
            i=i, t=pick(rng, ["", ":R", ":S|T", ":T"]))
        node = f"({name}{label(rng)})" if rng.random() < 0.7 else f"({pick(rng, names[:i])})"
        if rng.random() < 0.5:
            start = pick(rng, [names[i - 1]] * 3 + [f"{names[i - 1]}:A", names[0],
                               f"{names[i - 1]} {{g: 1}}", f"{names[i - 1]} {{u: 2, id: $v}}"])
            parts.append(f"({start}){step}{node}")
        else:
            parts[-1] += step + node
    bound = [n for n in names if f"({n}" in "".join(parts)]
    conditions = [node_condition(rng, pick(rng, bound)) for _ in range(rng.randint(0, 2))]
    if rng.random() < 0.3:
        conditions.append(pick(rng, ["r1 <> r2", "r1.w > 0", "type(r1) = 'R'", "r1.w * 1 = r2.w"]))
    where = f" WHERE {' AND '.join(conditions)}" if conditions else ""
    projection = pick(rng, ["RETURN count(*) AS c", ret(rng, bound)])
    return f"MATCH {', '.join(parts)}{where} {projection}"


def lookup_query(rng):
    node = pick(rng, ["(n{l} {{id: $v}})", "(n{l})", "(n{l} {{g: $k}})", "(n{l} {{u: 2}})"])
    node = node.format(l=label(rng))
    conditions = [node_condition(rng, "n") for _ in range(rng.randint(0, 2))]
    where = (" WHERE " + pick(rng, [" AND ", " OR "]).join(conditions)) if conditions else ""
    tail = pick(rng, ["", "-[r]->(m)", "-[:T]-(m:A)", "<-[r:R|S]-(m)"])
    names = ["n", "m"] if "(m" in tail else ["n"]
    return f"MATCH {node}{tail}{where} {ret(rng, names)}"


def match_clauses_query(rng):
    first = pick(rng, ["MATCH (a)-[r1]->(b)", f"MATCH (a{label(rng)})", "MATCH (a {id: $v})",
                       "MATCH (a)-[r1:R|S]-(b)"])
    names = ["a", "b"] if "(b)" in first else ["a"]
    second = pick(rng, [
        "MATCH (b)-[r2]->(a)", "OPTIONAL MATCH (a)-[r2:R]->(c) WHERE c.g = 1",
        "OPTIONAL MATCH (a)-->(c {id: $v})", "MATCH (c:B) WHERE c.g = a.g",
        "OPTIONAL MATCH (c) WHERE c.u = a.u", "MATCH (a)-[:T]->(c)",
        "MATCH (c) WHERE c.id = a.id + 1", "OPTIONAL MATCH (a)-[*1..2]->(c:A)",
        "MATCH (c)-[:R]->(a {g: 1})", "MATCH (a {u: 2})-[r2]-(c {id: $v})",
    ])
    if "(b)" in second and "b" not in names:
        second = "MATCH (a)-[r2]->(c)"
    names = names + (["c"] if "(c" in second else [])
    where = ""
    if rng.random() < 0.4:
        where = f" WHERE {node_condition(rng, pick(rng, names))}"
        if second.startswith("OPTIONAL") or "WHERE" in second:
            where = f" WITH * WHERE {node_condition(rng, pick(rng, names))}"
    return f"{first} {second}{where} {ret(rng, names)}"


def moved_filter_query(rng):
    """Filters written on a later clause that read only what an earlier one binds: a MATCH's
    WHERE over the values a WITH carries (handed on, de-duplicated, ordered and limited, or
    grouped), and a WITH's WHERE over the MATCH before it; with conditions that are null or fail,
    beside conditions of the later match's own elements."""
    first = pick(rng, [f"MATCH (n{label(rng)})", "MATCH (n)-[r0]->(x)", "OPTIONAL MATCH (n:A)",
                       "MATCH (n) WHERE n.i > 1"])
    carry, carried = pick(rng, [("WITH n", []), ("WITH n, n.g AS g", ["g = 2", "g <> n.u"]),
                                ("WITH DISTINCT n", []), ("WITH n ORDER BY n.i LIMIT 5", []),
                                ("WITH n, count(*) AS k", ["k > 1"]),
                                ("WITH n WHERE n.u > 0", [])])
    second = pick(rng, ["MATCH (n)-[r]->(m)", "OPTIONAL MATCH (n)-[r]->(m)",
                        f"MATCH (n)<-[r:R]-(m{label(rng)})", "MATCH (m {g: 1})"])
    own = ["n.id = $v", "n.g = 1", "n.u > 1", "toUpper(n.u) = 'A'", "n.i IN $list",
           "NOT n.id <> $w", "n.u * 2 > 1"]
    if rng.random() < 0.3:
        # A WITH's WHERE over the match before it, then a count or the rows.
        conditions = [pick(rng, own) for _ in range(rng.randint(1, 2))]
        return f"{first} WITH n WHERE {' AND '.join(conditions)} {ret(rng, ['n'])}"
    conditions = [pick(rng, own + carried + ["m.g = n.g", "m.u > 0"])
                  for _ in range(rng.randint(1, 3))]
    return f"{first} {carry} {second} WHERE {' AND '.join(conditions)} {ret(rng, ['n', 'm'])}"


def relationship_entry_query(rng):
    """Relationship property maps of constants (numbers of both kinds, null, lists with and
    without null, NaN), beside a WHERE that may be null or fail, counted, grouped or handed on."""
    entry = pick(rng, ["{w: 1}", "{w: 2.0}", "{w: null}", "{w: [1]}", "{w: 1, x: 2}", "{w: $k}",
                       "{w: -1}", "{w: $nan}", "{w: [1, null]}", "{w: $none}"])
    t = pick(rng, ["", ":R", ":S|T"])
    pattern = pick(rng, [f"(a)-[r{t} {entry}]->(b)", f"(a:A)<-[{t} {entry}]-(b)",
                         f"(a)-[r {entry}]-(b)-[s]->(c)", f"(a)-[r:R {entry}]->(b {{g: 1}})"])
    where = pick(rng, ["", " WHERE a.g = 1", " WHERE b.u > 1", " WHERE toUpper(b.u) = 'A'",
                       " WHERE a.u * 2 > 1"])
    tail = pick(rng, ["RETURN count(*) AS c", "RETURN a.g AS g, count(*) AS c",
                      "RETURN a.i AS a, b.i AS b", "RETURN min(a.i) AS m",
                      "RETURN a.i AS a LIMIT 2"])
    return f"MATCH {pattern}{where} {tail}"


def scanned_rows_query(rng):
    """One step whose rows are handed on one by one, or grouped, behind a WHERE over the
    relationship's and the nodes' properties (which may be null or fail), in every direction, under
    input rows, into DISTINCT, ORDER BY, SKIP and LIMIT, a WITH, aggregates the order of the rows
    shows, and items that may fail."""
    t = pick(rng, ["", ":R", ":S|T"])
    pattern = pick(rng, [f"(a)-[r{t}]->(b)", f"(a:A)<-[r{t}]-(b)", f"(a)-[r{t}]-(b:B)",
                         f"(a:A)-[r{t}]->(b:A)"])
    where = pick(rng, ["r.w > 0", "r.w >= 1 AND b.g = 1", "a.g < b.g", "r.w = 2.0 OR a.u = 1",
                       "r.w * 2 > 1", "b.u > 1", "r.w + a.u > 1"])
    tail = pick(rng, ["RETURN a.i AS a, b.i AS b", "RETURN r.w AS w, b.i AS b",
                      "RETURN DISTINCT a.g AS g", "RETURN a.i AS a ORDER BY b.g",
                      "RETURN a.i AS a, r.w AS w ORDER BY r.w DESC SKIP 1 LIMIT 3",
                      "RETURN a.i AS a LIMIT 2", "RETURN a.i + b.u AS x", "RETURN a, b.i AS b",
                      "WITH a, r WHERE r.w > 1 RETURN a.i AS a, id(r) AS r",
                      "RETURN toUpper(a.s) AS s, b.i AS b", "RETURN b, a ORDER BY a.g",
                      "WITH a, b MATCH (b)-->(c) RETURN a, c.i AS c",
                      "WITH b, a.g AS g WHERE b.u > 0 RETURN b, g", "RETURN r, b.i AS b",
                      "RETURN a, r ORDER BY r.w DESC LIMIT 3", "WITH r, b WHERE b.g > 0 RETURN r",
                      "RETURN a.g AS g, sum(r.w) AS s", "RETURN collect(b.i) AS l",
                      "RETURN a.g AS g, avg(r.w) AS w, collect(a.i) AS l ORDER BY g"])
    head = pick(rng, ["", "UNWIND [1, 2] AS x ", "MATCH (c:B) WITH c.i AS x "])
    return f"{head}MATCH {pattern} WHERE {where} {tail}"


def top_nodes_query(rng):
    """Nodes and relationships handed on by an ordered and limited projection (made only for the
    rows it keeps), with ties in the sort keys, SKIP, a WHERE after the cut, and the elements read
    again later."""
    match, x = pick(rng, [(f"MATCH (n{label(rng)})", "n"), ("MATCH (a)-[r]->(n)", "n"),
                          ("MATCH (n)<-[:R]-(a:A)", "a"), ("MATCH (n) WHERE n.g > 0", "n"),
                          ("MATCH (a)-[n:R|S]->(b)", "n")])
    keys = pick(rng, [f"{x}.g", f"{x}.g DESC, {x}.i", f"{x}.u", f"toUpper({x}.s)", f"{x}.w"])
    cut = pick(rng, ["LIMIT 3", "SKIP 1 LIMIT 2", "LIMIT $k", "LIMIT 0"])
    return pick(rng, [
        f"{match} RETURN {x} ORDER BY {keys} {cut}",
        f"{match} RETURN {x}, {x}.i AS i ORDER BY {keys} {cut}",
        f"{match} WITH {x} ORDER BY {keys} {cut} RETURN {x}.i AS i, labels({x}) AS l",
        f"{match} WITH {x} ORDER BY {keys} {cut} WHERE {x}.u > 0 RETURN {x}",
        f"{match} WITH {x} ORDER BY {keys} {cut} MATCH ({x})-->(m) RETURN {x}, m.i AS m",
    ])


def node_filter_query(rng):
    """MATCH clauses of lone nodes after a MATCH: nodes it binds, which filter its rows, and new
    ones, joined to its nodes or not; with labels, property entries and WHERE conditions that are
    null, truthy or fail, after a WHERE that may be; at times inside EXISTS, whose WHERE keeps
    only rows where it is exactly true."""
    first = pick(rng, ["MATCH (a)-[r1]->(b)", "MATCH (a)-[r1:R|S]-(b)-->(c)",
                       f"MATCH (a{label(rng)})", "MATCH (a)<-[:T]-(b), (c)",
                       "MATCH (a)-[:R|T*1..2]->(b)", "MATCH p = shortestPath((a)-[*..3]-(b))"])
    names = [n for n in "abc" if f"({n}" in first]
    if rng.random() < 0.4:
        first += f" WHERE {node_condition(rng, pick(rng, names))}"
    clauses = [first]
    for new in ["e", "f"][: rng.randint(1, 2)]:
        nodes = rng.sample(names, rng.randint(0 if rng.random() < 0.3 else 1, len(names)))
        if not nodes or rng.random() < 0.4:
            # A node the MATCH before does not bind, which the clause searches for every row.
            nodes.insert(rng.randrange(len(nodes) + 1), new)
            names = names + [new]
        entries = pick(rng, ["", "", " {id: $v}", " {g: 1}", " {u: $z}", " {g: $k, id: $w}",
                             " {u: null}", " {s: 'a'}"])
        parts = ", ".join(f"({n}{label(rng)}{entries if n == nodes[0] else ''})" for n in nodes)
        where = ""
        if rng.random() < 0.5:
            condition = truthy_condition(rng, pick(rng, nodes))
            if new in nodes and rng.random() < 0.5:
                condition = pick(rng, JOINS).format(a=new, b=pick(rng, names))
            where = f" WHERE {condition}"
        clauses.append(f"MATCH {parts}{where}")
    if rng.random() < 0.3:
        return f"MATCH (x) WHERE EXISTS {{ {' '.join(clauses)} }} RETURN x.i AS x"
    return f"{' '.join(clauses)} {ret(rng, names)}"


def closing_clause_query(rng):
    """A MATCH of one step closing the chain of the MATCH before it, told apart from the chain's
    relationships by the WHERE first, later, in part or not at all; of types that may meet them
    or not; inside EXISTS at times."""
    first = pick(rng, ["MATCH (a)-[r1]->(b)", "MATCH (a)-[r1:R|S]->(b)", "MATCH (a)-[r1:T]-(b)",
                       "MATCH (a)-[r1:R]->(b)-[r3]->(c)", "MATCH (a)-[r1]->(b)<-[r3:S]-(c)"])
    names = [n for n in "abc" if f"({n})" in first]
    last = names[-1]
    relationships = [r for r in ("r1", "r3") if r in first]
    closing = pick(rng, ["r2", "r2:R", "r2:S|T", "", ":T"])
    target = pick(rng, [n for n in names if n != last] + [last])
    arrow = pick(rng, [("-", "->"), ("<-", "-"), ("-", "-")])
    second = f"MATCH ({last}){arrow[0]}[{closing}]{arrow[1]}({target})"
    conditions = []
    if closing.startswith("r2"):
        conditions = [f"r2 <> {r}" if rng.random() < 0.5 else f"{r} <> r2" for r in relationships
                      if rng.random() < 0.85]
    if rng.random() < 0.5:
        conditions.insert(rng.randrange(len(conditions) + 1),
                          truthy_condition(rng, pick(rng, names)))
    where = f" WHERE {' AND '.join(conditions)}" if conditions else ""
    if rng.random() < 0.2:
        return f"MATCH (x) WHERE EXISTS {{ {first} {second}{where} }} RETURN x.i AS x"
    return f"{first} {second}{where} {ret(rng, names)}"


def paths_query(rng):
    ends = pick(rng, ["(a{l} {{id: $v}})", "(a{l})", "(a{l} {{g: $k}})"]).format(l=label(rng))
    far = pick(rng, ["(b{l})", "(b{l} {{id: $w}})", "(b{l} {{g: 1}})"]).format(l=label(rng))
    types = pick(rng, ["", ":R", ":R|T"])
    arrow = pick(rng, [("-", "-"), ("-", "->"), ("<-", "-")])
    kind = pick(rng, ["plain", "shortestPath", "allShortestPaths"])
    if kind == "plain":
        # Bounded: the trails of a small dense graph are many.
        length = pick(rng, ["*..3", "*2..3", "*1..2", "*0..2", "*3"])
        pattern = f"p = {ends}{arrow[0]}[rs{types}{length}]{arrow[1]}{far}"
    else:
        length = pick(rng, ["*", "*..3", "*2..", "*1..2", "*2..3"])
        pattern = f"p = {kind}({ends}{arrow[0]}[rs{types}{length}]{arrow[1]}{far})"
    where = pick(rng, ["", " WHERE a <> b", " WHERE b.u > 0", " WHERE length(p) > 1",
                       " WHERE all(r IN rs WHERE r.w > 0)", " WHERE a.i < b.i"])
    projection = pick(rng, ["RETURN a.i AS a, b.i AS b, length(p) AS n",
                            "RETURN count(*) AS c", "RETURN [n IN nodes(p) | n.i] AS p",
                            "RETURN a.i AS a, b.i AS b ORDER BY b LIMIT 2",
                            "RETURN DISTINCT b.i AS b"])
    return f"MATCH {pattern}{where} {projection}"


def set_query(rng):
    return pick(rng, [
        "MATCH ()-[r]->() SET r.w = coalesce(r.w, 0) + 1 WITH r RETURN r.w AS w",
        "MATCH ()-[r:R]->() SET r.w = 3 WITH count(*) AS c MATCH ()-[r]->() "
        "RETURN sum(r.w) AS s",
        "MATCH (n) SET n.g = n.i % 3 WITH n MATCH (n)-->(m {g: 1}) RETURN n.i AS n, m.i AS m",
        "MATCH (n:A) SET n:B WITH count(*) AS c MATCH (m:B) RETURN m.i AS m",
        "MATCH (n) WHERE n.id = $v SET n.id = $w WITH n MATCH (m {id: $w}) RETURN m.i AS m",
    ])


FAMILIES = {
    "exists": exists_query,
    "comma": comma_query,
    "part order": part_order_query,
    "unwind": unwind_query,
    "aggregate": aggregate_query,
    "collected slices": collected_slice_query,
    "input groups": input_group_query,
    "moved filters": moved_filter_query,
    "relationship entries": relationship_entry_query,
    "scanned rows": scanned_rows_query,
    "top nodes": top_nodes_query,
    "closing": closing_query,
    "joined parts": joined_parts_query,
    "lookup": lookup_query,
    "clauses": match_clauses_query,
    "node filters": node_filter_query,
    "closing clauses": closing_clause_query,
    "paths": paths_query,
    "failing after a lookup": failing_after_lookup_query,
}

# Graphs per family and queries per graph: a few thousand queries over the families and classes.
GRAPHS = 40
QUERIES = 10


def plain_outcome(graph, query, parameters):
    """The outcome of `query` with every shortcut off."""
    previous = _kestrin._set_plain_walk(True)
    try:
        return outcome_with(graph, query, parameters)
    finally:
        _kestrin._set_plain_walk(previous)


def both_ways(graph, query, parameters):
    """The outcome of `query` with every shortcut off, then as planned."""
    return plain_outcome(graph, query, parameters), outcome_with(graph, query, parameters)


def outcome_with(graph, query, parameters):
    try:
        return [[(key, repr(value)) for key, value in row.items()]
                for row in graph.execute(query, parameters)]
    except Exception as error:  # noqa: BLE001 - the error itself is compared
        return type(error).__name__, str(error)


@pytest.mark.parametrize("family", sorted(FAMILIES))
@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_queries_answer_as_the_plain_walk(cls, family):
    make = FAMILIES[family]
    for seed in range(GRAPHS):
        rng = random.Random(f"{family}-{seed}")
        graph = random_graph(cls, random.Random(seed))
        for _ in range(QUERIES):
            query, parameters = make(rng), params(rng)
            plain, planned = both_ways(graph, query, parameters)
            # Twice: the second run reads the tables and columns the first asked for.
            again = outcome_with(graph, query, parameters)
            assert planned == plain == again, (
                f"graph seed {seed}, query {query!r}, parameters {parameters}")


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_updates_answer_as_the_plain_walk(cls):
    """A SET and the reads after it: the rows, and the graph each leaves, alike."""
    for seed in range(GRAPHS):
        rng = random.Random(f"set-{seed}")
        for _ in range(2):
            query, parameters = set_query(rng), params(rng)
            plain_graph = random_graph(cls, random.Random(seed))
            planned_graph = random_graph(cls, random.Random(seed))
            plain = plain_outcome(plain_graph, query, parameters)
            planned = outcome_with(planned_graph, query, parameters)
            dump = "MATCH (n) OPTIONAL MATCH (n)-[r]->(m) RETURN n, r, m"
            assert (planned, outcome_with(planned_graph, dump, {})) == (
                plain, outcome_with(plain_graph, dump, {})), (
                f"graph seed {seed}, query {query!r}, parameters {parameters}")


# Forms whose planned run once lost or reordered an error, or miscounted, pinned as written.
STEP_0 = "range() step cannot be 0"
PINNED_CASES = [
    pytest.param("", "UNWIND range(0, 10, 0) AS i RETURN i LIMIT 0", {}, STEP_0),
    pytest.param("", "UNWIND range(1, 3.0) AS i RETURN i LIMIT 0", {},
                 "range() requires integers, got FLOAT"),
    pytest.param("", "UNWIND range(1, '3') AS i RETURN i LIMIT 0", {},
                 "range() requires integers, got STRING"),
    pytest.param("", "UNWIND range(0, 10, 0) AS i WITH i LIMIT 0 RETURN i", {}, STEP_0),
    pytest.param("", "UNWIND range(0, 10, 0) AS i RETURN i LIMIT $n", {"n": 0}, STEP_0),
    pytest.param("", "UNWIND range(0, 10, 0) AS i RETURN DISTINCT i LIMIT 0", {}, STEP_0),
    pytest.param("CREATE (:H {u: '0'}), (:H {u: 1})",
                 "MATCH (a:H), (b:H) WHERE a.g = b.u AND a.u * 1.0 = b.u RETURN count(*)", {},
                 "Cannot multiply STRING and FLOAT"),
    # The grouping items first, for every row; then the items in their order.
    pytest.param("", "UNWIND [1, 'a'] AS x RETURN x % 2 AS k, sum(x, 1 / 'x') AS s", {},
                 "Cannot compute STRING % INTEGER"),
    pytest.param("", "UNWIND [1, 'a'] AS x RETURN sum(x) AS a, sum(x, 1 / 'x') AS b", {},
                 "sum() requires numeric values"),
    # Groups are distinct rows already, under DISTINCT's equality (1 and 1.0 apart, NaN alike).
    pytest.param("", "UNWIND [1, 1.0, 0.0 / 0.0, 0.0 / 0.0, null, null, [1], [1.0], 1] AS x "
                 "RETURN DISTINCT x AS x, count(*) AS c", {},
                 [[("x", "1"), ("c", "2")], [("x", "1.0"), ("c", "1")], [("x", "nan"), ("c", "2")],
                  [("x", "None"), ("c", "2")], [("x", "[1]"), ("c", "1")],
                  [("x", "[1.0]"), ("c", "1")]]),
    pytest.param(ISSUE_GRAPH, "MATCH (a)-[r1:R|S]-(b)-[rs:R|S*2]-(a) RETURN count(*) AS c", {},
                 [[("c", "29")]]),
    # Parts searched in another order than written: counted alike, and failing where the written
    # order fails, also where a value of another kind comes in while the query runs.
    pytest.param("UNWIND range(1, 30) AS i CREATE (:P {id: i})",
                 "MATCH (c:P), (b:P), (a:P) WHERE a.id = 5 AND b.id = a.id + 1 AND c.id = b.id + 1 "
                 "RETURN count(*) AS c", {}, [[("c", "1")]]),
    pytest.param("UNWIND range(1, 30) AS i CREATE (:P {id: i}) CREATE (:P {id: true})",
                 "MATCH (c:P), (b:P), (a:P) WHERE a.id = 5 AND c.id = b.id + 1 RETURN count(*)", {},
                 "Cannot add BOOLEAN and INTEGER"),
    pytest.param("UNWIND range(1, 30) AS i CREATE (:P {id: i})",
                 "CREATE (:P {id: true}) WITH count(*) AS z MATCH (c:P), (b:P), (a:P) "
                 "WHERE a.id = 5 AND c.id = b.id + 1 RETURN count(*)", {},
                 "Cannot add BOOLEAN and INTEGER"),
    # A start looked up by an equality the later conditions come after: a node holding no value
    # the lookup serves (none, a list holding a null), or a value that is not served, makes the
    # equality null, and the conditions after it fail; where every node holds one, nothing does.
    pytest.param("CREATE (:A {id: 1}), (:A), (:B {s: 5})",
                 "MATCH (a:A), (b:B) WHERE a.id = 7 AND toUpper(b.s) = 'X' RETURN count(*)", {},
                 "toUpper() requires a string"),
    pytest.param("CREATE (:A {id: 1}), (:A {id: [1, null]}), (:B {s: 5})",
                 "MATCH (a:A), (b:B) WHERE a.id = [1, 2] AND toUpper(b.s) = 'X' RETURN count(*)",
                 {}, "toUpper() requires a string"),
    pytest.param("CREATE (:A {id: 1}), (:A {id: [1, 2]}), (:B {s: 5})",
                 "MATCH (a:A), (b:B) WHERE a.id = $v AND toUpper(b.s) = 'X' RETURN count(*)",
                 {"v": [1, None]}, "toUpper() requires a string"),
    pytest.param("CREATE (:A {id: 1}), (:A {id: [1, 2]}), (:B {s: 5})",
                 "MATCH (a:A), (b:B) WHERE a.id = 7 AND toUpper(b.s) = 'X' RETURN count(*) AS c",
                 {}, [[("c", "0")]]),
    pytest.param("CREATE (:A {id: 1}), (:A {id: 2}), (:B {s: 5})",
                 "MATCH (a:A), (b:B) WHERE toUpper(b.s) = 'X' AND a.id = 7 RETURN count(*)", {},
                 "toUpper() requires a string"),
    # Enough nodes for the equality that a range beside it could find fewer: the range's own
    # conjunct is null for a node without `u`, whose row computes the conditions after it.
    pytest.param("UNWIND range(1, 100) AS i CREATE (:A {g: 1, u: CASE WHEN i % 2 = 0 THEN 5 END}) "
                 "CREATE (:B {s: 5})",
                 "MATCH (a:A), (b:B) WHERE a.g = 1 AND a.u < 3 AND toUpper(b.s) = 'X' "
                 "RETURN count(*)", {}, "toUpper() requires a string"),
]


@pytest.mark.parametrize("created, query, parameters, expected", PINNED_CASES)
@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_pinned_cases(cls, created, query, parameters, expected):
    """Both ways give `expected`: the rows, or an error holding the text."""
    graph = cls()
    if created:
        graph.execute(created)
    plain, planned = both_ways(graph, query, parameters)
    if isinstance(expected, str):
        assert isinstance(plain, tuple) and expected in plain[1]
    else:
        assert plain == expected
    assert planned == plain


# Long lists a variable holds for many rows, changing from row to row of the clause before, with
# nulls, NaN, numbers of both kinds, texts and lists among their items.
VARIABLE_LISTS = ["range(0, 40)", "[v IN range(0, 30) | toFloat(v)] + [null]",
                  "[v IN range(0, 20) | toString(v)] + ['a', 'ab']", "range(0, 40) + [[1], [null]]",
                  "[0.0 / 0.0] + range(-5, 30)", "range(30, 0, -1) + [2.0, null, 'a']"]
ELEMENTS = ["n.u", "n.g", "n.i", "n.s", "[n.g]", "toFloat(n.g)", "null", "n.g - 1.0"]


def variable_list_query(rng):
    """(x IN l, x IN (l + [])): the first asks of the list the variable holds, hashed once asked
    enough, the second of a new list each row, searched item by item."""
    a, b = pick(rng, VARIABLE_LISTS), pick(rng, VARIABLE_LISTS)
    head = pick(rng, [f"WITH {a} AS l", f"UNWIND [{a}, {b}, {a}] AS l",
                      "MATCH (m) WITH collect(m.u) + range(0, 20) AS l",
                      "UNWIND [1, 2] AS k WITH range(k, k + 30) + [k * 1.0] AS l"])
    x = pick(rng, ELEMENTS)
    tail = pick(rng, ["RETURN n.i AS i", "RETURN count(*) AS c", "RETURN size(l) AS s, n.i AS i"])
    query = f"{head} MATCH (n) WHERE {x} IN {{}} {tail}"
    if rng.random() < 0.3:
        query = f"{head} MATCH (n) RETURN n.i AS i, {x} IN {{}} AS e"
    return query.format("l"), query.format("(l + [])")


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_in_a_variable_list_answers_as_the_list_searched(cls):
    for seed in range(GRAPHS):
        rng = random.Random(f"variable lists-{seed}")
        graph = random_graph(cls, random.Random(seed))
        for _ in range(QUERIES):
            query, twin = variable_list_query(rng)
            expected = outcome_with(graph, twin, {})
            assert outcome_with(graph, query, {}) == expected, (seed, query)
            assert outcome_with(graph, query, {}) == expected, (seed, query)
