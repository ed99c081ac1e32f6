"""A failed call leaves no trace: once its changes are undone, all the store shows is what it
showed before (twins.py says what is compared), and the store goes on exactly as a twin that never
saw the call."""

import os
import pathlib
import random
import resource
import subprocess
import sys
import tempfile

import pytest

import kestrin
from capabilities import QUERY_WRITES
from test_queries import STORE_CLASSES
from twins import ALGORITHMS, LABELS, observed

pytestmark = pytest.mark.skipif(not QUERY_WRITES, reason="the build runs no updating queries")

# A statement that fails once the statements before it in the call have run.
FAILS = "MATCH (n) WITH count(*) AS c RETURN c - 'x' AS fails"


def fail(graph, statements):
    with pytest.raises(RuntimeError, match="Cannot subtract STRING from INTEGER"):
        graph.execute("; ".join(statements + [FAILS]))


def fixture(store_class):
    """Nodes 0-5 on P and Q in both label orders (5 on Q only, 3 without relationships), with
    properties i and k; relationships 0-6 (a self-loop among them) with properties i and weight."""
    graph = store_class()
    ids = []
    for i in range(6):
        labels = ["Q"] if i == 5 else ["P", "Q"] if i % 2 else ["Q", "P"]
        ids.append(graph.create_node(labels, {"i": i, "k": i % 2}))
    ends = [(0, 1), (1, 2), (2, 0), (1, 4), (4, 4), (0, 1), (5, 2)]
    for r, (start, end) in enumerate(ends):
        graph.create_relationship(ids[start], ids[end], "R", {"i": r, "weight": r % 3 + 1})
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
    ["MATCH ()-[r]->() WHERE r.i < 4 SET r.weight = 10 - r.weight"],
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
def test_a_failed_call_keeps_every_order(store_class, statements, tmp_path):
    graph, twin = fixture(store_class), fixture(store_class)
    path = str(tmp_path / "dump.json")
    before = observed(twin, path)
    fail(graph, statements)
    assert observed(graph, path) == before
    for query in FOLLOW_UPS:
        graph.execute(query)
        twin.execute(query)
        assert observed(graph) == observed(twin), query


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
        kind = rng.randrange(13) if kind is None else kind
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
            properties = f"{{i: {self.new('relationship')}, weight: {rng.randrange(3)}}}"
            return (f"MATCH (a), (b) WHERE a.i = {self.old()} AND b.i = {self.old()} "
                    f"CREATE (a)-[:R {properties}]->(b)")
        if kind == 7:
            return f"MERGE (n:{label} {{k: {rng.randrange(3)}}}) ON CREATE SET n.i = {self.new()}"
        if kind == 8:
            return f"MATCH ()-[r]->() WHERE r.i = {self.old('relationship')} DELETE r"
        if kind == 9:
            return f"MATCH (n) WHERE n.i = {self.old()} SET n.k = {rng.randrange(3)}, n.j = 1"
        if kind == 10:
            return f"MATCH (n) WHERE n.i = {self.old()} REMOVE n.k"
        if kind == 11:
            return (f"MATCH ()-[r]->() WHERE r.i = {self.old('relationship')} "
                    f"SET r.weight = {rng.randrange(3)}")
        return (f"MATCH ()-[r]->() WHERE r.i = {self.old('relationship')} "
                "WITH r, r.i AS i REMOVE r.i SET r.i = i")

    def statements(self, most):
        return [self.statement() for _ in range(self.rng.randrange(1, most + 1))]

    def start(self):
        """Creates 12 nodes and 16 relationships."""
        return [self.statement(5) for _ in range(12)] + [self.statement(6) for _ in range(16)]


@pytest.mark.parametrize("store_class", STORE_CLASSES, ids=lambda c: c.__name__)
def test_random_failed_calls_leave_the_store_as_its_twin(store_class, tmp_path):
    """Random calls run on a graph and its twin; calls that then fail run on the graph alone. The
    dumps are compared at the end of each run."""
    rng, path = random.Random(32), str(tmp_path / "dump.json")
    for _ in range(8):
        graph, twin, calls = store_class(), store_class(), RandomCalls(rng)
        for step in range(40):
            done = calls.start() if step == 0 else calls.statements(3)
            for target in (graph, twin):
                target.execute("; ".join(done))
            failed = calls.statements(5)
            fail(graph, failed)
            assert observed(graph) == observed(twin), (step, done, failed)
        assert observed(graph, path) == observed(twin, path)


# ---- out of memory ----------------------------------------------------------------------------

# 300 nodes `i` on P and Q with k = i % 3, each with relationships to i + 1 and i + 7 (a DAG),
# named 2i and 2i + 1.
OUT_OF_MEMORY_GRAPH = [
    "UNWIND range(0, 299) AS i CREATE (:P:Q {i: i, k: i % 3})",
    "MATCH (a:Q) UNWIND [1, 7] AS d MATCH (b:Q {i: a.i + d}) "
    "CREATE (a)-[:R {i: 2 * a.i + d / 7, weight: a.i % 5}]->(b)",
]
# A call that creates nodes, removes labels, sets properties, detach-deletes nodes and creates
# relationships, over parts of the graph chosen by $c; what it creates is named from $c.
OUT_OF_MEMORY_CALL = "; ".join([
    "UNWIND range(1, 100) AS x CREATE (:P:Q {i: ($c + 1) * 1000000 + x, k: x % 3})",
    "MATCH (n:P) WHERE n.i % 9 = $c REMOVE n:P",
    "MATCH (n:Q) WHERE n.i % 4 = $c % 4 SET n.k = n.k + 1, n.j = $c",
    "MATCH (n:Q) WHERE n.i % 10 = $c DETACH DELETE n",
    "MATCH (a:Q) MATCH (b:Q {i: a.i + 3}) "
    "CREATE (a)-[:R {i: ($c + 1) * 1000000000 + a.i, weight: 2}]->(b)",
])
OUT_OF_MEMORY_CALLS = 3
MOST_ROOM = 64 << 20


def address_space():
    with open("/proc/self/statm", encoding="ascii") as statm:
        return int(statm.read().split()[0]) * resource.getpagesize()


def call_with_room(execute, query, params, room):
    """Runs execute(query, params) with `room` bytes of address space beyond what the process
    holds; True when it returns, False when it raises MemoryError.

    The heap keeps what was freed earlier (a comparison frees much), and the call could live on
    that whatever the limit: ballast first takes up all the heap has free. A MemoryError raised
    anywhere but in the call is the interpreter's own; it goes to the caller."""
    previous = resource.getrlimit(resource.RLIMIT_AS)
    held = address_space()
    no_room, limit = (held, previous[1]), (held + room, previous[1])
    ballast = []
    resource.setrlimit(resource.RLIMIT_AS, no_room)
    try:
        try:
            while True:
                ballast.append(bytes(600))  # beyond the interpreter's small objects: malloc's
        except MemoryError:
            pass
        resource.setrlimit(resource.RLIMIT_AS, limit)
        try:
            execute(query, params)
        except MemoryError:
            return False
        return True
    finally:
        resource.setrlimit(resource.RLIMIT_AS, previous)


def sweep_out_of_memory(class_name):
    """Each call runs under limits rising a page at a time until it succeeds; after each
    MemoryError the graph shows all that its twin shows. A call that succeeds then runs on the
    twin too. Prints each step as "<call> <room> <outcome>" before it is judged. For a process of
    its own: a fault may end it."""
    graphs = [getattr(kestrin, class_name)() for _ in range(2)]
    for graph in graphs:
        graph.execute("; ".join(OUT_OF_MEMORY_GRAPH))
    graph, twin = graphs
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "dump.json")
        expected = observed(twin, path, ALGORITHMS)
        for call in range(OUT_OF_MEMORY_CALLS):
            params = {"c": call}
            for room in range(0, MOST_ROOM, resource.getpagesize()):
                while True:  # until no MemoryError of the interpreter's own stops the step
                    try:
                        done = call_with_room(graph.execute, OUT_OF_MEMORY_CALL, params, room)
                        break
                    except MemoryError:
                        pass
                if done:
                    twin.execute(OUT_OF_MEMORY_CALL, params)
                    expected = observed(twin, path, ALGORITHMS)
                print(call, room, "succeeded" if done else "MemoryError", flush=True)
                shown = observed(graph, path, ALGORITHMS)
                differing = [key for key in expected if shown[key] != expected[key]]
                assert not differing, (
                    f"call {call} {'succeeded' if done else 'failed'} with {room} bytes of room; "
                    f"differing: {differing}; the first shows {shown[differing[0]]!r:.300}, "
                    f"its twin {expected[differing[0]]!r:.300}")
                if done:
                    break
            else:
                raise AssertionError(f"call {call} fails with {MOST_ROOM} bytes of room")


@pytest.mark.parametrize("store_class", STORE_CLASSES, ids=lambda c: c.__name__)
def test_calls_out_of_memory_leave_the_store_as_its_twin(store_class):
    # malloc then grows its heap by what is asked (by default 128 KiB more), so that the limit,
    # rising a page at a time, stops the call at a new place each time.
    exact_heap = {**os.environ, "MALLOC_TOP_PAD_": "0"}
    child = subprocess.run(
        [sys.executable, "-X", "faulthandler", "-c",
         f"import test_rollback; test_rollback.sweep_out_of_memory({store_class.__name__!r})"],
        cwd=pathlib.Path(__file__).parent, env=exact_heap, capture_output=True, text=True,
        timeout=120)
    steps = child.stdout.splitlines()
    assert child.returncode == 0, \
        f"the child ended with {child.returncode} after the steps\n{steps[-3:]}\n{child.stderr}"
    for call in range(OUT_OF_MEMORY_CALLS):
        assert f"{call} 0 MemoryError" in steps  # without room each call fails
