"""A result is built with Python's cyclic collector paused, and the collector is put back as it
was: on before the call, on after it; off before, off after. Also when the result's building stops
part-way, on an error or on Ctrl-C."""

import gc
import signal

import pytest

from test_queries import STORE_CLASSES

ROWS = 100_000
MANY_NODES = f"UNWIND range(1, {ROWS}) AS i RETURN {{id: i, labels: ['P'], p: [i, i + 1]}} AS n"
# Converting the duration of the last rows fails: its days do not fit a timedelta.
FAILS_LATE = (f"UNWIND range(1, {ROWS}) AS i RETURN CASE WHEN i < {ROWS - 10} THEN [i] "
              "ELSE duration({days: 2000000000}) END AS v")


@pytest.fixture(params=[True, False], ids=["collector on", "collector off"])
def collector(request):
    was_enabled = gc.isenabled()
    if request.param:
        gc.enable()
    else:
        gc.disable()
    yield request.param
    if was_enabled:
        gc.enable()
    else:
        gc.disable()


@pytest.mark.parametrize("store_class", STORE_CLASSES, ids=lambda c: c.__name__)
def test_collector_state_is_put_back_after_a_result(store_class, collector):
    graph = store_class()
    graph.execute("UNWIND range(1, 1000) AS i CREATE (:P {k: i})-[:R {w: i}]->(:Q)")
    for query in [MANY_NODES, "MATCH p = (:P)-[r]->(q) RETURN p, r, q", "RETURN 1 AS x"]:
        assert graph.execute(query)
        assert gc.isenabled() == collector
    with pytest.raises(OverflowError):
        graph.execute(FAILS_LATE)
    assert gc.isenabled() == collector


def test_collector_is_paused_while_a_result_is_built_and_put_back_after_ctrl_c():
    # A timer signals every millisecond; its handler, run by the interrupt checks of the engine
    # and of the conversion, raises KeyboardInterrupt only once it finds the collector paused: while
    # the result is built.
    graph = STORE_CLASSES[0]()
    assert gc.isenabled()

    def interrupt_while_paused(signum, frame):
        if not gc.isenabled():
            raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, interrupt_while_paused)
    signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
    interrupted = False
    try:
        for _ in range(50):
            try:
                graph.execute(MANY_NODES)
            except KeyboardInterrupt:
                interrupted = True
                break
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert interrupted
    assert gc.isenabled()
