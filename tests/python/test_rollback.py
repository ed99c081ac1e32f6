"""A failed call leaves no trace: once its changes are undone, every order the store shows is the
one it showed before, and the store goes on exactly as a twin that never saw the call.

Orders compared: the node scan, each label's walk and equality lookup, a node's labels and property
keys, the relationship scan, each node's outgoing and incoming relationships, a relationship's
property keys. Entities are named by an `i` property, not by id: a rolled-back creation uses up
its id in one twin only."""

import random

import pytest

from capabilities import QUERY_WRITES
from test_queries import STORE_CLASSES

pytestmark = pytest.mark.skipif(not QUERY_WRITES, reason="the build runs no updating queries")

LABELS = ["P", "Q", "S"]

ORDERS = [f"MATCH (n:{label}) RETURN n.i AS i" for label in LABELS] + [
    "MATCH (n) RETURN n.i AS i, labels(n) AS labels, keys(n) AS keys",
    "MATCH (n) RETURN n.i AS i, [(n)-[r]->() | r.i] AS out, [(n)<-[r]-() | r.i] AS in",
    "MATCH ()-[r]->() RETURN r.i AS i, keys(r) AS keys",
    "MATCH (n:P {k: 1}) RETURN n.i AS i",
]

# A statement that fails once the statements before it in the call have run.
FAILS = "MATCH (n) WITH count(*) AS c RETURN c - 'x' AS fails"


def orders(graph):
    return [graph.execute(query) for query in ORDERS] + [graph.node_count(), graph.edge_count()]


def fail(graph, statements):
    with pytest.raises(RuntimeError, match="Cannot subtract STRING from INTEGER"):
        graph.execute("; ".join(statements + [FAILS]))


def fixture(store_class):
    """Nodes 0-5 on P and Q in both label orders (5 on Q only, 3 without relationships), with
    properties i and k; relationships 0-6 (a self-loop among them) with properties i and w."""
    graph = store_class()
    ids = []
    for i in range(6):
        labels = ["Q"] if i == 5 else ["P", "Q"] if i % 2 else ["Q", "P"]
        ids.append(graph.create_node(labels, {"i": i, "k": i % 2}))
    ends = [(0, 1), (1, 2), (2, 0), (1, 4), (4, 4), (0, 1), (5, 2)]
    for r, (start, end) in enumerate(ends):
        graph.create_relationship(ids[start], ids[end], "R", {"i": r, "w": 1})
    return graph


TABLE = [
    ["MATCH (n:P) WHERE n.i = 1 REMOVE n:P WITH count(*) AS c RETURN c - 'x'"],
    ["MATCH (n:P) WHERE n.i = 1 REMOVE n:P"],
    ["MATCH (n:P) WHERE n.i < 3 REMOVE n:P"],
    ["MATCH (n:Q) WHERE n.i = 0 REMOVE n:Q"],
    ["MATCH (n) WHERE n.i = 1 REMOVE n:P SET n:P"],
    ["MATCH (n) WHERE n.i = 5 SET n:P", "MATCH (n) WHERE n.i = 0 REMOVE n:P"],
    ["MATCH (n) WHERE n.i IN [2, 4] SET n:S REMOVE n:Q"],
    ["MATCH (n) WHERE n.i = 3 DELETE n"],
    ["MATCH (n) WHERE n.i = 1 DETACH DELETE n"],
    ["MATCH (n) WHERE n.i IN [0, 3] DETACH DELETE n", "MATCH (n) WHERE n.i = 5 DETACH DELETE n"],
    ["CREATE (:P:Q {i: 9, k: 1})", "MATCH (n) WHERE n.i = 1 REMOVE n:P"],
    ["MATCH (n) WHERE n.i = 2 DETACH DELETE n", "CREATE (:Q:P {i: 9})-[:R {i: 9}]->(:P {i: 10})"],
    ["MERGE (n:P {k: 1, i: 9}) SET n:Q", "MATCH (n:P {k: 1}) WHERE n.i = 1 DETACH DELETE n"],
    ["MERGE (n:P {k: 1}) REMOVE n:P"],
    ["MATCH ()-[r]->() WHERE r.i IN [0, 3] DELETE r", "MATCH (n) WHERE n.i = 0 SET n:S"],
    ["MATCH (a)-[r]->(b) WHERE r.i = 1 DELETE r CREATE (b)-[:R {i: 9}]->(a)"],
    ["MATCH (n) WHERE n.i = 1 REMOVE n.i SET n.i = 1, n:S", "MATCH (n) SET n = {i: n.i}"],
    ["MATCH ()-[r]->() WHERE r.i = 2 REMOVE r.i SET r.i = 2", "MATCH (n:P) SET n.k = 1"],
]

# Calls that succeed, run on a graph and its twin after the rolled-back call.
FOLLOW_UPS = [
    "CREATE (:P:Q {i: 20, k: 1})-[:R {i: 20}]->(:S:P {i: 21})",
    "MATCH (n:P) WHERE n.i = 0 REMOVE n:P",
    "MATCH (n) WHERE n.i = 4 DETACH DELETE n",
    "CREATE (:Q {i: 22})",
    "MATCH (n:Q) WHERE n.i = 22 SET n:P",
]


@pytest.mark.parametrize("store_class", STORE_CLASSES, ids=lambda c: c.__name__)
@pytest.mark.parametrize("statements", TABLE, ids=lambda s: "; ".join(s))
def test_a_failed_call_keeps_every_order(store_class, statements):
    graph, twin = fixture(store_class), fixture(store_class)
    before = orders(twin)
    fail(graph, statements)
    assert orders(graph) == before
    for query in FOLLOW_UPS:
        graph.execute(query)
        twin.execute(query)
        assert orders(graph) == orders(twin), query


# Calls that create nodes and relationships, some in a slot the call itself freed.
CREATIONS = [
    ["CREATE (:X)"],
    ["CREATE (a:X)-[:R]->(:X)-[:R]->(a)", "MATCH (a {i: 1}), (b:X) CREATE (a)-[:R]->(b)"],
    ["MATCH (n {i: 2}) DETACH DELETE n CREATE (:X)-[:R]->(:X)"],
    ["MATCH ()-[r]->() DELETE r", "MATCH (a), (b) CREATE (a)-[:R]->(b)"],
]


@pytest.mark.parametrize("store_class", STORE_CLASSES, ids=lambda c: c.__name__)
@pytest.mark.parametrize("statements", CREATIONS, ids=lambda s: "; ".join(s))
@pytest.mark.parametrize("freed", [False, True], ids=["new slots", "a freed slot"])
def test_a_rolled_back_creation_leaves_the_algorithm_answers(store_class, statements, freed):
    """The centralities' normalisation counts node slots, freed ones included: a rolled-back
    creation gives its slot back, a new one or one freed before the call."""
    graph, twin = store_class(), store_class()
    for target in (graph, twin):
        target.execute("CREATE (:P {i: 0})-[:R]->(:P {i: 1})-[:R]->(:P {i: 2})-[:R]->(:P {i: 3})")
        if freed:
            target.execute("MATCH (n {i: 3}) DETACH DELETE n")
    fail(graph, statements)
    assert graph.betweenness_centrality() == twin.betweenness_centrality()
    assert graph.closeness_centrality() == twin.closeness_centrality()


class RandomCalls:
    """Random updates naming nodes and relationships by `i`, each kind counting from 0; some names
    match nothing."""

    def __init__(self, rng):
        self.rng = rng
        self.made = {"node": 0, "relationship": 0}

    def old(self, entity="node"):
        return self.rng.randrange(self.made[entity] + 1)

    def new(self, entity="node"):
        self.made[entity] += 1
        return self.made[entity]

    def statement(self, kind=None):
        """A random statement, or one of the given kind (5 creates a node, 6 a relationship)."""
        rng, label = self.rng, self.rng.choice(LABELS)
        kind = rng.randrange(12) if kind is None else kind
        if kind == 0:
            return f"MATCH (n) WHERE n.i = {self.old()} REMOVE n:{label}"
        if kind == 1:
            return f"MATCH (n) WHERE n.i = {self.old()} SET n:{label}"
        if kind == 2:
            return f"MATCH (n:{label}) WHERE n.k = {rng.randrange(3)} REMOVE n:{label}"
        if kind == 3:
            return f"MATCH (n) WHERE n.i = {self.old()} DETACH DELETE n"
        if kind == 4:
            return f"MATCH (n) WHERE n.i = {self.old()} AND NOT (n)--() DELETE n"
        if kind == 5:
            labels = "".join(f":{name}" for name in rng.sample(LABELS, rng.randrange(3)))
            return f"CREATE (n{labels} {{i: {self.new()}, k: {rng.randrange(3)}}})"
        if kind == 6:
            return (f"MATCH (a), (b) WHERE a.i = {self.old()} AND b.i = {self.old()} "
                    f"CREATE (a)-[:R {{i: {self.new('relationship')}}}]->(b)")
        if kind == 7:
            return f"MERGE (n:{label} {{k: {rng.randrange(3)}}}) ON CREATE SET n.i = {self.new()}"
        if kind == 8:
            return f"MATCH ()-[r]->() WHERE r.i = {self.old('relationship')} DELETE r"
        if kind == 9:
            return f"MATCH (n) WHERE n.i = {self.old()} SET n.k = {rng.randrange(3)}, n.j = 1"
        if kind == 10:
            return f"MATCH (n) WHERE n.i = {self.old()} REMOVE n.k"
        return (f"MATCH ()-[r]->() WHERE r.i = {self.old('relationship')} "
                "WITH r, r.i AS i REMOVE r.i SET r.i = i")

    def statements(self, most):
        return [self.statement() for _ in range(self.rng.randrange(1, most + 1))]

    def start(self):
        """Creates 12 nodes and 16 relationships."""
        return [self.statement(5) for _ in range(12)] + [self.statement(6) for _ in range(16)]


@pytest.mark.parametrize("store_class", STORE_CLASSES, ids=lambda c: c.__name__)
def test_random_failed_calls_leave_the_store_as_its_twin(store_class):
    """Random calls run on a graph and its twin; calls that then fail run on the graph alone."""
    rng = random.Random(32)
    for _ in range(8):
        graph, twin, calls = store_class(), store_class(), RandomCalls(rng)
        for step in range(40):
            done = calls.start() if step == 0 else calls.statements(3)
            for target in (graph, twin):
                target.execute("; ".join(done))
            failed = calls.statements(5)
            fail(graph, failed)
            assert orders(graph) == orders(twin), (step, done, failed)
