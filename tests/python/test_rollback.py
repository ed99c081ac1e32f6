"""A failed call leaves no trace: once its changes are undone, all the store shows is what it
showed before (twins.py says what is compared), and the store goes on exactly as a twin that never
saw the call."""

import ctypes
import os
import pathlib
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import textwrap

import pytest

import kestrin
from capabilities import QUERY_WRITES
from interrupting import output_after_ctrl_c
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


# ---- the order of keys ------------------------------------------------------------------------

def kept(width, *removed):
    """The entries k0: 0, k1: 1, ... of a map of `width` keys, less those at the indices
    `removed`."""
    gone = {index % width for index in removed}
    return [(f"k{i}", i) for i in range(width) if i not in gone]


# Calls that remove, write and put back keys of `e`, for a map of `width` keys (kept(width)): the
# call ("MATCH_E" binds e), its parameters and the entries it leaves.
KEY_ORDER_CASES = {
    "merge removing the first, a middle and the last key, adding one": lambda w: (
        "MATCH_E SET e += $m",
        {"m": {"k0": None, "new": -1, f"k{w - 1}": None, "k3": None, "absent": None}},
        kept(w, 0, 3, -1) + [("new", -1)]),
    "merge removing every key, adding one": lambda w: (
        "MATCH_E SET e += $m", {"m": {**{f"k{i}": None for i in range(w)}, "x": -1}}, [("x", -1)]),
    "merge removing every other key, the last first": lambda w: (
        "MATCH_E SET e += $m", {"m": {f"k{i}": None for i in range(w - 1, -1, -2)}},
        kept(w, *range(w - 1, -1, -2))),
    "remove items in any order, repeated and absent": lambda w: (
        f"MATCH_E REMOVE e.k{w - 1}, e.k0, e.k3, e.k0, e.absent", {}, kept(w, -1, 0, 3)),
    "null items among writes, then a key again": lambda w: (
        "MATCH_E SET e.k2 = null, e.x = -1, e.k1 = null SET e.k2 = -2", {},
        kept(w, 1, 2) + [("x", -1), ("k2", -2)]),
    "merge, remove, and set a removed key": lambda w: (
        "MATCH_E SET e += {k0: null, y: -1} REMOVE e.k1 SET e.k1 = -2", {},
        kept(w, 0, 1) + [("y", -1), ("k1", -2)]),
    "a key added and removed in each row": lambda w: (
        "UNWIND range(1, 3) AS i MATCH_E SET e.t = i SET e.t = null", {}, kept(w)),
    "a key removed and written again in each row": lambda w: (
        "UNWIND range(1, 3) AS i MATCH_E REMOVE e.k1 SET e.k1 = i", {}, kept(w, 1) + [("k1", 3)]),
}
MATCH_E = {"node": "MATCH (e:W)", "relationship": "MATCH ()-[e:R]->()"}


@pytest.mark.parametrize("store_class", STORE_CLASSES, ids=lambda c: c.__name__)
@pytest.mark.parametrize("width", [6, 40], ids=["small map", "indexed map"])
@pytest.mark.parametrize("entity", list(MATCH_E))
@pytest.mark.parametrize("case", list(KEY_ORDER_CASES))
def test_removals_and_their_undo_keep_the_order_of_keys(store_class, width, entity, case):
    """The keys a call leaves keep their order, and a failed call puts every key it removed back
    where it was, as keys(), properties() and the entity itself show them."""
    query, parameters, expected = KEY_ORDER_CASES[case](width)
    query = query.replace("MATCH_E", MATCH_E[entity])
    graph = store_class()
    node = graph.create_node(["W"], dict(kept(width)))
    graph.create_relationship(node, node, "R", dict(kept(width)))

    def entries():
        [row] = graph.execute(f"{MATCH_E[entity]} RETURN keys(e) AS k, properties(e) AS p, e")
        assert row["k"] == list(row["p"]) == list(row["e"]["properties"])
        return list(row["p"].items())

    before = entries()
    with pytest.raises(RuntimeError, match="Cannot subtract STRING from INTEGER"):
        graph.execute(query + " WITH count(*) AS c RETURN c - 'x'", parameters)
    assert entries() == before
    graph.execute(query, parameters)
    assert entries() == expected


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

# Nodes 0-9 in a ring of relationships 0-9, all with small maps (i, k, c); nodes 10 and 11 and
# relationship 10 (from 10 to 11) with 2,000 properties more, maps that keep an index; node 12
# with 3,000 labels, node 13 with P alone, and node 14 with 17 properties (one removed, a look-up
# gives its map an index with no room to take it back).
WIDE_MAP = ", ".join(f"p{j}: {j}" for j in range(2000))
WIDE_GRAPH = [
    "UNWIND range(0, 9) AS i CREATE (:P:Q {i: i, k: i % 3, c: i})",
    "MATCH (a:Q), (b:Q {i: (a.i + 1) % 10}) "
    "CREATE (a)-[:R {i: a.i, weight: a.i % 3 + 1, c: 1}]->(b)",
    f"UNWIND [10, 11] AS i CREATE (:P:Q {{i: i, k: 1, c: 1, {WIDE_MAP}}})",
    "MATCH (a {i: 10}), (b {i: 11}) "
    f"CREATE (a)-[:R {{i: 10, weight: 1, c: 1, {WIDE_MAP}}}]->(b)",
    "CREATE (:P:" + ":".join(f"L{j}" for j in range(3000)) + " {i: 12, k: 0})",
    "CREATE (:P {i: 13, k: 1})",
    "CREATE (:Q {i: 14, k: 2, c: 1, " + ", ".join(f"p{j}: {j}" for j in range(14)) + "})",
]
# Calls that remove properties or labels and then change the same nodes and relationships:
# undoing them puts back what they removed, into the room its removal left.
WIDE_CALLS = [
    "MATCH (n {i: 10})-[r {i: 10}]->() REMOVE n.k, r.weight SET n.b1 = 1, r.b1 = 1",
    "MATCH (n {i: 4})-[r]->() REMOVE n.k, r.weight SET n.c = 5, r.c = 5 "
    "SET n.a = 1, n.b = 2, r.a = 1, r.b = 2 SET n.k = 3, r.weight = 3 REMOVE n.c, r.c",
    "MATCH (n {i: 14}) REMOVE n.k WITH n WHERE n.p3 = 3 SET n:S",
    "MATCH (n {i: 12}), (m {i: 13}), (o {i: 5}) REMOVE n:L5, m:P, o:P, o:Q SET n:X, m:P, o:S",
    "MATCH (n {i: 11}), ()-[r {i: 10}]->() REMOVE n.p7, n.p0, n.p1999, r.p5, r.i, r.p5 "
    "SET n.b2 = 1, r.b2 = 1",
    "MATCH (n {i: 10}) SET n += {p10: null, b3: 1, p1998: null, p11: null}",
    # Many labels at once, some given twice, some carried: told apart through a hash set.
    "MATCH (n {i: 12}), (m {i: 13}) SET n:L7:N1:N2:L5:N3:N4:N5:N6:N1:L2999, "
    "m:N1:N2:N3:N4:N5:N6:N7:N8:N9:P:N1 "
    "CREATE (:P:N1:N2:N3:N4:N5:N6:N7:N8:N9:N1:P {i: 15, k: 0})",
]

# The sweeps: a graph, the calls run on it one after another (with their parameters), and the
# stride of the failing allocation (every one for small calls, a sample of the large ones).
OUT_OF_MEMORY_SWEEPS = {
    "mixed": (OUT_OF_MEMORY_GRAPH, [(OUT_OF_MEMORY_CALL, {"c": c}) for c in range(3)], 127),
    "wide": (WIDE_GRAPH, [(call, None) for call in WIDE_CALLS], 1),
}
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


class RoomSteps:
    """Step s runs a call with s pages of address space beyond what the process holds."""

    most = MOST_ROOM // resource.getpagesize()

    def run(self, execute, query, params, step):
        while True:  # until no MemoryError of the interpreter's own stops the step
            try:
                return call_with_room(execute, query, params, step * resource.getpagesize())
            except MemoryError:
                pass


class AllocationSteps:
    """Step s runs a call with its C++ allocation number s * stride and every later one failing,
    in a process started with the failing allocator of the C++ tests preloaded (LD_PRELOAD); the
    interpreter allocates with malloc, which that allocator leaves alone."""

    most = 1 << 20

    def __init__(self, stride):
        self.stride = stride
        self.fail_from = ctypes.CDLL(os.environ["LD_PRELOAD"]).kestrin_refuse_allocations_from
        self.fail_from.argtypes = [ctypes.c_long]

    def run(self, execute, query, params, step):
        self.fail_from(step * self.stride)
        try:
            execute(query, params)
        except MemoryError:
            return False
        finally:
            self.fail_from(-1)
        return True


def sweep_out_of_memory(class_name, sweep, mode):
    """Runs the calls of OUT_OF_MEMORY_SWEEPS[sweep] on a graph, each at steps of failure 0, 1,
    2, ... (RoomSteps in mode "room", AllocationSteps in mode "allocations") until it succeeds;
    after each MemoryError the graph shows all that its twin shows. A call that succeeds then runs
    on the twin too. Prints each step as "<call> <step> <outcome>" before it is judged. For a
    process of its own: a fault may end it."""
    statements, calls, stride = OUT_OF_MEMORY_SWEEPS[sweep]
    steps = AllocationSteps(stride) if mode == "allocations" else RoomSteps()
    graphs = [getattr(kestrin, class_name)() for _ in range(2)]
    for graph in graphs:
        for statement in statements:
            graph.execute(statement)
    graph, twin = graphs
    # A save syncs its file: cheap in memory, where the system has a file system there.
    in_memory = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(dir=in_memory) as folder:
        path = os.path.join(folder, "dump.json")
        expected = observed(twin, path, ALGORITHMS)
        for number, (query, params) in enumerate(calls):
            # Parsed before the sweep (parsing is cached), so that each step fails in the call.
            getattr(kestrin, class_name)().execute(query, params)
            for step in range(steps.most):
                done = steps.run(graph.execute, query, params, step)
                if done:
                    twin.execute(query, params)
                    expected = observed(twin, path, ALGORITHMS)
                print(number, step, "succeeded" if done else "MemoryError", flush=True)
                shown = observed(graph, path, ALGORITHMS)
                differing = [key for key in expected if shown[key] != expected[key]]
                assert not differing, (
                    f"call {number} {'succeeded' if done else 'failed'} at step {step}; "
                    f"differing: {differing}; the first shows {shown[differing[0]]!r:.300}, "
                    f"its twin {expected[differing[0]]!r:.300}")
                if done:
                    break
            else:
                raise AssertionError(f"call {number} fails at step {steps.most}")


@pytest.fixture(scope="session")
def failing_allocator(tmp_path_factory):
    """The failing allocator of the C++ tests, built as a library to preload."""
    compiler = shutil.which("c++")
    if compiler is None:
        pytest.skip("needs a C++ compiler to build the failing allocator")
    source = pathlib.Path(__file__).parents[1] / "cpp" / "failing_allocator.cpp"
    library = tmp_path_factory.mktemp("allocator") / "failing_allocator.so"
    subprocess.run([compiler, "-std=c++20", "-O2", "-shared", "-fPIC", "-o", library, source],
                   check=True)
    return library


@pytest.mark.parametrize("store_class", STORE_CLASSES, ids=lambda c: c.__name__)
@pytest.mark.parametrize("sweep, mode", [
    ("mixed", "room"), ("wide", "room"), ("mixed", "allocations"), ("wide", "allocations"),
])
def test_calls_out_of_memory_leave_the_store_as_its_twin(store_class, sweep, mode, request):
    # malloc then grows its heap by what is asked (by default 128 KiB more), so that the limit,
    # rising a page at a time, stops the call at a new place each time.
    environment = {**os.environ, "MALLOC_TOP_PAD_": "0"}
    if mode == "allocations":
        environment["LD_PRELOAD"] = str(request.getfixturevalue("failing_allocator"))
    child = subprocess.run(
        [sys.executable, "-X", "faulthandler", "-c",
         "import test_rollback; "
         f"test_rollback.sweep_out_of_memory({store_class.__name__!r}, {sweep!r}, {mode!r})"],
        cwd=pathlib.Path(__file__).parent, env=environment, capture_output=True, text=True,
        timeout=120)
    steps = child.stdout.splitlines()
    assert child.returncode == 0, \
        f"the child ended with {child.returncode} after the steps\n{steps[-3:]}\n{child.stderr}"
    # The failures reach the engine: each call fails at its first step (with the allocator
    # preloaded, the extension's operator new is the allocator's); without room, only the wide map
    # call is sure to, as a small one may live on the small blocks malloc keeps.
    calls = range(1 if (sweep, mode) == ("wide", "room") else len(OUT_OF_MEMORY_SWEEPS[sweep][1]))
    for number in calls:
        assert f"{number} 0 MemoryError" in steps


@pytest.mark.parametrize("store_class", STORE_CLASSES, ids=lambda c: c.__name__)
def test_ctrl_c_during_a_long_set_leaves_the_calls_before_it(store_class):
    # The child sets two properties of 200,000 nodes call after call, until Ctrl-C, which comes from
    # this process and lands inside a call, most likely in its SET (collecting or applying its
    # changes). Every node must then show one value in both keys: that of the last call the child
    # counted, or, where the signal came just after a call had ended (it is raised as the call
    # returns, before the child counts it), that call's.
    # The child starts with SIGINT ignored, as a background job does, and installs its own handler.
    script = textwrap.dedent(f"""
        import signal
        signal.signal(signal.SIGINT, signal.default_int_handler)
        import kestrin
        g = kestrin.{store_class.__name__}()
        g.execute("UNWIND range(1, 200000) AS i CREATE (:N {{x: 0, y: 0}})")
        done = 0
        try:
            print("running", flush=True)
            while True:
                g.execute("MATCH (n:N) SET n.x = $i, n.y = $i", {{"i": done + 1}})
                done += 1
        except KeyboardInterrupt:
            pass
        print(done, g.execute("MATCH (n:N) RETURN collect(DISTINCT [n.x, n.y]) AS v")[0]["v"])
    """)
    output = output_after_ctrl_c(script, 0.5)
    done, values = output.split(" ", 1)
    assert values in (f"[[{done}, {done}]]\n", f"[[{int(done) + 1}, {int(done) + 1}]]\n")


@pytest.mark.parametrize("store_class", STORE_CLASSES, ids=lambda c: c.__name__)
def test_a_set_that_ends_its_query_sets_and_undoes_all_its_rows(store_class):
    # No clause reads the rows after a SET that ends its query, so it frees them as it collects
    # their changes: here 12,000 rows, several chunks of them. It sets what each row says, and a
    # failure in its last row undoes the call whole.
    graph = store_class()
    graph.execute("UNWIND range(1, 3000) AS k CREATE (:N {k: k})")
    totals = "MATCH (n:N) RETURN sum(n.x) AS x, collect(DISTINCT n.y) AS y"
    graph.execute("UNWIND range(1, 4) AS r MATCH (n:N) SET n.x = r * n.k, n.y = r")
    assert graph.execute(totals) == [{"x": 4 * 4_501_500, "y": [4]}]
    with pytest.raises(RuntimeError, match="Cannot store map as property value"):
        graph.execute("UNWIND range(1, 4) AS r MATCH (n:N) "
                      "SET n.y = 0, n.x = CASE WHEN r = 4 AND n.k = 3000 THEN {a: 1} ELSE r END")
    assert graph.execute(totals) == [{"x": 4 * 4_501_500, "y": [4]}]


# SETs that end their query, beside the same clause behind a WITH *: the MATCH hands its rows to
# the first as it finds them, none kept (exec_compile_test.cpp checks that it does), the second
# gets them all at once. Both must leave the store alike, and fail alike (the last case, at a late
# row).
FED_SETS = [
    "MATCH (a)-[:R]->(b) SET a.i = b.i, b.i = a.i",
    "MATCH (a:P)-[r:R]->(b) SET r.weight = a.i * 10, r += {seen: true}",
    "MATCH (n:Q {k: 1}) SET n:S:T, n = {i: n.i}",
    "OPTIONAL MATCH (n:P {i: 99}) SET n.i = 1",
    "UNWIND range(1, 3) AS v MATCH (n:P {k: 1}) SET n.k = v",
    "MATCH (n)-[*1..2]->(m) SET m.hits = coalesce(m.hits, 0) + 1",
    "MATCH (n) SET n.k = null, n += {i: null}",
    "MATCH (n) SET n.k = CASE WHEN n.i = 5 THEN {m: 1} ELSE 1 END",
]


@pytest.mark.parametrize("store_class", STORE_CLASSES, ids=lambda c: c.__name__)
@pytest.mark.parametrize("query", FED_SETS)
def test_a_set_fed_by_its_match_does_what_one_given_all_the_rows_does(store_class, query):
    set_at = query.index(" SET ")
    outcomes = []
    for text in (query, query[:set_at] + " WITH *" + query[set_at:]):
        graph = fixture(store_class)
        try:
            graph.execute(text)
            error = None
        except RuntimeError as failure:
            error = str(failure)
        outcomes.append((error, observed(graph)))
    assert outcomes[0] == outcomes[1]
