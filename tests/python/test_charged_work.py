"""Work that grows with its input answers Ctrl-C while it runs, not when it ends.

Each call below does work in proportion to its input in one step: a path's length for each row, a
map's keys for one node, the entries a full store moves when it grows. Such work must be charged as
it goes, so that Ctrl-C is answered within it and the call is undone. Sorts, DISTINCT and
percentiles over millions of rows, and how much each growth and each freeing of rows charges, are
counted in the C++ tests (tests/cpp/exec_charged_work_test.cpp), where no such input has to be
built.
"""

import signal
import time

import pytest

from capabilities import QUERY_WRITES, VARIABLE_LENGTH
from test_queries import STORE_CLASSES
from test_resource_bounds import InterruptsWhenConverted, KestrinTimer

CHAIN = 30_000
# Nodes, and relationships, that fill the store's arrays: a power of two.
FULL = 2 ** 17


@pytest.mark.skipif(not (QUERY_WRITES and VARIABLE_LENGTH),
                    reason="this build has no updating clauses or variable-length patterns")
@pytest.mark.parametrize("store_class", STORE_CLASSES, ids=lambda c: c.__name__)
def test_long_paths_answer_ctrl_c_soon(store_class):
    # Row i reads a path of i relationships: the whole call is quadratic in the chain's length
    # (tens of seconds here).
    graph = store_class()
    graph.execute("UNWIND range(1, $n) AS i CREATE (:C {k: i})", {"n": CHAIN})
    graph.execute("MATCH (a:C) WITH a ORDER BY a.k WITH collect(a) AS chain "
                  "UNWIND range(0, size(chain) - 2) AS i "
                  "WITH chain[i] AS a, chain[i + 1] AS b CREATE (a)-[:R]->(b)")
    started = time.monotonic()
    with KestrinTimer(0.2), pytest.raises(KeyboardInterrupt):
        graph.execute("MATCH p = (a:C {k: 1})-[:R*]->(b) RETURN sum(size(nodes(p))) AS s")
    assert time.monotonic() - started < 3


@pytest.mark.parametrize("store_class", STORE_CLASSES, ids=lambda c: c.__name__)
def test_ctrl_c_while_a_wide_map_is_stored_makes_no_node(store_class):
    # The Ctrl-C arrives as the last property is converted; interning the keys after it is work
    # enough to ask for it, so it stops the call rather than reach the caller after the node.
    graph = store_class()
    properties = {f"k{i}": i for i in range(300_000)}
    properties["last"] = InterruptsWhenConverted("x")
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        with pytest.raises(KeyboardInterrupt):
            graph.create_node(["L"], properties)
    finally:
        signal.signal(signal.SIGINT, previous)
    assert graph.node_count() == 0
    assert graph.execute("CALL db.labels() YIELD label RETURN count(*) AS c") == [{"c": 0}]
    assert graph.create_node([]) == store_class().create_node([])


def with_ctrl_c_pending(graph, query):
    """Runs `query` with a Ctrl-C marked as arrived while its parameters are converted, before any
    of its steps runs; the call must raise KeyboardInterrupt."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        with pytest.raises(KeyboardInterrupt):
            graph.execute(query, {"p": InterruptsWhenConverted("x")})
    finally:
        signal.signal(signal.SIGINT, previous)


def fingerprint(graph):
    return graph.execute("MATCH (n) WITH collect(n.i) AS nodes "
                         "OPTIONAL MATCH ()-[r]->() RETURN nodes, collect(r.i) AS relationships")


@pytest.mark.skipif(not QUERY_WRITES, reason="this build has no updating clauses")
@pytest.mark.parametrize("store_class", STORE_CLASSES, ids=lambda c: c.__name__)
def test_ctrl_c_while_a_full_store_grows_leaves_it_as_it_was(store_class):
    # The next node, or relationship, moves the entries of the full arrays into larger ones: more
    # work than the budget between two looks for a signal, so the Ctrl-C stops the growth halfway,
    # and everything moved goes back.
    graph = store_class()
    graph.execute("UNWIND range(1, $n) AS i CREATE (:N {i: i})", {"n": FULL})
    graph.execute("MATCH (a:N {i: 1}) UNWIND range(1, $n) AS i CREATE (a)-[:R {i: i}]->(a)",
                  {"n": FULL})
    before = fingerprint(graph)
    for query in ("CREATE (:N {i: 0})", "MATCH (a:N {i: 1}) CREATE (a)-[:R {i: 0}]->(a)"):
        with_ctrl_c_pending(graph, query)
        assert fingerprint(graph) == before
    graph.execute("CREATE (:N {i: 0})")
    assert graph.node_count() == FULL + 1


@pytest.mark.skipif(not (QUERY_WRITES and VARIABLE_LENGTH),
                    reason="this build has no updating clauses or variable-length patterns")
@pytest.mark.parametrize("store_class", STORE_CLASSES, ids=lambda c: c.__name__)
@pytest.mark.parametrize("query", [
    # The store grows many times over; the rows of each step are freed as they are done with.
    "UNWIND range(1, 3000000) AS i CREATE (:X {i: i})",
    # Millions of rows that count(*) counts without reading them, freed at its end.
    "MATCH (a:N)-[*1..5]->(b) WITH a, b WHERE b.i % 2 = 0 RETURN count(*)",
], ids=["creation", "count"])
def test_ctrl_c_stops_long_creations_and_counts(store_class, query):
    # Seconds of work each, stopped within it; the creation is undone.
    graph = store_class()
    graph.execute("UNWIND range(0, $n - 1) AS i CREATE (:N {i: i})", {"n": 20_000})
    graph.execute("MATCH (a:N) WITH collect(a) AS nodes UNWIND nodes AS a UNWIND [1, 2, 3] AS k "
                  "WITH a, k, nodes[(a.i * 7919 + k * 104729) % size(nodes)] AS b "
                  "CREATE (a)-[:R {i: k}]->(b)")
    before = fingerprint(graph)
    with KestrinTimer(0.5), pytest.raises(KeyboardInterrupt):
        graph.execute(query)
    assert fingerprint(graph) == before



@pytest.fixture(scope="module", params=STORE_CLASSES, ids=lambda c: c.__name__)
def hub(request):
    """A node with 100,000 relationships of type R (w: 1) to one node, which has the only S."""
    graph = request.param()
    graph.execute("CREATE (h:H), (t:T) WITH h, t UNWIND range(1, 100000) AS i "
                  "CREATE (h)-[:R {w: 1}]->(t)")
    graph.execute("MATCH (t:T) CREATE (t)-[:S]->(t)")
    return graph


@pytest.mark.skipif(not (QUERY_WRITES and VARIABLE_LENGTH),
                    reason="this build has no updating clauses or variable-length patterns")
@pytest.mark.parametrize("query", [
    "MATCH (h:H)-[:R*1..2 {w: 5}]->(b) RETURN count(*)",
    "MATCH (h:H)-[:S*1..2]->(b) RETURN count(*)",
    "MATCH (h:H), (t:T) MATCH (h)-[:S]->(t) RETURN count(*)",
    "MATCH (h:H) OPTIONAL MATCH (h)-[:S]->(x) RETURN count(x)",
    "MATCH (h:H) RETURN size([(h)-[:S]->() | 1]) AS c",
    "MATCH (h:H) WHERE NOT (h)-[:S]->(:T) RETURN count(*)",
], ids=["var-length property", "var-length type", "bound ends", "optional", "comprehension",
        "pattern predicate"])
def test_steps_that_read_long_lists_and_follow_nothing_answer_ctrl_c_soon(hub, query):
    # Each row reads the hub's 100,000 relationships and follows none of them: a fraction of a
    # millisecond to a few each, many seconds in all.
    started = time.monotonic()
    with KestrinTimer(0.2), pytest.raises(KeyboardInterrupt):
        hub.execute("UNWIND range(1, 30000) AS i " + query)
    assert time.monotonic() - started < 3
