"""The plan a question gets does not depend on how it is written: every order of its comma parts,
a lookup value in the WHERE on either side, IN or an OR of equalities, a DISTINCT that groups make
redundant, a node's filter in its pattern or in a MATCH clause after it, lone nodes in comma parts
or MATCH clauses. The plans are read with the
module's private `_plan_text` on a graph large enough for lookups to pay; every form answers as
the plain walk does on a small one."""

import itertools

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph, _kestrin

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]
PARAMETERS = {"v": 5, "w": 7}


def orders(parts, where, tail="RETURN count(*) AS c"):
    return [f"MATCH {', '.join(p)} WHERE {where} {tail}" for p in itertools.permutations(parts)]


PERSONS = ["(a:Person)", "(b:Person)", "(c:Person)", "(d:Person)"]

# Each family: its forms, and what its one plan must show.
FAMILIES = {
    "two parts joined by ids": (
        orders(PERSONS[:2], "b.id = a.id + 1 AND a.g = 3"),
        ["lookup g = constant", "lookup id = row"]),
    "two parts joined by a text": (
        orders(PERSONS[:2], "a.id = $v AND b.name = a.name + '0'"),
        ["lookup id = constant", "lookup name = row"]),
    "three parts chained by ids": (
        orders(PERSONS[:3], "a.id = $v AND b.id = a.id + 1 AND c.id = b.id + 1"),
        ["lookup id = constant", "lookup id = row"]),
    "three parts chained by an id and a name": (
        orders(PERSONS[:3],
               "a.id = $v AND b.id = a.id + 1 AND c.name = 'p' + toString(b.id + 1)"),
        ["lookup id = constant", "lookup name = row"]),
    "four parts chained by ids": (
        orders(PERSONS, "a.id = $v AND b.id = a.id + 1 AND c.id = b.id + 1 AND d.id = c.id + 1"),
        ["lookup id = constant", "lookup id = row"]),
    "two parts joined by computed texts": (
        orders(PERSONS[:2], "a.g = 3 AND toLower(b.name) = toLower('P' + toString(a.id))"),
        ["lookup g = constant", "lookup computed values = row"]),
    "a lookup written in the WHERE either side": (
        ["MATCH (a:Person) WHERE a.id = $v RETURN count(*) AS c",
         "MATCH (a:Person) WHERE $v = a.id RETURN count(*) AS c"],
        ["lookup id = constant"]),
    "DISTINCT over groups, or none": (
        ["MATCH (a:Person) RETURN DISTINCT a.g AS g, count(*) AS c ORDER BY c DESC, g LIMIT 3",
         "MATCH (a:Person) RETURN a.g AS g, count(*) AS c ORDER BY c DESC, g LIMIT 3"],
        ["RETURN aggregate"]),
    "a NOT of an OR of comparisons, or the range": (
        ["MATCH (a:Person) WHERE NOT (a.id < $v OR a.id > $w) RETURN a.id AS id",
         "MATCH (a:Person) WHERE NOT (a.id < $v) AND NOT ($w < a.id) RETURN a.id AS id",
         "MATCH (a:Person) WHERE a.id >= $v AND a.id <= $w RETURN a.id AS id"],
        ["lookup id range"]),
    "a NOT of an inequality, or the equality": (
        ["MATCH (a:Person) WHERE NOT a.id <> $v RETURN a.id AS id",
         "MATCH (a:Person) WHERE NOT ($v <> a.id) AND a.g >= 0 RETURN a.id AS id",
         "MATCH (a:Person) WHERE a.id = $v AND NOT a.g = -1 RETURN a.id AS id"],
        ["lookup id = constant"]),
    "an OR of a key and a label": (
        ["MATCH (a:Person) WHERE a.id = $v OR a:VIP RETURN a.id AS id",
         "MATCH (a:Person) WHERE a:VIP OR $v = a.id RETURN a.id AS id"],
        ["union of [id = constant] [members of a label]"]),
    "a lookup with conditions that may fail after it": (
        ["MATCH (a:Person {id: $v})-[:KNOWS]->(b) WHERE toLower(b.name) = 'p7' "
         "RETURN count(*) AS c",
         "MATCH (a:Person)-[:KNOWS]->(b) WHERE a.id = $v AND toLower(b.name) = 'p7' "
         "RETURN count(*) AS c",
         "MATCH (a:Person)-[:KNOWS]->(b) WHERE $v = a.id AND toLower(b.name) = 'p7' "
         "RETURN count(*) AS c"],
        ["lookup id = constant"]),
    "IN or an OR of equalities": (
        ["MATCH (a:Person) WHERE a.id IN [$v, $w] RETURN a.id AS id",
         "MATCH (a:Person) WHERE a.id = $v OR a.id = $w RETURN a.id AS id",
         "MATCH (a:Person) WHERE $v = a.id OR a.id = $w RETURN a.id AS id"],
        ["lookup id in constant"]),
}


def persons(cls, count):
    graph = cls()
    graph.execute("UNWIND range(0, $n - 1) AS i CREATE (:Person {id: i, g: i % 10, "
                  "name: 'p' + toString(i)})", {"n": count})
    return graph


@pytest.fixture(scope="module", params=CLASSES, ids=lambda c: c.__name__)
def people(request):
    return persons(request.param, 2000), persons(request.param, 24)


def answer(graph, query):
    return [list(row.items()) for row in graph.execute(query, PARAMETERS)]


def plain_answer(graph, query):
    """`query`'s answer on `graph` with every shortcut off."""
    previous = _kestrin._set_plain_walk(True)
    try:
        return answer(graph, query)
    finally:
        _kestrin._set_plain_walk(previous)


@pytest.mark.parametrize("family", sorted(FAMILIES))
def test_every_form_gets_one_plan(people, family):
    large, small = people
    forms, shown = FAMILIES[family]
    plan = one_plan(large, small, forms, shown)
    assert "walk" not in plan and "all nodes" not in plan, plan


# Pattern predicates, alone or in an OR, whose nodes of another end are looked up: the start is
# walked only where it reaches them.
REACHING = [
    ("MATCH (a:Person) WHERE (a)-[:KNOWS]->(:Person {id: $v}) RETURN a.id AS a",
     "nodes reaching 1 predicate's anchor"),
    ("MATCH (a:Person) WHERE (a)-[:KNOWS]->(:Person {id: $v}) OR (a)<-[:KNOWS]-(:Person {id: $w}) "
     "RETURN a.id AS a", "nodes reaching 2 predicates' anchors"),
    ("MATCH (a:Person) WHERE (a)-[:KNOWS]->(:Person {id: $v}) OR (a)-[:KNOWS]->(:Person {id: $w}) "
     "OR (a)-[:KNOWS]->(:Person {id: 3}) RETURN a.id AS a", "nodes reaching 3 predicates' anchors"),
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_pattern_predicates_pick_the_nodes_that_reach_their_anchors(cls):
    large, small = knowing(cls, 2000), knowing(cls, 24)
    for query, shown in REACHING:
        one_plan(large, small, [query], [shown])


def knowing(cls, count):
    """`count` people, each KNOWS one other."""
    graph = persons(cls, count)
    graph.execute("MATCH (a:Person), (b:Person) WHERE b.id = (a.id * 7 + 1) % $n "
                  "CREATE (a)-[:KNOWS]->(b)", {"n": count})
    return graph


# A count, or the extremes, of one step under rows that carry values of a clause before (a total,
# a value unwound), grouped by them or read beside the aggregates: the relationships are scanned
# under each input row, their rows folded into that row's group.
CARRIED = [
    "MATCH (a:Person) WITH count(a) AS all MATCH (b:Person)-[:KNOWS]->(c) WHERE c.g = 3 "
    "RETURN all, count(*) AS c",
    "MATCH (a:Person) WITH count(a) AS all MATCH (b:Person)-[:KNOWS]->(c) WHERE c.g = 3 "
    "RETURN all - count(*) AS c",
    "UNWIND [3, 1, 3] AS x MATCH (b:Person)-[:KNOWS]->(c) WHERE c.g = 3 "
    "RETURN x, count(*) AS c, max(c.id) AS m",
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_step_under_carried_values_is_scanned(cls):
    large, small = knowing(cls, 2000), knowing(cls, 24)
    for query in CARRIED:
        one_plan(large, small, [query], ["relationship scan"])


# A filter written on a later clause that reads only what an earlier one binds is applied where
# those are bound: a MATCH's WHERE over a node a WITH carries, a WITH's WHERE over the MATCH
# before it (the WITH then handing its rows on as they are).
CARRIED_FILTERS = [
    ["MATCH (a:Person) WITH a MATCH (a)-[:KNOWS]->(b) WHERE a.id = $v RETURN count(*) AS c",
     "MATCH (a:Person) WITH a WHERE a.id = $v MATCH (a)-[:KNOWS]->(b) RETURN count(*) AS c",
     "MATCH (a:Person) WHERE a.id = $v WITH a MATCH (a)-[:KNOWS]->(b) RETURN count(*) AS c"],
    ["MATCH (a:Person)-[:KNOWS]->(b:Person) WITH a, b WHERE a.g = b.g RETURN count(*) AS c",
     "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.g = b.g RETURN count(*) AS c"],
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_filter_is_applied_where_its_values_are_bound(cls):
    large, small = knowing(cls, 2000), knowing(cls, 24)
    plan = one_plan(large, small, CARRIED_FILTERS[0], ["lookup id = constant"])
    assert plan.splitlines()[1].endswith("lookup id = constant ~1"), plan
    plan = one_plan(large, small, CARRIED_FILTERS[1], [])
    assert "WITH" not in plan, plan


# Nodes handed on by an ordered and limited projection are made for the rows it keeps alone;
# their sort keys are read by id, a batch of nodes at a time.
TOP_NODES = [
    "MATCH (a:Person) RETURN a ORDER BY a.g DESC, a.id LIMIT 3",
    "MATCH (a:Person) RETURN a, a.id AS i ORDER BY a.g DESC, i SKIP 1 LIMIT 3",
    "MATCH (a:Person) WITH a ORDER BY a.g DESC, a.id LIMIT 3 RETURN a.name AS n, labels(a) AS l",
    "MATCH (a:Person {id: $v})-[:KNOWS]->(b) RETURN b ORDER BY b.name LIMIT 1",
]


def test_top_nodes_are_made_when_kept(people):
    large, small = people
    for query in TOP_NODES:
        plan = one_plan(large, small, [query], ["nodes made when kept"])
        assert "walk" not in plan.splitlines()[1], plan
    unordered = "MATCH (a:Person) RETURN a ORDER BY a LIMIT 3"
    assert "made when kept" not in _kestrin._plan_text(large, unordered), unordered


# A relationship's property asked for in its map or in the WHERE: one plan.
RELATIONSHIP_ENTRIES = [
    "MATCH (a:Person)-[r:KNOWS {w: 2}]->(b) RETURN a.g AS g, count(*) AS c",
    "MATCH (a:Person)-[r:KNOWS]->(b) WHERE r.w = 2 RETURN a.g AS g, count(*) AS c",
    "MATCH (a:Person)-[r:KNOWS]->(b) WHERE 2 = r.w RETURN a.g AS g, count(*) AS c",
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_relationship_map_is_planned_as_its_where(cls):
    large, small = knowing_pair(cls, "MATCH (a:Person)-[r:KNOWS]->() SET r.w = a.id % 3")
    one_plan(large, small, RELATIONSHIP_ENTRIES, ["relationship scan"])
    assert small.execute(RELATIONSHIP_ENTRIES[0]) != []


def knowing_pair(cls, change):
    """A large and a small graph of people that know one another (knowing), both changed by the
    query `change`."""
    graphs = knowing(cls, 2000), knowing(cls, 24)
    for graph in graphs:
        graph.execute(change)
    return graphs


# A MATCH of nodes the MATCH before it binds only filters its rows: it is planned with it.
BOUND_NODE_FILTERS = [
    "MATCH (a:Person)-[:KNOWS]->(b:Person {id: $v}) RETURN a.id AS a",
    "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE b.id = $v RETURN a.id AS a",
    "MATCH (a:Person)-[:KNOWS]->(b) MATCH (b:Person {id: $v}) RETURN a.id AS a",
    "MATCH (a:Person)-[:KNOWS]->(b:Person) MATCH (b {id: $v}) RETURN a.id AS a",
    "MATCH (a:Person)-[:KNOWS]->(b:Person) MATCH (b) WHERE b.id = $v RETURN a.id AS a",
    "MATCH (a:Person)-[:KNOWS]->(b:Person) MATCH (b), (a) MATCH (b) WHERE $v = b.id "
    "RETURN a.id AS a",
]


# Entries on a node written again, in a later part or a later MATCH clause: checked where the
# node is bound first, so that they find it there.
ENTRIES_WRITTEN_AGAIN = [
    "MATCH (c:Person)-[:KNOWS]->(b:Person {id: $v}), (a:Person)-[:KNOWS]->(b) RETURN count(*) AS n",
    "MATCH (c:Person)-[:KNOWS]->(b:Person), (a:Person)-[:KNOWS]->(b {id: $v}) RETURN count(*) AS n",
    "MATCH (c:Person)-[:KNOWS]->(b:Person) MATCH (a:Person)-[:KNOWS]->(b {id: $v}) "
    "RETURN count(*) AS n",
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_entries_of_a_node_written_again_find_it_where_it_is_bound_first(cls):
    large, small = knowing(cls, 2000), knowing(cls, 24)
    plans = [_kestrin._plan_text(large, query, PARAMETERS) for query in ENTRIES_WRITTEN_AGAIN]
    for plan in plans:
        assert "anchored at step 1 by lookup" in plan.splitlines()[1], plan
    one_plan(large, small, ENTRIES_WRITTEN_AGAIN[:2], ["anchored at step 1 by lookup"])
    assert answer(small, ENTRIES_WRITTEN_AGAIN[2]) == plain_answer(small, ENTRIES_WRITTEN_AGAIN[0])
    assert answer(large, ENTRIES_WRITTEN_AGAIN[2]) == answer(large, ENTRIES_WRITTEN_AGAIN[0])


# Comma parts going on from the last node of the chain before them, over relationships of other
# types: the one chain. Over relationships of the same type, which one chain would tell apart and
# two parts do not, the parts stay.
CHAINED_PARTS = [
    "MATCH (a:Person)-[r1:KNOWS]->(b)-[r2:LIKES]->(c:Person {id: $v}) RETURN a.id AS a, b.id AS b",
    "MATCH (a:Person)-[r1:KNOWS]->(b), (b)-[r2:LIKES]->(c:Person {id: $v}) "
    "RETURN a.id AS a, b.id AS b",
    "MATCH (a:Person), (a)-[r1:KNOWS]->(b), (b)-[r2:LIKES]->(c:Person {id: $v}) "
    "RETURN a.id AS a, b.id AS b",
]
SAME_TYPE_PARTS = ("MATCH (a:Person)-[:KNOWS]->(b), (b)-[:KNOWS]->(c:Person {id: $v}) "
                   "RETURN a.id AS a")


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_comma_parts_going_on_from_a_chain_are_the_chain(cls):
    large, small = knowing(cls, 2000), knowing(cls, 24)
    for graph in (large, small):
        graph.execute("MATCH (a:Person)-[:KNOWS]->(b) WHERE a.id % 5 = 0 CREATE (b)-[:LIKES]->(a)")
    plan = one_plan(large, small, CHAINED_PARTS, ["anchored at step 2 by lookup"])
    assert plan.count("part") == 1, plan
    assert small.execute(CHAINED_PARTS[1], PARAMETERS)
    plan = _kestrin._plan_text(large, SAME_TYPE_PARTS, PARAMETERS)
    assert plan.count("part") == 2, plan


# A start whose own lookup finds many (a range, or a tenth of the label) beside a far node found
# by few: the start is walked back to from the far node's, its condition left to the WHERE.
BROAD_START_FEW_FAR = [
    "MATCH (b:Person)<-[:KNOWS]-(a:Person) WHERE a.id IN [$v, $w] AND b.id > 10 "
    "RETURN a.id AS a, b.id AS b",
    "MATCH (b:Person)<-[:KNOWS]-(a:Person) WHERE b.id > 10 AND a.id IN [$w, $v] "
    "RETURN a.id AS a, b.id AS b",
    "MATCH (b:Person)<-[:KNOWS]-(a:Person) WHERE (a.id = $v OR a.id = $w) AND NOT b.id <= 10 "
    "RETURN a.id AS a, b.id AS b",
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_far_node_found_by_few_beats_a_broad_start_lookup(cls):
    large, small = knowing(cls, 2000), knowing(cls, 24)
    plan = one_plan(large, small, BROAD_START_FEW_FAR,
                    ["label walk", "anchored at step 1 by lookup"])
    assert "narrowed" not in plan, plan
    # A start found by few keeps its lookup, narrowed by the far node's.
    kept = ("MATCH (b:Person)<-[:KNOWS]-(a:Person) WHERE a.g = 1 AND b.id IN [$v, $w] "
            "RETURN a.id AS a")
    plan = _kestrin._plan_text(large, kept, PARAMETERS)
    assert "from lookup id in constant" in plan, plan


# Lone nodes whose rows go on, in comma parts or MATCH clauses in either order: the search
# takes the looked-up node first and, where that is not the written order, puts the rows back in
# the written order.
# (A later MATCH of a new node without entries stays a clause of its own, searched per row by
# its lookup: `MATCH (b:Person {id: $v}) MATCH (a:Person) WHERE a.id = b.id + 1`.)
JOINED_NODES = [
    "MATCH (b:Person {id: $v}), (a:Person) WHERE a.id = b.id + 1 RETURN a.id AS a",
    "MATCH (a:Person), (b:Person {id: $v}) WHERE a.id = b.id + 1 RETURN a.id AS a",
    "MATCH (a:Person) MATCH (b:Person {id: $v}) WHERE a.id = b.id + 1 RETURN a.id AS a",
]
JOINED_BY_GROUP = [
    "MATCH (b:Person {id: $v}), (a:Person) WHERE a.g = b.g RETURN a.id AS a",
    "MATCH (a:Person) MATCH (b:Person {id: $v}) WHERE a.g = b.g RETURN a.id AS a",
]


def test_lone_nodes_are_searched_from_the_looked_up_one(people):
    large, small = people
    restored = ", rows in the written order"
    for query in JOINED_NODES + JOINED_BY_GROUP:
        plan = _kestrin._plan_text(large, query, PARAMETERS)
        assert "lookup id = constant" in plan.splitlines()[1], plan
        assert (restored in plan) == query.startswith("MATCH (a"), plan
        assert plan.count("MATCH") == 1, plan
    one_plan(large, small, JOINED_NODES, ["lookup id = row"], ignored=restored)
    one_plan(large, small, JOINED_BY_GROUP, ["lookup g = row"], ignored=restored)
    # So are they where a MATCH clause takes their rows.
    then = " MATCH (c:Person) WHERE c.id = a.id + 1 RETURN a.id AS a, c.id AS c"
    then_matched = [query.split(" RETURN ")[0] + then for query in JOINED_BY_GROUP[:1]]
    then_matched.append("MATCH (a:Person), (b:Person {id: $v}) WHERE a.g = b.g" + then)
    plan = one_plan(large, small, then_matched, ["lookup g = row"], ignored=restored)
    assert "lookup id = constant" in plan.splitlines()[1], plan


# A step closing the chain of the MATCH before, its relationship told apart from the chain's
# first: the one chain.
CLOSED_PAIRS = [
    "MATCH (a:Person)-[r1:KNOWS]->(b)-[r2:KNOWS]->(a) RETURN count(*) AS c",
    "MATCH (a:Person)-[r1:KNOWS]->(b) MATCH (b)-[r2:KNOWS]->(a) WHERE r1 <> r2 RETURN count(*) AS c",
    "MATCH (a:Person)-[r1:KNOWS]->(b) MATCH (b)-[r2:KNOWS]->(a) WHERE r2 <> r1 RETURN count(*) AS c",
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_closing_step_is_planned_as_one_chain(cls):
    graph, small = knowing_pair(
        cls, "MATCH (a:Person)-[:KNOWS]->(b) WHERE a.id % 3 = 0 CREATE (b)-[:KNOWS]->(a)")
    plan = one_plan(graph, small, CLOSED_PAIRS, ["(:Person)-[:KNOWS]->()-[:KNOWS]->(=)"])
    assert plan.count("MATCH") == 1, plan
    assert graph.execute(CLOSED_PAIRS[0]) != [{"c": 0}]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_match_of_bound_nodes_is_planned_with_the_match_before(cls):
    plan = one_plan(knowing(cls, 2000), knowing(cls, 24), BOUND_NODE_FILTERS,
                    ["anchored at step 1 by lookup"])
    assert plan.count("MATCH") == 1, plan


def one_plan(large, small, forms, shown, ignored=None):
    """The one plan every form of `forms` gets on `large` (up to the text `ignored`), which shows
    each text of `shown`; every form answers as the first does on both graphs, and as the plain
    walk on `small`."""
    plans = {_kestrin._plan_text(large, query, PARAMETERS).replace(ignored or "\0", "")
             for query in forms}
    assert len(plans) == 1, "\n".join(sorted(plans))
    plan = plans.pop()
    for text in shown:
        assert text in plan, plan
    plain = plain_answer(small, forms[0])
    for query in forms:
        assert answer(small, query) == plain, query
        assert answer(large, query) == answer(large, forms[0]), query
    return plan


def test_a_later_part_is_found_by_the_values_of_the_parts_before(people):
    """A conjunct that may fail keeps the written order of the parts (substring fails for a
    negative start, whatever the kinds of the properties); the part after is searched once per
    match of the one before, by the values it gives, not by its own equality, which finds a tenth
    of the label each time."""
    large, small = people
    query = ("MATCH (b:Person), (a:Person) WHERE a.g = 3 "
             "AND toLower(b.name) = substring('xp' + toString(a.id), a.g - 2) "
             "RETURN count(*) AS c")
    plan = one_plan(large, small, [query], ["lookup computed values = row"])
    assert "lookup g" not in plan, plan


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_not_of_comparisons_keeps_what_a_nan_passes(cls):
    """NOT x < v holds where x >= v does, and also where x or v is NaN: the range serves the NOT
    only while no node holds a NaN, and for a bound that is not NaN."""
    graph = persons(cls, 2000)
    query = "MATCH (a:Person) WHERE NOT (a.id < $v OR a.id > $w) RETURN a.id AS id"
    assert graph.execute(query, PARAMETERS) == [{"id": i} for i in range(5, 8)]
    assert len(graph.execute(query, {"v": float("nan"), "w": 7})) == 8
    graph.execute("CREATE (:Person {id: 0.0 / 0.0}), (:Person {id: 'x'}), (:Person {id: [6]})")
    rows = graph.execute(query, PARAMETERS)
    assert [row["id"] for row in rows[:3]] == [5, 6, 7]
    assert len(rows) == 4 and rows[3]["id"] != rows[3]["id"]
    graph.execute("MATCH (a:Person) WHERE a.id <> a.id DELETE a")
    assert graph.execute(query, PARAMETERS) == [{"id": i} for i in range(5, 8)]


def test_reordered_parts_fall_back_to_the_written_order():
    """Where a value of another kind makes a join fail, the parts are searched as written, and
    the error is the written order's; the plan is the same either way."""
    graph = Graph()
    graph.execute("UNWIND range(1, 30) AS i CREATE (:P {id: i})")
    query = ("MATCH (c:P), (b:P), (a:P) WHERE a.id = 5 AND b.id = a.id + 1 AND c.id = b.id + 1 "
             "RETURN count(*) AS n")
    plan = _kestrin._plan_text(graph, query)
    assert plan.index("lookup id = constant") < plan.index("lookup id = row"), plan
    assert graph.execute(query) == [{"n": 1}]
    # Now b.id + 1 fails where a row reaches b = {id: 'x'} or {id: {}}: where a.id = 5 is null
    # (a without an id), the conjuncts after it are computed for every b.
    graph.execute("CREATE (:P {id: 'x'}), (:P {id: {}}), (:P)")
    assert _kestrin._plan_text(graph, query) == plan
    with pytest.raises(RuntimeError) as planned:
        graph.execute(query)
    previous = _kestrin._set_plain_walk(True)
    try:
        with pytest.raises(RuntimeError) as plain:
            graph.execute(query)
    finally:
        _kestrin._set_plain_walk(previous)
    assert str(planned.value) == str(plain.value)
    assert "Cannot add" in str(plain.value)


def test_plan_text_refuses_what_is_no_graph():
    with pytest.raises(TypeError):
        _kestrin._plan_text(3, "RETURN 1")


# An ordered WITH whose rows only feed slices from the start of lists the next WITH collects:
# the rows past the slices' end are never read, so the ordered WITH keeps the first of them
# only, as a LIMIT would. Not where a collected value may be null (collect leaves nulls out, so
# later rows would fill the slice), a bound is not a constant past 0 (a parameter is a constant of
# the call), or a slice counts from the end.
SLICED = [
    ("WITH p ORDER BY p.g, p.s WITH collect(p)[0..3] AS ps UNWIND ps AS p", True),
    ("WITH p ORDER BY p.g DESC WITH collect(p)[..3] AS ps, collect(p)[1..2] AS qs "
     "UNWIND ps + qs AS p", True),
    ("WITH p ORDER BY p.g WITH collect(p.s)[0..3] AS ps UNWIND ps AS s MATCH (p {s: s})", False),
    ("WITH p ORDER BY p.g WITH collect(p)[-3..] AS ps UNWIND ps AS p", False),
    ("WITH p ORDER BY p.g WITH collect(p)[0..$n] AS ps UNWIND ps AS p", True),
    ("WITH p ORDER BY p.g WITH collect(p)[0..toInteger(p.i)] AS ps UNWIND ps AS p", False),
    ("WITH p ORDER BY p.g WITH collect(p)[0..3] AS ps, count(*) AS c UNWIND ps AS p", False),
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_an_ordered_with_feeding_collected_slices_keeps_the_first_rows(cls):
    graph = cls()
    # Ties in every sort key, nodes without `s`, and a `u` that toUpper fails for.
    graph.execute("UNWIND range(0, 39) AS i CREATE (:P {g: i % 4, i: i, u: 'a'}) "
                  "WITH i WHERE i % 3 = 0 MATCH (p:P {i: i}) SET p.s = 'x' + toString(i % 5)")
    for head, limited in SLICED:
        for match in ["MATCH (p:P)", "MATCH (p:P) WHERE p.i > 36", "MATCH (p:Q)"]:
            query = f"{match} {head} RETURN p.i AS i"
            plan = _kestrin._plan_text(graph, query, {"n": 3})
            assert ("top rows" in plan) == limited, (query, plan)
            assert_plain(graph, query, {"n": 3})
    graph.execute("MATCH (p:P {i: 5}) SET p.u = 5")
    # An item of a row past the slices still fails the statement (a sort key's failure sorts
    # as null).
    assert_plain(graph, "MATCH (p:P) WITH p, toUpper(p.u) AS x ORDER BY p.i WITH collect(p)[0..3] "
                 "AS ps UNWIND ps AS p RETURN p.i AS i", {}, failing=True)


def assert_plain(graph, query, parameters, failing=False):
    """`query` answers on `graph` as the plain walk does, or raises as it does."""
    def run():
        try:
            return [list(row.items()) for row in graph.execute(query, parameters)]
        except RuntimeError as error:
            return str(error)

    planned = run()
    previous = _kestrin._set_plain_walk(True)
    try:
        plain = run()
    finally:
        _kestrin._set_plain_walk(previous)
    assert planned == plain, query
    assert isinstance(plain, str) == failing, (query, plain)
