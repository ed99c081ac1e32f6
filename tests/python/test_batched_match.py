"""Matches over relationships, however their rows are found and computed, answer exactly what the
plain walk gives: the same rows in the same order, and the same errors, on every store class.

Random patterns of one to three fixed-length steps (every direction, a label on any element or
none), a WHERE on any element (comparisons a property lookup may serve, arithmetic that fails for
values of some kinds), grouping on any element, every aggregate, DISTINCT, ORDER BY with LIMIT and
OPTIONAL MATCH, run over random graphs (deleted nodes and relationships, parallel relationships,
self-loops, values of mixed kinds, and of numbers alone, so that whole batches are computed), and
over graphs large enough for many batches of rows, whose hubs' lists are longer than the lists
read at once, with patterns closed by a second part (a triangle), and over dense graphs of parallel
relationships and self-loops, with chains closed between any two of their nodes, each way, and
one step whose WHERE is led by conditions on either end, which a scan answers once per node, and
one step grouped by its end nodes and passed on through a WITH into aggregates, which no order of
the groups changes (the scan then opens them as they come) or which show it.
Each query is run as written and beside the same query with a projection between its MATCH and
its RETURN (`WITH *, 0 AS zero`; on the larger graphs one that keeps the whole nodes too, so that
no node is bound by its id), after which every row is built and computed one by one."""

import random
import re

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph
from test_count_paths import VALUES, WEIGHTS, outcome, random_graph

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]

# Property values per graph, (node values, the last one never drawn; relationship values): of
# mixed kinds, where most batches go row by row; numbers alone, where they are computed; and
# numbers with a Boolean, which a computed batch meets in its arithmetic.
NUMBERS = [0, 1, 1, 2, 2.5, -1.0, 3, -0.0, None]
KINDS = [(VALUES, WEIGHTS), (NUMBERS, NUMBERS[:-1] + [1.0]),
         (NUMBERS[:-1] + [True, None], NUMBERS[:-1] + [1.0])]

LABELS = ["", ":A", ":B", ":A:B"]
TYPES = ["", ":R", ":S", ":R|S"]
DIRECTIONS = ["-{}->", "<-{}-", "-{}-"]
# Conditions on one element `x`: comparisons a lookup may serve, and ones that fail for values of
# some kinds (`x.k + 1` of a Boolean, a String or a List).
NODE_CONDITIONS = ["{x}.k >= 1", "{x}.k = 1", "{x}.k < 2", "{x}.k IN [0, 2.5, 'a']",
                   "0 <= {x}.k < 2", "{x}.k IS NULL", "{x}.k + 1 > 1", "{x}.i % 2 = 0"]
RELATIONSHIP_CONDITIONS = ["{x}.w > 0", "{x}.w = 1", "{x}.w * 2 < 3"]
AGGREGATES = ["count(*)", "count({x}.k)", "min({x}.k)", "max({x}.k)", "sum({x}.i)",
              "avg({x}.i)", "sum({x}.k)", "collect({x}.i)", "count(DISTINCT {x}.k)"]
RELATIONSHIP_AGGREGATES = ["max({x}.w)", "min({x}.w)", "avg({x}.w)", "sum({x}.w)"]


def random_query(rng, step_counts=(1, 1, 1, 2, 2, 3), closing=0.0):
    """(MATCH clause, RETURN clause) of a random pattern of one of `step_counts` steps and a
    random projection; with probability `closing`, a second part of one step between two of
    the chain's nodes (a triangle, a parallel relationship, a loop)."""
    steps = rng.choice(step_counts)
    nodes = [f"n{i}" for i in range(steps + 1)]
    relationships = [f"r{i}" for i in range(steps)]
    pattern = f"({nodes[0]}{rng.choice(LABELS)})"
    for i in range(steps):
        step = rng.choice(DIRECTIONS).format(f"[{relationships[i]}{rng.choice(TYPES)}]")
        pattern += f"{step}({nodes[i + 1]}{rng.choice(LABELS)})"
    if rng.random() < closing:
        relationships.append("c")
        step = rng.choice(DIRECTIONS).format(f"[c{rng.choice(TYPES)}]")
        pattern += f", ({rng.choice(nodes)}){step}({rng.choice(nodes)})"
    match = ("OPTIONAL MATCH " if rng.random() < 0.1 else "MATCH ") + pattern
    conditions = [rng.choice(NODE_CONDITIONS).format(x=rng.choice(nodes))
                  for _ in range(rng.choice([0, 1, 1, 2]))]
    if rng.random() < 0.3:
        conditions.append(rng.choice(RELATIONSHIP_CONDITIONS).format(x=rng.choice(relationships)))
    if conditions:
        match += " WHERE " + rng.choice([" AND ", " OR "]).join(conditions)
    return match, random_projection(rng, nodes, relationships)


def random_projection(rng, nodes, relationships, forms=("aggregate", "aggregate", "grouped",
                                                        "by node", "top", "distinct")):
    """A random projection of the variables `nodes` and `relationships`, of one of `forms`."""

    def aggregate():
        if relationships and rng.random() < 0.3:
            return rng.choice(RELATIONSHIP_AGGREGATES).format(x=rng.choice(relationships))
        return rng.choice(AGGREGATES).format(x=rng.choice(nodes))

    form = rng.choice(forms)
    if form == "aggregate":
        calls = {aggregate() for _ in range(rng.randint(1, 3))}
        items = [f"{call} AS c{i}" for i, call in enumerate(sorted(calls))]
        return "RETURN " + ", ".join(items)
    if form == "grouped":
        key = rng.choice(nodes)
        return f"RETURN {key}.k AS key, {aggregate()} AS a, count(*) AS c ORDER BY c DESC, key"
    if form == "by node":
        key = rng.choice(nodes)
        return f"WITH {key}, count(*) AS d WHERE d > 1 RETURN {key}.i AS i, d ORDER BY i"
    if form == "top":
        key = rng.choice(nodes)
        order = rng.choice(["", " DESC"])
        return f"RETURN {key}.i AS i, {key}.k AS k ORDER BY k{order} LIMIT 3"
    if form == "counted":
        return "RETURN count(*) AS c"
    if form == "in order":
        return "RETURN " + ", ".join(f"{x}.i AS {x}" for x in nodes)
    if form == "groups in order":
        return f"RETURN {rng.choice(nodes)}.k AS key, count(*) AS c"
    key = rng.choice(nodes)
    return f"RETURN DISTINCT {key}.k AS k"


def assert_answers(graph, match, projection, rows):
    """Asserts that the query answers `rows`, three times: the later runs read the columns and
    tables the earlier ones asked for."""
    for _ in range(3):
        assert outcome(graph, f"{match} {projection}") == rows, (match, projection)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_random_matches_answer_as_the_plain_walk_does(cls):
    rng = random.Random(76)
    for g in range(36):
        graph = random_graph(cls, rng, *KINDS[g % len(KINDS)])
        for _ in range(25):
            match, projection = random_query(rng)
            rows = outcome(graph, f"{match} WITH *, 0 AS zero {projection}")
            assert_answers(graph, match, projection, rows)


def hub_graph(cls, rng, values, weights, nodes=100, relationships=400, hub_degree=40):
    """A random graph of `nodes` nodes and `relationships` relationships, and two hubs with
    `hub_degree` relationships each way (parallel ones and self-loops among them), some of them
    deleted again; the nodes' `k` drawn from `values`, the relationships' `w` from `weights`."""
    graph = cls()
    ids = []
    for i in range(nodes):
        labels = rng.choice([["A"], ["B"], ["A", "B"], []])
        properties = {"i": i}
        if rng.random() < 0.8:
            properties["k"] = rng.choice(values[:-1])
        ids.append(graph.create_node(labels, properties))
    pairs = [(rng.choice(ids), rng.choice(ids)) for _ in range(relationships)]
    for hub in ids[:2]:
        for _ in range(hub_degree):
            other = rng.choice(ids[:6] + [hub])
            pairs += [(hub, other), (other, hub)]
    rng.shuffle(pairs)
    for start, end in pairs:
        properties = {"w": rng.choice(weights)} if rng.random() < 0.8 else {}
        graph.create_relationship(start, end, rng.choice(["R", "R", "S"]), properties)
    graph.execute("MATCH (n) WHERE n.i IN $i DETACH DELETE n",
                  {"i": [rng.randrange(2, nodes) for _ in range(3)]})
    graph.execute("MATCH ()-[r]->() WHERE r.w = $w DELETE r", {"w": rng.choice(VALUES)})
    return graph


def plain_outcome(graph, match, projection):
    """The outcome of the query with a projection between its MATCH and its RETURN that also
    keeps the whole nodes, so that the plain walk binds every node as a value."""
    nodes = ", ".join(sorted(set(re.findall(r"\bn\d\b", match))))
    return outcome(graph, f"{match} WITH *, [{nodes}] AS whole {projection}")


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_matches_of_many_batches_answer_as_the_plain_walk_does(cls):
    rng = random.Random(761)
    for g in range(6):
        graph = hub_graph(cls, rng, *KINDS[g % len(KINDS)])
        for _ in range(25):
            match, projection = random_query(rng, (1, 1, 2), closing=0.3)
            assert_answers(graph, match, projection, plain_outcome(graph, match, projection))
    # One step, every direction and type, from hubs whose lists are longer than the
    # relationships read at once.
    graph = hub_graph(cls, rng, *KINDS[1], nodes=20, relationships=40, hub_degree=9000)
    projection = "RETURN n0.k AS key, sum(r0.w) AS s, count(*) AS c ORDER BY c DESC, key"
    for direction in DIRECTIONS:
        for types, label in zip(TYPES, LABELS):
            match = f"MATCH (n0){direction.format(f'[r0{types}]')}(n1{label})"
            assert_answers(graph, match, projection, plain_outcome(graph, match, projection))


def dense_graph(cls, rng, nodes, relationships):
    """`nodes` nodes and `relationships` relationships among them, so many that most pairs are
    joined by parallel ones, a tenth of them self-loops, and a few of each deleted again; each
    relationship's `w` is its own, so that the rows show which one a match took."""
    graph = cls()
    ids = [graph.create_node([rng.choice(["A", "B"])], {"i": i}) for i in range(nodes)]
    for w in range(relationships):
        start = rng.choice(ids)
        end = start if rng.random() < 0.1 else rng.choice(ids)
        graph.create_relationship(start, end, rng.choice(["R", "R", "S"]), {"w": w})
    graph.execute("MATCH (n) WHERE n.i = $i DETACH DELETE n", {"i": rng.randrange(nodes)})
    graph.execute("MATCH ()-[r]->() WHERE r.w % 17 = $w DELETE r", {"w": rng.randrange(17)})
    return graph


def random_cycle(rng, steps):
    """A pattern of `steps` steps, one of which closes a cycle, each way round and of any types:
    its far node is a node of the chain before it (a loop when that is its near node), or it is
    a second part between two nodes of the chain before it. Returns (the pattern, the same with
    the closing node written as the fresh variable `x`, the WHERE condition that makes `x` that
    node), so that no search of the second reads the closing node as bound."""
    closing = rng.randrange(steps)
    as_part = closing == steps - 1 and steps > 1 and rng.random() < 0.3
    nodes = ["n0"]
    written = plain = f"(n0{rng.choice(LABELS)})"
    back = None
    for s in range(steps):
        step = rng.choice(DIRECTIONS).format(f"[r{s}{rng.choice(TYPES)}{rng.choice(['', '', ' {w: 1}'])}]")
        if s != closing:
            nodes.append(f"n{len(nodes)}")
            node = f"({nodes[-1]}{rng.choice(LABELS)}{rng.choice(['', '', '', ' {k: 1}'])})"
            written += step + node
            plain += step + node
            continue
        back = rng.choice(nodes)
        # The closing node is left unchecked mostly, which the batched expansion takes.
        checked = rng.choice(["", "", "", ":A", " {k: 1}"])
        if as_part:
            near = rng.choice(nodes)
            written += f", ({near}){step}({back}{checked})"
            plain += f", ({near}){step}(x{checked})"
        else:
            written += f"{step}({back}{checked})"
            plain += f"{step}(x{checked})"
            nodes.append(back)
    return written, plain, f"id(x) = id({back})"


def cycle_graph(cls, seed, nodes=9, relationships=60):
    """A dense graph for cycles (dense_graph's), its nodes' `k` of mixed kinds, so that some
    conditions fail; the same for the same seed."""
    rng = random.Random(seed)
    graph = dense_graph(cls, rng, nodes, relationships)
    for i in range(nodes):
        graph.execute("MATCH (n {i: $i}) SET n.k = $k", {"i": i, "k": VALUES[i % len(VALUES)]})
    return graph


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_closing_steps_answer_as_the_plain_walk_does(cls):
    """A chain closed between any two of its nodes, by a second part or by a step of its own
    (2-, 3- and 4-cycles, loops), each way, into dense graphs, answers as the plain walk of the
    same pattern whose closing node is a fresh node made that node by a WHERE behind a WITH: the
    many rows that share a node are closed together, and each row takes its closing
    relationships, parallel ones and self-loops too, in the plain walk's order, with the same
    first error; rows listed, computed in batches and only counted, and pattern predicates and
    comprehensions that close a cycle at their bound start."""
    rng = random.Random(7607)
    chains = ["(n0{})-[:R]->(n1{})", "(n0{})-[:R]->(n1{})<-[]-(n2{})",
              "(n0{})<-[:R|S]-(n1{})-[:S]-(n2{})"]
    for nodes, relationships in [(6, 120), (30, 400)]:
        graph = dense_graph(cls, rng, nodes, relationships)
        for chain in chains:
            places = range(chain.count("(n"))
            for near in places:
                for across in places:
                    for direction in DIRECTIONS:
                        labels = [rng.choice(["", "", ":A"]) for _ in places]
                        closing = direction.format(f"[c{rng.choice(TYPES)}]")
                        match = (f"MATCH {chain.format(*labels)}, "
                                 f"(n{near}){closing}(n{across})")
                        plain = (f"MATCH {chain.format(*labels)}, (n{near}){closing}(x) "
                                 f"WITH * SKIP 0 WHERE id(x) = id(n{across})")
                        for projection in ["RETURN collect(c.w) AS taken, sum(n0.i) AS s",
                                           "RETURN count(*) AS c"]:
                            assert_answers(graph, match, projection,
                                           outcome(graph, f"{plain} {projection}"))
    for g in range(8):
        graph = cycle_graph(cls, g)
        for _ in range(60):
            steps = rng.choice([1, 2, 2, 3, 3, 4])
            written, plain, closes = random_cycle(rng, steps)
            condition = rng.choice(["", "", rng.choice(NODE_CONDITIONS).format(x="n1")])
            named = re.findall(r"\[(r\d)", written)
            projection = rng.choice([
                "RETURN " + ", ".join(f"{r}.w AS {r}" for r in named),
                "RETURN count(*) AS c",
                f"RETURN collect({named[-1]}.w) AS taken, sum(n0.i) AS s",
                f"RETURN n0.i AS i, {named[-1]}.w AS w ORDER BY w DESC LIMIT 3"])
            if "n1" not in written:
                condition = ""
            match = f"MATCH {written}" + (f" WHERE {condition}" if condition else "")
            rows = outcome(graph, f"MATCH {plain} WITH * SKIP 0 WHERE {closes}"
                           + (f" AND ({condition})" if condition else "") + f" {projection}")
            assert_answers(graph, match, projection, rows)
    graph = cycle_graph(cls, 99)
    for around in ["(n)-[r]->(m)-[]->(n)", "(n)-[r:R]-(m)<-[:S]-(n)", "(n)-[r]->()-->(m)-->(n)",
                   "(n)<-[r]-(m)-->(m)-->(n)"]:
        fresh = around[:around.rindex("(n)")] + "(x)"
        for form in ["MATCH (n) RETURN n.i AS i, [{} | r.w] AS around",
                     "MATCH (n) WHERE EXISTS {{ {} }} RETURN n.i AS i"]:
            plain = form.format(f"{fresh} WHERE id(x) = id(n)")
            assert outcome(graph, form.format(around)) == outcome(graph, plain), (form, around)


# Relationship weights per graph, of which a computed batch finds the extreme over numbers alone
# or falls back to the general order: Integers, Floats, NaN, both zeros, the two kinds mixed, and
# a String among numbers.
EXTREME_WEIGHTS = [
    lambda rng: rng.randint(-50, 50),
    lambda rng: rng.uniform(-5, 5),
    lambda rng: rng.choice([rng.uniform(-5, 5), float("nan")]),
    lambda rng: rng.choice([0.0, -0.0, rng.uniform(-1, 0)]),
    lambda rng: rng.choice([rng.randint(-3, 3), rng.uniform(-3, 3)]),
    lambda rng: rng.choice([rng.randint(0, 9), "x"]),
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_extremes_of_scanned_relationships_answer_as_the_plain_walk_does(cls):
    rng = random.Random(7676)
    for draw in EXTREME_WEIGHTS:
        graph = cls()
        ids = [graph.create_node([rng.choice(["A", "B"])], {"i": i}) for i in range(60)]
        for _ in range(1500):  # a few batches
            properties = {"w": draw(rng)} if rng.random() < 0.9 else {}
            graph.create_relationship(rng.choice(ids), rng.choice(ids), rng.choice(["R", "S"]),
                                      properties)
        for match in ["MATCH (:A)-[r:R]->()", "MATCH ()<-[r:R]-(:B)", "MATCH (:A)-[r]-()",
                      "MATCH (:A)-[r:R]->() WHERE r.w <> 1"]:
            projection = "RETURN max(r.w) AS hi, min(r.w) AS lo, count(*) AS c"
            rows = outcome(graph, f"{match} WITH *, 0 AS zero {projection}")
            for _ in range(3):
                assert outcome(graph, f"{match} {projection}") == rows, (match, rows)


# WHERE clauses of one step whose leading conditions read one end each (those the scan may answer
# once per node): both ends, nested ANDs, a condition null for some nodes or failing for values of
# some kinds ahead of others or after them, a condition on the relationship after them, and forms
# where no condition leads alone (OR, a non-Boolean first operand).
END_CONDITIONS = [
    "n0.k >= 1", "n1.k < 2 AND n0.i % 2 = 0", "n0.k >= 1 AND (n1.k IS NOT NULL AND n0.i > 3)",
    "NOT n1.k = 1 AND r0.w > 0", "n0.k > 0 AND n1.k + 1 > 1", "n0.k + 1 > 1 AND n1.k > 0",
    "n1.k IS NULL AND n0.k < 2 AND r0.w * 2 < 3", "n0.k = 1 OR n1.k = 1", "n0.k AND n1.k > 0",
    "n0.i > 40 AND n0.i < 20", "n0.k > 0 AND (n0.k IS NULL AND r0.w + n1.k > 1)",
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_conditions_on_either_end_answer_as_the_plain_walk_does(cls):
    """One step counted, folded into extremes or into the top rows, its WHERE led by conditions
    on either end, each way, over graphs of numbers (computed in batches) and of mixed kinds."""
    rng = random.Random(7677)
    projections = ["RETURN count(*) AS c", "RETURN min(n1.k) AS lo, max(n0.i) AS hi, count(*) AS c",
                   "RETURN n0.i AS i, n1.i AS j ORDER BY i DESC, j LIMIT 3"]
    for values, weights in KINDS:
        graph = hub_graph(cls, rng, values, weights)
        for direction in DIRECTIONS:
            for condition in END_CONDITIONS:
                labels = [rng.choice(["", ":A", ":B"]) for _ in range(2)]
                step = direction.format(f"[r0{rng.choice(['', ':R'])}]")
                match = f"MATCH (n0{labels[0]}){step}(n1{labels[1]}) WHERE {condition}"
                for projection in projections:
                    rows = outcome(graph, f"{match} WITH *, 0 AS zero {projection}")
                    assert_answers(graph, match, projection, rows)


# WHERE clauses led by conditions no batch program computes (texts, pattern predicates answered
# or searched from their start's id), which the walk computes once per node: null for values of other kinds or
# failing for them (size, a regular expression), one reading the input row, ahead of conditions
# that may fail or cannot and after them, on the start (before its steps are taken), on a node
# further on (for each row found), on both in either order, and forms where none leads alone.
TEXT_CONDITIONS = [
    "n0.k STARTS WITH 'a'", "size(n0.k) > 0 AND n1.k >= 1", "n0.k =~ 'a|' AND n1.k + 1 > 1",
    "toString(n0.i) ENDS WITH '1' AND n0.k STARTS WITH '' AND r0.w > 0",
    "n0.k STARTS WITH 'a' AND n1.k STARTS WITH 'a'", "n1.k STARTS WITH 'a' AND n0.k > 0",
    "n0.k STARTS WITH 'a' OR n0.k = 1", "n0.k > 0 AND n0.k STARTS WITH 'a'",
    "n0.k STARTS WITH p AND n1.k IS NOT NULL", "n0.k ENDS WITH 'b' AND n1.i % 2 = 0",
    "n0.k STARTS WITH 'a' AND n1.k + 1 > 1", "n1.k STARTS WITH 'a' AND n1.k + 1 > 1",
    "size(n1.k) > 0 AND n0.k STARTS WITH 'a'", "n1.k ENDS WITH 'b' AND n0.i > 2 AND n1.k =~ 'x.*'",
    "n1.k STARTS WITH 'b' AND n0.k STARTS WITH p", "(n1)-[:R]->() AND n0.k > 0",
    "NOT (n0)<-[:S]-() AND n1.k STARTS WITH 'a'", "(n1)-[:S]->(:A {i: 3}) OR n1.k = 1",
    "n1.k >= 1 AND (n0)-[:S]-() AND n0.k + 1 > 1", "(n1)-[:R]->(:B) AND n0.k > 0",
    "NOT (n0)-[:S]->(:A:B) AND n1.k STARTS WITH 'a'", "(n1)<-[:R]-(:A)-[:S]->() OR n1.k = 1",
    "(n0)-[:R*1..2]->(:B)", "(n1)-[:R]->(n0) AND n0.k > 0", "(n1)-[:S]->({k: n0.k})",
    "NOT (n1)<-[:S]-(:A) AND n0.k > 0",
]
CHAINS = ["(n0{})-[r0{}]->(n1{})", "(n0{})<-[r0{}]-(n1{})", "(n0{})-[r0{}]-(n1{})-[:R]->(n2)"]
# Conditions of the two-step chain's last node.
LAST_NODE_CONDITIONS = ["n2.k STARTS WITH 'b'", "n1.k ENDS WITH 'a' AND n2.k STARTS WITH ''",
                        "n2.k STARTS WITH 'a' AND n0.k STARTS WITH 'a' AND n2.i > 5"]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_text_conditions_answer_as_the_plain_walk_does(cls):
    """Chains of one and two steps, their WHERE led by conditions without a batch program, into
    every projection, over graphs of texts and of mixed kinds large enough for many batches."""
    rng = random.Random(7678)
    texts = ["a", "ab", "b", "", "ba", "xb", None]
    for values, weights in [(texts, KINDS[1][1]), KINDS[0], (texts, WEIGHTS)]:
        graph = hub_graph(cls, rng, values, weights)
        for condition, chains in [(c, CHAINS) for c in TEXT_CONDITIONS] + [
                (c, CHAINS[2:]) for c in LAST_NODE_CONDITIONS]:
            for _ in range(3):
                chain = rng.choice(chains).format(rng.choice(LABELS), rng.choice(TYPES),
                                                  rng.choice(LABELS))
                match = f"WITH 'a' AS p MATCH {chain} WHERE {condition}"
                projection = random_projection(rng, ["n0", "n1"], ["r0"])
                assert_answers(graph, match, projection, plain_outcome(graph, match, projection))


def step_test(rng, x):
    """A test whether `x` can take one step to a node of some labels (or of any), negated now and
    then."""
    step = rng.choice(DIRECTIONS).format(rng.choice(["[]", "[:R]", "[:S]", "[:R|S]"]))
    test = f"({x}){step}({rng.choice(['', ':A', ':B', ':A:B', ':Nowhere'])})"
    return f"NOT {test}" if rng.random() < 0.3 else test


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_step_tests_answer_as_the_plain_walk_does(cls):
    """Tests of one step to a labelled node from a scanned node, answered for a batch of nodes at
    once, and from a node further on, answered for the nodes of a batch of rows at once: alone, two
    of them, and beside conditions that may fail."""
    rng = random.Random(7680)
    for values, weights in [KINDS[0], KINDS[1]]:
        graph = hub_graph(cls, rng, values, weights)
        for _ in range(30):
            first, second = step_test(rng, "n0"), step_test(rng, "n1")
            node = f"MATCH (n0{rng.choice(LABELS)}) WHERE {first}"
            assert_answers(graph, node, "RETURN count(*) AS c, sum(n0.i) AS s",
                           plain_outcome(graph, node, "RETURN count(*) AS c, sum(n0.i) AS s"))
            chain = rng.choice(CHAINS[:2]).format(rng.choice(LABELS), rng.choice(TYPES),
                                                  rng.choice(LABELS))
            where = rng.choice([second, f"{second} AND {first}", f"{second} AND n0.k + 1 > 1",
                                f"n1.k STARTS WITH 'a' AND {second}"])
            match = f"MATCH {chain} WHERE {where}"
            projection = random_projection(rng, ["n0", "n1"], ["r0"])
            assert_answers(graph, match, projection, plain_outcome(graph, match, projection))


# WHERE clauses whose start is looked up in a list or sought by its ids (values of several kinds,
# a null among them, ids of nodes deleted), alone or ahead of conditions on other elements that
# may fail, and behind a text condition.
SOUGHT_CONDITIONS = [
    "n0.k IN [1, 2.5, 'a']", "n0.k IN [1, null] AND n1.k >= 1", "n0.i IN [3, 5, 7, 40, 41]",
    "id(n0) IN [0, 1, 2, 3, 50] AND n1.k + 1 > 1", "n0.k IN [2, 'a', [1, 2]] AND r0.w > 0",
    "n0.k STARTS WITH 'a' AND n0.i IN [1, 2, 3, 4, 5, 6]",
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_sought_starts_answer_as_the_plain_walk_does(cls):
    rng = random.Random(7679)
    for values, weights in [KINDS[0], KINDS[1]]:
        graph = hub_graph(cls, rng, values, weights)
        for condition in SOUGHT_CONDITIONS:
            for _ in range(4):
                chain = rng.choice(CHAINS).format(rng.choice(LABELS[:3]), rng.choice(TYPES),
                                                  rng.choice(LABELS))
                match = f"MATCH {chain} WHERE {condition}"
                projection = random_projection(rng, ["n0", "n1"], ["r0"])
                assert_answers(graph, match, projection, plain_outcome(graph, match, projection))


# Groupings whose order shows: no ORDER BY, so their rows leave in the order of their groups'
# first rows. Counts alone, keyed by a property, by values computed from the ends and the
# relationship, by a node or by its labels; one key that fails for values of some kinds.
ORDERED_GROUPINGS = [
    "RETURN {a}.k AS key, count(*) AS c",
    "RETURN {a}.k AS key, count({b}.k) AS c, count(*) AS n",
    "RETURN {a}.i % 3 AS x, {b}.k AS y, count(DISTINCT {b}.i) AS c",
    "RETURN r0.w AS w, {a}.k AS key, count(*) AS c",
    "RETURN {a}.k + 1 AS key, count(*) AS c",
    "WITH {a}, count(*) AS d RETURN {a}.i AS i, d",
    "WITH {a}, count({b}.k) AS d WHERE d > 1 RETURN {a}.i AS i, d",
    "RETURN labels({a}) AS l, count(*) AS c",
    "RETURN {a}.k AS key, count(*) AS c SKIP 1 LIMIT 4",
]


def one_step_matches(cls, rng, graphs, per_graph, large):
    """`per_graph` random one-step MATCH clauses (every direction, labels on either end or none,
    a WHERE on either end or none, under one input row or several) over each of `graphs` graphs,
    every third of them large (hub_graph's nodes, relationships and hub degree `large`), with the
    two ends' names in random order: (graph, match, (a, b))."""
    for g in range(graphs):
        kinds = KINDS[g % len(KINDS)]
        if g % 3 == 2:
            nodes, relationships, hub_degree = large
            graph = hub_graph(cls, rng, *kinds, nodes=nodes, relationships=relationships,
                              hub_degree=hub_degree)
        else:
            graph = hub_graph(cls, rng, *kinds) if g % 3 else random_graph(cls, rng, *kinds)
        for _ in range(per_graph):
            step = rng.choice(DIRECTIONS).format(f"[r0{rng.choice(TYPES)}]")
            match = f"MATCH (n0{rng.choice(LABELS)}){step}(n1{rng.choice(LABELS)})"
            if rng.random() < 0.3:
                match += " WHERE " + rng.choice(NODE_CONDITIONS).format(x=rng.choice(["n0", "n1"]))
            if rng.random() < 0.2:
                match = "UNWIND [1, 2] AS u " + match
            yield graph, match, tuple(rng.sample(["n0", "n1"], 2))


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_groups_of_one_step_leave_in_the_order_of_the_plain_walk(cls):
    """One step, every direction, labels on either end or none, under one input row or several,
    into groupings that only count: the groups leave in the order of their first rows in the
    plain walk, over graphs of a few rows and of several batches of them."""
    rng = random.Random(7678)
    for graph, match, (a, b) in one_step_matches(cls, rng, 12, 15, (150, 2500, 100)):
        projection = rng.choice(ORDERED_GROUPINGS).format(a=a, b=b)
        assert_answers(graph, match, projection, plain_outcome(graph, match, projection))
    # Node ids spread thin: far more made than kept.
    graph = hub_graph(cls, rng, *KINDS[1], nodes=150, relationships=2500, hub_degree=100)
    graph.execute("UNWIND range(1, 3000) AS i CREATE (:Gone)")
    graph.execute("MATCH (n:Gone) DELETE n")
    for match in ["MATCH (n0:A)-[r0]->(n1)", "MATCH (n0)-[r0:R]-(n1:B)"]:
        for projection in ["RETURN n1.k AS key, count(*) AS c", "RETURN n0.k AS key, count(*) AS c"]:
            assert_answers(graph, match, projection, plain_outcome(graph, match, projection))
    # Many groups of a row or two each, keyed by each relationship's own weight.
    graph = dense_graph(cls, rng, 40, 3000)
    for match in ["MATCH (n0)-[r0:R]->(n1)", "MATCH (n0:A)-[r0]-(n1)"]:
        for projection in ["RETURN r0.w AS w, count(*) AS c", "RETURN n1.i AS i, count(*) AS c"]:
            assert_answers(graph, match, projection, plain_outcome(graph, match, projection))


# Groupings sorted by every grouping key, whose groups the scan makes in its own order: keys that
# compare equal though they are apart (0 and -0.0) tie, and leave in the order of the plain walk.
SORTED_GROUPINGS = [
    "RETURN {a}.k AS key, count(*) AS c ORDER BY key",
    "RETURN {a}.k AS key, count(*) AS c ORDER BY key DESC",
    "RETURN {b}.k AS y, {a}.i % 3 AS x, count(*) AS c ORDER BY c, x, y",
    "WITH {a}, count(*) AS d ORDER BY {a} RETURN {a}.i AS i, d",
    "RETURN {a}.k AS key, count({b}.k) AS c ORDER BY key, c",
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_sorted_groups_of_one_step_leave_as_in_the_plain_walk(cls):
    rng = random.Random(7680)
    for graph, match, (a, b) in one_step_matches(cls, rng, 9, 12, (150, 2500, 100)):
        projection = rng.choice(SORTED_GROUPINGS).format(a=a, b=b)
        assert_answers(graph, match, projection, plain_outcome(graph, match, projection))


# Label tests of the WHERE, on one element or two at once, one no node carries, negated; and
# conditions around them, some failing for values of some kinds.
WHERE_LABELS = [":A", ":B", ":A:B", ":C", ":Nowhere"]


def label_test(rng, x):
    """(a label test of `x` as written, the same test in a form no plan serves: `(x:L) = true`)."""
    labels = rng.choice(WHERE_LABELS)
    if rng.random() < 0.15:
        return f"NOT {x}{labels}", f"NOT ({x}{labels}) = true"
    return f"{x}{labels}", f"({x}{labels}) = true"


def label_where_query(rng, step_counts=(0, 1, 1, 2, 2, 3), apart=0.2):
    """(MATCH clauses, the same with its label tests in the plain form, RETURN clause): a chain
    of one of `step_counts` steps and, with probability `apart`, a node apart, labels in the
    pattern or not, whose WHERE tests labels among other conditions; at times an OPTIONAL MATCH,
    or one from a node bound by an earlier clause (which may be null)."""
    steps = rng.choice(step_counts)
    nodes = [f"n{i}" for i in range(steps + 1)]
    relationships = [f"r{i}" for i in range(steps)]
    labels = ["", "", "", ":A", ":B"]
    pattern = f"(n0{rng.choice(labels)})"
    for i in range(steps):
        step = rng.choice(DIRECTIONS).format(f"[{relationships[i]}{rng.choice(TYPES)}]")
        pattern += f"{step}({nodes[i + 1]}{rng.choice(labels)})"
    if rng.random() < apart:  # a part of its own, matched apart where nothing joins them
        nodes.append("m")
        pattern += f", (m{rng.choice(labels)})"
    tests = [label_test(rng, rng.choice(nodes)) for _ in range(rng.choice([1, 1, 2, 3]))]
    others = [rng.choice(NODE_CONDITIONS).format(x=rng.choice(nodes))
              for _ in range(rng.choice([0, 0, 1, 2]))]
    if relationships and rng.random() < 0.3:
        others.append(rng.choice(RELATIONSHIP_CONDITIONS).format(x=rng.choice(relationships)))
    conditions = [(c, c) for c in others] + tests
    rng.shuffle(conditions)
    joins = [rng.choice([" AND "] * 5 + [" OR "]) for _ in conditions[1:]]
    served, plain = (conditions[0][side] + "".join(j + c[side] for j, c in zip(joins, conditions[1:]))
                     for side in (0, 1))
    clause = rng.choice(["MATCH "] * 4 + ["OPTIONAL MATCH "])
    if rng.random() < 0.2:
        clause = "OPTIONAL MATCH (n0:B) WHERE n0.i % 3 = 0 " + clause
    projection = random_projection(rng, nodes, relationships, (
        "aggregate", "grouped", "top", "distinct", "counted", "counted", "in order", "in order",
        "groups in order"))
    return f"{clause}{pattern} WHERE {served}", f"{clause}{pattern} WHERE {plain}", projection


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_label_tests_of_the_where_answer_as_the_plain_walk_does(cls):
    """Label tests in the WHERE, as the node's labels where the walk allows, else as filters
    (computed a batch at a time from the labels' members where the rows are), against the same
    tests in a form no plan serves, over random graphs whose labels were given in an order other
    than the nodes' (added and removed after the nodes were made), with deleted nodes and nodes of
    several labels, and over graphs of many batches of rows."""
    rng = random.Random(7677)
    for g in range(36):
        # Graphs of many batches of rows too, whose tests are computed a batch at a time.
        large = g % 6 == 5
        kinds = KINDS[g % len(KINDS)]
        graph = hub_graph(cls, rng, *kinds) if large else random_graph(cls, rng, *kinds)
        for _ in range(15):
            change = rng.choice(["SET n:A", "SET n:C", "REMOVE n:A", "REMOVE n:B", "SET n:B:C"])
            graph.execute(f"MATCH (n) WHERE n.i % $m = $i {change}",
                          {"m": 7 if large else 25, "i": rng.randrange(7 if large else 25)})
        for _ in range(20):
            served, plain, projection = (label_where_query(rng, (1, 2), 0) if large
                                         else label_where_query(rng))
            assert_answers(graph, served, projection, outcome(graph, f"{plain} {projection}"))


# Relationship weights per graph whose sums show the order they were added in, down to the last
# bits: Floats of far apart magnitudes, those with Integers among them, and with a String, which
# fails a sum where the plain walk meets it.
def spread_float(rng):
    return rng.uniform(-1, 1) * 10.0 ** rng.randint(-6, 12)


ORDERED_WEIGHTS = [
    [spread_float(random.Random(i)) for i in range(300)],
    [spread_float(random.Random(i)) for i in range(200)] + list(range(-50, 50)),
    [spread_float(random.Random(i)) for i in range(300)] + ["x"],
]
# Aggregates of the relationship's property and of an end's, grouped by either end's property,
# by none, or by a value of the relationship.
ORDERED_FOLDS = [
    "RETURN {a}.k AS key, sum(r0.w) AS s, avg(r0.w) AS m",
    "RETURN {a}.k AS key, max(r0.w) AS hi, min(r0.w) AS lo, count(r0.w) AS c",
    "RETURN sum(r0.w) AS s, avg(r0.w) AS m, count(*) AS c",
    "RETURN {a}.i % 7 AS key, sum(r0.w) AS s, sum({b}.k) AS t",
    "RETURN r0.w > 0 AS key, avg({b}.k) AS m, sum(r0.w) AS s",
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_sums_over_relationships_add_in_the_order_of_the_plain_walk(cls):
    """Sums and averages of relationship properties and of an end's, grouped by either end or
    not at all, each way, labels and a filter on either end, over rows of several batches whose
    Float sums differ in their last bits between two orders of adding: each group adds its values
    in the plain walk's order, and a value that fails does so as there."""
    rng = random.Random(7679)
    for weights in ORDERED_WEIGHTS:
        values = weights[:40] + [None]
        graph = hub_graph(cls, rng, values, weights, nodes=150, relationships=2500, hub_degree=100)
        for _ in range(12):
            step = rng.choice(DIRECTIONS).format(f"[r0{rng.choice(['', ':R'])}]")
            match = f"MATCH (n0{rng.choice(LABELS)}){step}(n1{rng.choice(LABELS)})"
            if rng.random() < 0.4:
                match += " WHERE " + rng.choice(NODE_CONDITIONS).format(x=rng.choice(["n0", "n1"]))
            a, b = rng.sample(["n0", "n1"], 2)
            projection = rng.choice(ORDERED_FOLDS).format(a=a, b=b)
            assert_answers(graph, match, projection, plain_outcome(graph, match, projection))


# Groupings by nodes whose rows go on through a WITH ... WHERE into aggregates: ones that no order
# of the groups changes (counts, and the extremes and sums of counts), and ones whose order or
# first rows show (collect, avg, the extreme of another value than a count, rows listed, a second
# grouping listed); and groupings that list their nodes, cut to the top rows or filtered.
# `{skip}` stands where the plain run puts SKIP 0, which keeps every group.
NODE_GROUPINGS = [
    "WITH {a}, count(*) AS d{skip} WHERE d > 1 RETURN count(*) AS c",
    "WITH {a}, count(*) AS d{skip} RETURN max(d) AS hi, min(d) AS lo, sum(d) AS s, count(*) AS c",
    "WITH {a}, count({b}.k) AS d{skip} WHERE d >= 1 RETURN count(d) AS c, sum(DISTINCT d) AS s",
    "WITH {a}, {b}, count(*) AS d{skip} WHERE d > 1 RETURN count(*) AS c",
    "WITH {a}, count(*) AS d{skip} WITH d, count(*) AS n RETURN max(n) AS most, count(*) AS c",
    "WITH {a}, labels({a}) AS l, count(*) AS d{skip} WHERE d < 3 RETURN count(*) AS c",
    "WITH {a}, count(*) AS d{skip} WHERE d > 1 RETURN collect(d) AS ds",
    "WITH {a}, count(*) AS d{skip} RETURN avg(d) AS m, count(*) AS c",
    "WITH {a}, {b}.k AS k, count(*) AS d{skip} RETURN min(k) AS lo, max(k) AS hi",
    "WITH {a}, count(*) AS d{skip} WHERE d > 1 RETURN {a}.i AS i, d",
    "WITH {a}, count(*) AS d{skip} RETURN d, count(*) AS n",
    "WITH {a}, count(*) AS d{skip} WHERE {a}.k > 0 RETURN count(*) AS c",
    "WITH {a}, count(*) AS d{skip} WHERE d > 1 AND {a}.k + 1 > 1 RETURN count(*) AS c",
    "WITH {a}, count(*) AS d{skip} WHERE 10 / (d - 2) > 0 RETURN count(*) AS c",
    "WITH {a}, count(*) + {a}.k AS d{skip} RETURN count(*) AS c, max(d) AS hi",
    "RETURN {a} AS n, count(*) AS c ORDER BY c DESC{skip} LIMIT 3",
    "RETURN {a} AS n, {b}.i AS j, count(*) AS c ORDER BY c DESC, j{skip} LIMIT 4",
    "WITH {a}, count(*) AS d{skip} WHERE {a}.i % 2 = 0 RETURN {a} AS n, d",
    "RETURN DISTINCT {a} AS n{skip}",
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_groupings_by_node_answer_as_the_plain_walk_does(cls):
    """One step, every direction, labels on either end or none, a WHERE on either end or none,
    under one input row or several, grouped by an end node (or both) and passed on through a WITH
    into aggregates, some of which no order of the groups changes and some it does, over graphs of
    a few rows and of many small groups: the same rows and errors as the plain run."""
    rng = random.Random(7679)
    for graph, match, (a, b) in one_step_matches(cls, rng, 18, 20, (1500, 4000, 60)):
        grouping = rng.choice(NODE_GROUPINGS)
        rows = outcome(graph, f"{match} WITH *, [n0, n1] AS whole "
                              + grouping.format(a=a, b=b, skip=" SKIP 0"))
        assert_answers(graph, match, grouping.format(a=a, b=b, skip=""), rows)
