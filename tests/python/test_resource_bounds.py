"""Queries whose work or memory has no useful bound end cleanly and change nothing.

Ctrl-C is delivered the way the terminal delivers it: a signal whose Python handler raises
KeyboardInterrupt. The signal comes from an interval timer of the kernel, not from a Python thread
(the engine keeps the interpreter lock for the whole call, so a Python thread would never run). The
work asked for is many orders of magnitude beyond what the timer allows, so no outcome depends on
the machine's speed.
"""

import faulthandler
import signal
import subprocess
import sys
import textwrap

import pytest

import kestrin
from capabilities import QUERY_WRITES, VARIABLE_LENGTH
from test_workload import read_back

NEEDS_VARIABLE_LENGTH = pytest.mark.skipif(not VARIABLE_LENGTH,
                                           reason="this build has no variable-length patterns")
HUGE = [
    # cross products
    "MATCH (a:N), (b:N), (c:N), (d:N) WHERE a.v + b.v + c.v + d.v < 0 RETURN count(*)",
    "MATCH (a:N), (b:N), (c:N), (d:N) RETURN a.v, b.v ORDER BY a.v DESC LIMIT 1",
    "MATCH (a:N), (b:N), (c:N), (d:N) RETURN DISTINCT a.v + b.v + c.v + d.v AS s",
    # long lists and loops
    "RETURN reduce(s = 0, x IN range(1, 1000000000) | s + x)",
    "RETURN size([x IN range(1, 1000000000) WHERE x % 2 = 0])",
    "UNWIND range(1, 100000) AS x UNWIND range(1, 100000) AS y RETURN count(*)",
    # deep searches over a dense part of the graph
    pytest.param("MATCH (a:D)-[*]->(b:D) RETURN count(*)", marks=NEEDS_VARIABLE_LENGTH),
    pytest.param("MATCH p = (a:D)-[*1..30]-(b) RETURN max(length(p))",
                 marks=NEEDS_VARIABLE_LENGTH),
]


@pytest.fixture
def graph():
    g = kestrin.Graph()
    for v in range(300):
        g.create_node(["N"], {"v": v})
    dense = [g.create_node(["D"], {"k": k}) for k in range(10)]
    for a in dense:
        for b in dense:
            if a != b:
                g.create_relationship(a, b, "R", {"w": 1})
    return g


class KestrinTimer:
    """Raises KeyboardInterrupt after `seconds` through SIGALRM, as Ctrl-C's handler would."""

    def __init__(self, seconds):
        self.seconds = seconds

    def __enter__(self):
        def interrupt(signum, frame):
            raise KeyboardInterrupt

        self.previous = signal.signal(signal.SIGALRM, interrupt)
        # A call that never looks at its signals would hang the run: end it with a traceback.
        faulthandler.dump_traceback_later(120, exit=True)
        signal.setitimer(signal.ITIMER_REAL, self.seconds)
        return self

    def __exit__(self, *exc):
        signal.setitimer(signal.ITIMER_REAL, 0)
        faulthandler.cancel_dump_traceback_later()
        signal.signal(signal.SIGALRM, self.previous)
        return False


@pytest.mark.parametrize("query", HUGE)
def test_huge_work_is_interruptible_and_changes_nothing(graph, query):
    before = read_back(graph)
    with KestrinTimer(0.2), pytest.raises(KeyboardInterrupt):
        graph.execute(query)
    assert read_back(graph) == before
    assert graph.execute("MATCH (n:D) RETURN count(*) AS c") == [{"c": 10}]


@pytest.mark.skipif(not QUERY_WRITES, reason="this build has no updating clauses")
def test_interrupted_call_rolls_back_its_writes(graph):
    before = read_back(graph)
    with KestrinTimer(0.2), pytest.raises(KeyboardInterrupt):
        graph.execute("CREATE (:Marker {x: 1}); MATCH (n:N) SET n.v = -1 REMOVE n:N; "
                      "MATCH (d:D) DETACH DELETE d; "
                      "MATCH (a), (b), (c), (d) WHERE a.v + b.v + c.v + d.v < 0 RETURN count(*)")
    assert read_back(graph) == before


@pytest.mark.parametrize("query", [
    "RETURN range(1, 1000000000000) AS r",
    "UNWIND range(1, 1000000000000) AS x RETURN x",
    "RETURN size(range(-9223372036854775807, 9223372036854775807, 2)) AS n",
])
def test_lists_too_large_to_hold_raise_memory_error(graph, query):
    before = read_back(graph)
    with KestrinTimer(30), pytest.raises(MemoryError):
        graph.execute(query)
    assert read_back(graph) == before


def test_allocation_failure_is_memory_error_and_the_graph_stays_usable():
    # In a child process whose address space is capped a little above what it uses, so that the
    # failing allocation is one of many small ones deep inside the engine.
    script = textwrap.dedent("""
        import resource, signal
        import kestrin
        g = kestrin.Graph()
        for v in range(1000):
            g.create_node(["N"], {"v": v})
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + (512 << 20), resource.RLIM_INFINITY))
        signal.alarm(120)
        for query in ["UNWIND range(1, 20000000) AS x RETURN collect([x, toString(x)]) AS l",
                      "MATCH (a:N), (b:N), (c:N) RETURN a.v, b.v, c.v"]:
            try:
                g.execute(query)
            except MemoryError:
                pass
            else:
                raise SystemExit("no MemoryError: " + query)
        assert g.execute("MATCH (n:N) RETURN count(*) AS c, sum(n.v) AS s") == \\
            [{"c": 1000, "s": 499500}]
        g.create_node(["After"], {})
        assert g.node_count() == 1001
        print("ok")
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0 and done.stdout.strip() == "ok", done.stdout + done.stderr
