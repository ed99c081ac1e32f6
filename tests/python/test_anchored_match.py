"""Parts matched from an anchor answer exactly what the forward walk answers: the same rows, in the
same order, and the same errors, on every store class, through random changes of every kind.

A pattern part whose start node is walked while a later node of it is anchored (found by id, by
the property lookup, or bound by an earlier clause or part) is matched from that node. Each random
query below anchors a chain at a random position; its twin writes the anchor in a form no shortcut
serves (`id(m) + 0`, a property value computed through rand(), a fresh variable compared by id), so
the twin walks forward from the start. The chains take every direction and type filter, one to
three steps, labels, property entries, extra conjuncts (some of which can fail, which must keep the
walk), OPTIONAL MATCH, earlier parts, paths, pattern predicates and comprehensions, and EXISTS
subqueries. Two graphs are kept in step through the same random history (tests/python/
test_id_seek.py's changes: deletions, undone calls, self-loops, parallel relationships), with hubs
added, and a MERGE is compared too."""

import random
import re

import pytest

from kestrin import _kestrin
from test_id_seek import CLASSES, change, ids_of, outcome, probe

DIRECTIONS = ["-[{}]->", "<-[{}]-", "-[{}]-"]
TYPES = ["", ":R", ":S", ":R|S", ":T"]
LABELS = ["", "", ":A", ":B", ":A:B"]
K_VALUES = [1, 2, 3, "t", None, 1.0]
# Extra conjuncts: the last ones can fail (a text minus one), which keeps the forward walk.
EXTRAS = ["", "", " AND n0.k IS NULL", " AND n0.k <> 2", " AND id(n0) >= 0", " AND n0.k - 1 > 0"]
COMPUTED = "CASE WHEN rand() < 2 THEN {} END"


def anchored_query(rng):
    """(the anchored query, its walked twin)."""
    length = rng.randrange(1, 4)
    at = rng.randrange(1, length + 1)
    kind = rng.choice(["id", "id in", "entry", "where", "where in", "clause", "rows", "part"])
    labels = [rng.choice(LABELS) for _ in range(length + 1)]
    if kind in ("entry", "where", "where in"):
        labels[at] = rng.choice([":A", ":B", ":A:B"])
    entries = [rng.choice(["", "", "", " {k: 1}"]) for _ in range(length + 1)]
    entries[0] = rng.choice(["", "", "", " {k: 1}", " {k: 1 - $p}"])  # the last can fail
    names = [f"n{i}" for i in range(length + 1)]
    twin_names = list(names)
    prefix = twin_prefix = ""
    where, twin_where = [], []
    if kind == "id":
        where.append(f"id(n{at}) = $v")
        twin_where.append(f"id(n{at}) + 0 = $v")
    elif kind == "id in":
        where.append(f"id(n{at}) IN $l")
        twin_where.append(f"id(n{at}) + 0 IN $l")
    elif kind == "where":
        where.append(f"n{at}.k = $p")
        twin_where.append(f"n{at}.k = {COMPUTED.format('$p')}")
    elif kind == "where in":
        where.append(f"n{at}.k IN $kl")
        twin_where.append(f"n{at}.k IN {COMPUTED.format('$kl')}")
    elif kind in ("clause", "rows", "part"):
        names[at], twin_names[at] = "m", "x"
        # False, not null, for a null m (an OPTIONAL MATCH's), as a bound null matches nothing.
        twin_where.append("coalesce(id(x) + 0 = id(m), false)")
        optional = rng.choice(["", "OPTIONAL "])
        if kind == "clause":
            prefix = f"{optional}MATCH (m{rng.choice(LABELS)}) WHERE id(m) + 0 = $v "
        elif kind == "rows":
            prefix = f"UNWIND $l AS v {optional}MATCH (m) WHERE id(m) + 0 = v "
        else:
            prefix = "MATCH (m:A {k: $p}), "
    twin_prefix = prefix
    first = f"{'p = ' if rng.random() < 0.2 else ''}"

    def chain(nodes, entry_at):
        text = f"({nodes[0]}{labels[0]}{entries[0]})"
        for i in range(1, length + 1):
            relationship = f"r{i}{rng_types[i]}"
            node_entry = entry_at if i == at and entry_at is not None else entries[i]
            bare = i == at and kind in ("clause", "rows", "part")  # bound before, or its twin
            node = f"({nodes[i]})" if bare else f"({nodes[i]}{labels[i]}{node_entry})"
            text += rng_directions[i].format(relationship) + node
        return text

    rng_types = [None] + [rng.choice(TYPES) for _ in range(length)]
    rng_directions = [None] + [rng.choice(DIRECTIONS) for _ in range(length)]
    entry = twin_entry = None
    if kind == "entry":
        entry, twin_entry = " {k: $p}", f" {{k: {COMPUTED.format('$p')}}}"
    pattern, twin_pattern = chain(names, entry), chain(twin_names, twin_entry)
    # The twin's comparison of a fresh variable comes first: AND stops at its false, so the
    # conjuncts after it run only where the anchored query reaches them.
    extra = rng.choice(EXTRAS)
    where_text = (" AND ".join(where) if where else "true") + extra
    twin_where_text = (" AND ".join(twin_where) if twin_where else "true") + extra
    # A bound anchor keeps its value on an OPTIONAL MATCH's row of nulls: read in both.
    columns = [f"id({name}) AS c{i}" for i, name in enumerate(names)]
    shape = rng.randrange(6)
    if shape == 0:
        ret = twin_ret = "count(*) AS c"
    elif shape == 1:
        ret = twin_ret = "n0.k + 1 AS e, id(r1) AS r"  # fails on a text
    elif shape == 2 and first:
        ret = twin_ret = "[n IN nodes(p) | id(n)] AS nodes, [r IN relationships(p) | id(r)] AS rs"
    else:
        rels = [f"id(r{i}) AS s{i}" for i in range(1, length + 1)]
        ret = twin_ret = ", ".join(columns + rels)
    optional = "OPTIONAL " if kind not in ("part",) and rng.random() < 0.2 else ""
    query = (f"{prefix}{'' if kind == 'part' else optional + 'MATCH '}{first}{pattern} "
             f"WHERE {where_text} RETURN {ret}")
    twin = (f"{twin_prefix}{'' if kind == 'part' else optional + 'MATCH '}{first}{twin_pattern} "
            f"WHERE {twin_where_text} RETURN {twin_ret}")
    return query, twin


# Patterns inside expressions anchored at a node bound outside them, and their twins: conditions
# of a WHERE, then values.
CONDITIONS = [
    ("()-[:R]->(m)", "size([(y)-[:R]->(x) WHERE id(x) + 0 = id(m) | 1]) > 0"),
    ("NOT (:A)-[:R|S]-(z)<-[:S]-(m)",
     "NOT size([(:A)-[:R|S]-(z)<-[:S]-(x) WHERE id(x) + 0 = id(m) | 1]) > 0"),
    ("EXISTS { MATCH (y)-[:R]->(m) WHERE y.k = 1 }",
     "EXISTS { MATCH (y)-[:R]->(x) WHERE id(x) + 0 = id(m) AND y.k = 1 }"),
    ("EXISTS { MATCH (y)-->(z)-->(m) WHERE z.k = 2 }",
     "EXISTS { MATCH (y)-->(z)-->(x) WHERE id(x) + 0 = id(m) AND z.k = 2 }"),
]
VALUES = [
    ("[(y)<-[r]-(m) | [id(y), id(r)]]", "[(y)<-[r]-(x) WHERE id(x) + 0 = id(m) | [id(y), id(r)]]"),
    ("[(y:B)-[r:R|S]-(z)-->(m) | [id(y), id(r), id(z)]]",
     "[(y:B)-[r:R|S]-(z)-->(x) WHERE id(x) + 0 = id(m) | [id(y), id(r), id(z)]]"),
]


def expression_query(rng):
    if rng.random() < 0.5:
        query = "MATCH (m) WHERE id(m) + 0 IN $l AND {} RETURN id(m) AS m"
        anchored, twin = rng.choice(CONDITIONS)
    else:
        query = "MATCH (m) WHERE id(m) + 0 IN $l RETURN id(m) AS m, {} AS e"
        anchored, twin = rng.choice(VALUES)
    return query.format(anchored), query.format(twin)


# A MERGE anchored at a node bound before it; its twin's relationship property is computed, which
# keeps the walk (the property expression could fail, as far as the planning step knows).
MERGE = ("MATCH (m:A) WHERE m.k = $p MERGE (n:B)-[:R {w: 1}]->(m) RETURN id(n) AS n, id(m) AS m",
         "MATCH (m:A) WHERE m.k = $p MERGE (n:B)-[:R {w: CASE WHEN rand() < 2 THEN 1 END}]->(m) "
         "RETURN id(n) AS n, id(m) AS m")


def add_hub(graphs, rng):
    """A node with relationships to and from many others, parallel ones among them."""
    ids = [row["n"] for row in graphs[0].execute("MATCH (n) RETURN id(n) AS n")]
    if not ids:
        return
    hub = rng.choice(ids)
    others = [rng.choice(ids) for _ in range(12)]
    query = ("MATCH (h) WHERE id(h) + 0 = $h UNWIND $others AS o MATCH (b) WHERE id(b) + 0 = o "
             "CREATE (h)-[:R {w: o % 3}]->(b), (b)-[:S]->(h)")
    for graph in graphs:
        graph.execute(query, {"h": hub, "others": others})


def check(graphs, rng, count):
    ids = ids_of(graphs[0])
    for _ in range(count):
        query, twin = expression_query(rng) if rng.random() < 0.15 else anchored_query(rng)
        params = {"v": probe(rng, ids), "l": [probe(rng, ids) for _ in range(3)],
                  "p": rng.choice(K_VALUES), "kl": [rng.choice(K_VALUES) for _ in range(2)]}
        anchored = outcome(graphs[0], query, params)
        walked = outcome(graphs[1], twin, params)
        assert "Parse error" not in repr(anchored), query
        assert repr(anchored) == repr(walked), (query, twin, params)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_anchored_parts_answer_as_the_forward_walk_through_random_changes(cls):
    rng = random.Random(66)
    for _ in range(25):
        graphs = [cls(), cls()]
        for _ in range(rng.randrange(6, 14)):
            change(graphs, rng)
        add_hub(graphs, rng)
        for _ in range(12):
            change(graphs, rng)
            if rng.random() < 0.1:
                add_hub(graphs, rng)
            check(graphs, rng, 8)
        params = {"p": rng.choice(K_VALUES)}
        assert outcome(graphs[0], MERGE[0], params) == outcome(graphs[1], MERGE[1], params)
        assert ids_of(graphs[0]) == ids_of(graphs[1])


# Parts whose start is walked or looked up while a later node carries a rarer label, or is looked
# up, or whose start is a hub: started from the far node's nodes where they cost less, in the
# forward walk's order. The twin matches the far nodes without their labels, tests those after a
# `WITH * SKIP 0`, which no start choice reads, and computes their entries' values, which no
# lookup serves.
SIZED_LABELS = ["", ":Big", ":Small", ":Mid", ":Small:Big", ":Big:Small"]


def sized_graph(cls, rng):
    """Nodes mostly :Big, some :Mid, a few :Small (some of these also :Big), with one or two hubs
    (also :Hub);
    relationships of types R and S, self-loops and parallel ones; then labels removed and nodes
    deleted, so that the walks no longer follow creation order."""
    graph = cls()
    ids = []
    for i in range(rng.randint(0, 70)):
        roll = rng.random()
        labels = ["Big"] if roll < 0.75 else ["Mid"] if roll < 0.9 else []
        if rng.random() < 0.06:
            labels.append("Small")
        properties = {"i": i, "k": rng.choice(K_VALUES)} if rng.random() < 0.9 else {"i": i}
        ids.append(graph.create_node(labels, properties))
    if ids:
        for _ in range(rng.randint(20, 110)):
            start = rng.choice(ids)
            end = start if rng.random() < 0.05 else rng.choice(ids)
            graph.create_relationship(start, end, rng.choice(["R", "R", "S"]),
                                      {"w": rng.randrange(3)})
        for hub in rng.sample(ids, min(len(ids), rng.randint(1, 2))):
            graph.execute("MATCH (h) WHERE id(h) = $h SET h:Hub", {"h": hub})
            for other in rng.sample(ids, min(len(ids), 25)):
                ends = (hub, other) if rng.random() < 0.6 else (other, hub)
                graph.create_relationship(*ends, rng.choice(["R", "S"]), {"w": 1})
    for _ in range(rng.randint(0, 5)):
        label = rng.choice(["Big", "Small"])
        graph.execute(f"MATCH (n) WHERE n.i = $i REMOVE n:{label}", {"i": rng.randrange(70)})
    for _ in range(rng.randint(0, 3)):
        graph.execute("MATCH (n) WHERE n.i = $i DETACH DELETE n", {"i": rng.randrange(70)})
    return graph


def sized_query(rng):
    """(a chain whose far nodes may carry a rarer label than its start, its walked twin)."""
    length = rng.randrange(1, 4)
    labels = [rng.choice(["", ":Big", ":Big", ":Mid", ":Hub"])] + [rng.choice(SIZED_LABELS)
                                                          for _ in range(length)]
    # Only the start's entry can fail: the twin checks the far nodes' entries before their labels.
    entries = [rng.choice(["", "", "", " {k: 1}", " {k: 1 - $p}"])] + [
        rng.choice(["", "", " {k: 1}"]) for _ in range(length)]
    steps = [(rng.choice(DIRECTIONS), rng.choice(TYPES)) for _ in range(length)]
    if rng.random() < 0.15:  # a step of variable length: walked as before
        at = rng.randrange(length)
        steps[at] = (steps[at][0], steps[at][1] + "*1..2")
    pattern = twin_pattern = f"(n0{labels[0]}{entries[0]})"
    for i in range(1, length + 1):
        direction, types = steps[i - 1]
        relationship = direction.format(f"r{i}{types}")
        pattern += f"{relationship}(n{i}{labels[i]}{entries[i]})"
        twin_entry = f" {{k: {COMPUTED.format(1)}}}" if entries[i] else ""
        twin_pattern += f"{relationship}(n{i}{twin_entry})"
    label_tests = [f"n{i}{labels[i]}" for i in range(1, length + 1) if labels[i]]
    extra = rng.choice(["", "", "n0.k IS NULL", "n0.k = 1", "n1.k <> 2", "n0.k - 1 > 0",
                        f"n{length}.k - 1 > 0"])
    where = f" WHERE {extra}" if extra else ""
    twin_where = " AND ".join(label_tests + ([extra] if extra else [])) or "true"
    relationship_ids = [f"r{i}" if "*" not in steps[i - 1][1] else f"size(r{i})"
                        for i in range(1, length + 1)]
    columns = ", ".join([f"id(n{i}) AS c{i}" for i in range(length + 1)] +
                        [f"{r} AS s{i}" for i, r in enumerate(relationship_ids)])
    endings = [
        f"RETURN {columns}",
        f"RETURN {columns}",
        "RETURN count(*) AS c",
        f"RETURN {columns} LIMIT 3",
        f"RETURN id(n{length}) AS e, count(*) AS c",
        f"RETURN id(n0) AS a, id(n{length}) AS e ORDER BY e DESC, a LIMIT 4",
        "RETURN collect(id(n0)) AS c",
        "RETURN n0.k + 1 AS e",  # fails on a text
    ]
    ending = rng.choice(endings)
    prefix = rng.choice(["", "", "UNWIND [1, 2] AS u "])
    query = f"{prefix}MATCH {pattern}{where} {ending}"
    twin = f"{prefix}MATCH {twin_pattern} WITH * SKIP 0 WHERE {twin_where} {ending}"
    return query, twin


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_parts_started_at_a_rarer_far_label_answer_as_the_forward_walk(cls):
    rng = random.Random(77)
    for _ in range(40):
        graph = sized_graph(cls, rng)
        for _ in range(25):
            query, twin = sized_query(rng)
            params = {"p": rng.choice(K_VALUES)}
            expected = repr(outcome(graph, twin, params))
            assert "Parse error" not in expected, twin
            # Twice: the second run may read what the first made the store keep.
            for _ in range(2):
                assert repr(outcome(graph, query, params)) == expected, (query, twin, params)


# Chains whose start is walked, or looked up, while a far node carries a rare label, their rows
# counted, grouped, folded, collected, ordered under a LIMIT or returned: the steps before that
# node follow only the relationships that lead to one of its nodes (a chain in batches too, and a
# single step the store could scan instead), yet the rows, their order, the order of the groups'
# first rows and of what is collected stay the forward walk's. The rare label stands last, in the
# middle (steps after it walk on), on several nodes, or on the start too; the twin tests the far
# labels after a `WITH * SKIP 0`.
def rare_far_graph(cls, rng, nodes, degree):
    """`nodes` nodes, mostly :Big, a few :Small (some of them :Big too), `degree` relationships of
    types R and S per node on average, self-loops and parallel ones, a hub; then labels removed
    and nodes and relationships deleted, so that the walks no longer follow creation order."""
    graph = cls()
    ids = [graph.create_node(["Big", "Small"] if rng.random() < 0.05 else
                             ["Big"] if rng.random() < 0.85 else ["Small"] if rng.random() < 0.3
                             else [], {"i": i, "k": rng.choice(K_VALUES)}) for i in range(nodes)]
    pairs = []
    for _ in range(degree * nodes):
        start = rng.choice(ids)
        end = start if rng.random() < 0.05 else rng.choice(ids)
        pairs += [(start, end)] * (2 if rng.random() < 0.1 else 1)
    hub = rng.choice(ids)
    pairs += [(hub, rng.choice(ids)) if rng.random() < 0.5 else (rng.choice(ids), hub)
              for _ in range(nodes // 4)]
    for w, (start, end) in enumerate(pairs):
        graph.create_relationship(start, end, rng.choice(["R", "R", "S"]), {"w": w})
    graph.execute("MATCH (n) WHERE n.i % 37 = $i REMOVE n:Small", {"i": rng.randrange(37)})
    graph.execute("MATCH (n) WHERE n.i % 29 = $i DETACH DELETE n", {"i": rng.randrange(29)})
    graph.execute("MATCH ()-[r]->() WHERE r.w % 23 = $w DELETE r", {"w": rng.randrange(23)})
    return graph


def fan_graph(cls):
    """1,500 :Big nodes and 10 :Small ones: 300 of the :Big nodes lead to three each of 50 others,
    each of which leads six times to :Small nodes (parallel relationships among them), and so does
    a :Big hub to each of the 50, twice; the others lead to none. So the anchor leaves out most
    starts, and the rows towards it fill batches while a near node's relationships are taken."""
    graph = cls()
    ids = [graph.create_node(["Big"], {"i": i, "k": i % 3}) for i in range(1500)]
    small = [graph.create_node(["Small"], {"i": 2000 + i, "k": i % 2}) for i in range(10)]
    fan = ids[1:51]
    pairs = [(node, small[(i + j) % 4]) for i, node in enumerate(fan) for j in range(6)]
    pairs += [(ids[51 + i], fan[(i * 7 + j) % 50]) for i in range(300) for j in range(3)]
    pairs += [(ids[0], node) for node in fan + fan[::-1]]
    pairs += [(ids[i], ids[351 + (i * 7) % 1149]) for i in range(351, 1500)]
    for w, (start, end) in enumerate(pairs):
        graph.create_relationship(start, end, "R", {"w": w})
        if w % 3 == 0:
            graph.create_relationship(end, start, "S", {"w": -w})
    return graph


# Chains through the fan graph's hub, and their twins.
FAN_CHAINS = [
    "(n0:Big)-[r1:R]->(n1)-[r2:R]->(n2:Small)",
    "(n0:Big)-[r1:R]->(n1:Big)-[r2]-(n2:Small)",
    "(n0:Big)-[r1:R]->(n1)-[r2:R]->(n2:Small)-[r3:S]->(n3)",
    "(n0)-[r1:R]->(n1:Big)-[r2:R|S]->(n2:Small), (n0)-[c]->(n1)",
]
FAN_ENDINGS = [
    "RETURN n0.i AS a, collect(n1.i) AS b",
    "RETURN n1.k AS key, count(*) AS c",
    "RETURN n0.i AS a, sum(n2.i) AS s, count(*) AS c",
]


def rare_far_query(rng):
    """(a chain with a rare far label, its walked twin)."""
    length = rng.randrange(1, 4)
    labels = [rng.choice(["", ":Big", ":Big"])] + [rng.choice(["", "", ":Big"])
                                                   for _ in range(length)]
    for at in rng.sample(range(1, length + 1), rng.choice([1, 1, 2]) if length > 1 else 1):
        labels[at] = rng.choice([":Small", ":Small", ":Big:Small", ":Small:Big"])
    if rng.random() < 0.1:
        labels[0] = ":Small"
    pattern = twin_pattern = f"(n0{labels[0]})"
    for i in range(1, length + 1):
        step = rng.choice(DIRECTIONS).format(f"r{i}{rng.choice(['', ':R', ':R', ':S', ':R|S'])}")
        pattern += f"{step}(n{i}{labels[i]})"
        twin_pattern += f"{step}(n{i})"
    if rng.random() < 0.2:  # a second part closing the chain
        ends = rng.sample(range(length + 1), 2) if rng.random() < 0.8 else [0, 0]
        closing = rng.choice(DIRECTIONS).format(f"c{rng.choice(['', ':R'])}")
        pattern += f", (n{ends[0]}){closing}(n{ends[1]})"
        twin_pattern += f", (n{ends[0]}){closing}(n{ends[1]})"
    tests = [f"n{i}{labels[i]}" for i in range(1, length + 1) if labels[i]]
    start = rng.choice(["", "", "n0.k = 1", "n0.i >= 20", "n0.i % 3 = 0", "n0.k IS NULL"])
    where = f" WHERE {start}" if start else ""
    twin_where = " AND ".join(tests + ([start] if start else []))
    last = f"n{length}"
    ending = rng.choice([
        "RETURN count(*) AS c",
        f"RETURN n0.i AS a, sum({last}.i) AS s",
        f"RETURN {last}.k AS key, count(*) AS c",
        "RETURN n0.k AS key, count(*) AS c",
        f"RETURN collect(n0.i) AS a, collect({last}.i) AS b",
        "RETURN n1.i AS i, min(n0.i) AS m ORDER BY m DESC, i LIMIT 4",
        f"RETURN n0.i AS a, {last}.i AS b ORDER BY b DESC, a LIMIT 3",
        f"RETURN n0.i AS a, id(r1) AS r, {last}.i AS b",
        "WITH n0, count(*) AS d RETURN n0.i AS i, d",
    ])
    prefix = rng.choice(["", "", "UNWIND [1, 2] AS u "])
    return (f"{prefix}MATCH {pattern}{where} {ending}",
            f"{prefix}MATCH {twin_pattern} WITH * SKIP 0 WHERE {twin_where} {ending}")


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_chains_toward_a_rare_far_label_answer_as_the_forward_walk(cls):
    rng = random.Random(771)
    for nodes, degree in [(40, 3), (120, 3), (400, 3), (1200, 3), (100, 8)]:
        graph = rare_far_graph(cls, rng, nodes, degree)
        for _ in range(30):
            query, twin = rare_far_query(rng)
            expected = repr(outcome(graph, twin, {}))
            assert "Parse error" not in expected, twin
            # Twice: the second run may read what the first made the store keep.
            for _ in range(2):
                assert repr(outcome(graph, query, {})) == expected, (query, twin)
    graph = fan_graph(cls)
    for chain in FAN_CHAINS:
        twin = re.sub(r"(n[1-3]):\w+", r"\1", chain)
        tests = " AND ".join(re.findall(r"n[1-3]:\w+", chain))
        for ending in FAN_ENDINGS:
            expected = outcome(graph, f"MATCH {twin} WITH * SKIP 0 WHERE {tests} {ending}", {})
            assert outcome(graph, f"MATCH {chain} {ending}", {}) == expected, (chain, ending)


def hub_graph(cls, rng):
    """A :P hub (k 0) with 24 KNOWS out, each of those with 4 more, and so on three deep (parallel
    relationships and loops among them); the leaf (k 1) has one KNOWS in, from a node the hub
    knows, and ids 2-9 a few."""
    graph = cls()
    graph.execute("UNWIND range(0, 199) AS k CREATE (:P {k: k})")
    edges = [[0, rng.randrange(10, 200)] for _ in range(24)]
    edges += [[rng.randrange(10, 200), rng.randrange(2, 200)] for _ in range(700)]
    edges += [[edges[0][1], 1]]
    graph.execute("UNWIND $edges AS e MATCH (a:P {k: e[0]}), (b:P {k: e[1]}) "
                  "CREATE (a)-[:KNOWS {w: e[0] * 1000 + e[1]}]->(b)", {"edges": edges})
    return graph


HUB_FORMS = [
    "MATCH p = (a:P {k: $s})-[:KNOWS*1..3]->(b:P {k: $e}) RETURN [r IN relationships(p) | r.w] AS w",
    "MATCH p = (a:P)-[:KNOWS*1..3]->(b:P) WHERE a.k = $s AND b.k = $e "
    "RETURN [r IN relationships(p) | r.w] AS w",
    "MATCH p = (b:P {k: $e})<-[:KNOWS*1..3]-(a:P {k: $s}) RETURN [r IN relationships(p) | r.w] AS w",
    "MATCH p = (a:P {k: $s})-[:KNOWS*2..3]-(b:P {k: $e}) RETURN [r IN relationships(p) | r.w] AS w",
    "MATCH (a:P {k: $s})-[:KNOWS]->(m)-[:KNOWS*1..2]->(b:P {k: $e}) RETURN m.k AS m, b.k AS b",
    "MATCH (a:P)-[:KNOWS*1..3]->(b:P {k: $e}) WHERE a.k IN $list RETURN a.k AS a, b.k AS b",
]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_looked_up_ends_of_a_path_answer_as_the_plain_walk(cls):
    """A start looked up by property, of few nodes, is searched towards its looked-up far node
    where walking back from that node costs less than the walks from the start: from a hub to a
    leaf, not from a leaf to a hub. Either way the rows, and their order, are the plain walk's."""
    rng = random.Random(5)
    graph = hub_graph(cls, rng)
    for start, end in [(0, 1), (1, 0), (0, 57), (57, 0), (0, 0)]:
        parameters = {"s": start, "e": end, "list": [start, 3, 4]}
        for query in HUB_FORMS:
            planned = outcome(graph, query, parameters)
            previous = _kestrin._set_plain_walk(True)
            try:
                plain = outcome(graph, query, parameters)
            finally:
                _kestrin._set_plain_walk(previous)
            assert planned == plain, (query, parameters)
    assert outcome(graph, HUB_FORMS[0], {"s": 0, "e": 1}) != []
