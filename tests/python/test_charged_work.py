"""Work that grows with its input answers Ctrl-C while it runs, not when it ends.

Each call below does work in proportion to its input in one step: a path's length for each row, a
map's keys for one node. Such work must be charged as it goes, so that Ctrl-C is answered within
it and the call is undone. Sorts, DISTINCT and percentiles over millions of rows are counted in
the C++ tests (tests/cpp/exec_charged_work_test.cpp), where no such input has to be built.
"""

import signal
import time

import pytest

from capabilities import QUERY_WRITES, VARIABLE_LENGTH
from test_queries import STORE_CLASSES
from test_resource_bounds import InterruptsWhenConverted, KestrinTimer

CHAIN = 30_000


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
