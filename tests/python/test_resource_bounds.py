"""Queries whose work or memory has no useful bound end cleanly and change nothing.

Ctrl-C is delivered the way the terminal delivers it: a signal whose Python handler raises
KeyboardInterrupt. The signal comes from an interval timer of the kernel, not from a Python thread
(the engine keeps the interpreter lock for the whole call, so a Python thread would never run). The
work asked for is many orders of magnitude beyond what the timer allows, so no outcome depends on
the machine's speed.
"""

import _thread
import faulthandler
import json
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import kestrin
from capabilities import QUERY_WRITES, VARIABLE_LENGTH
from test_queries import STORE_CLASSES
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


def test_calls_out_of_memory_on_the_adjacency_store_roll_back_exactly():
    # A call that removes labels, writes properties, detach-deletes 300 nodes and creates
    # relationships, run on NetworKitGraph with ever more memory (in 20 KB steps, the free memory of
    # the heap used up first) until it completes: each MemoryError leaves the store as it was.
    script = textwrap.dedent("""
        import signal
        import kestrin
        from test_rollback import call_with_room
        signal.alarm(120)
        g = kestrin.NetworKitGraph()
        g.execute("UNWIND range(0, 2999) AS i CREATE (:P:Q {i: i, k: i % 7})")
        for end in ["(a.i * 7 + 1) % 3000", "(a.i + 1) % 3000"]:
            g.execute(f"MATCH (a:P) MATCH (b:P {{i: {end}}}) CREATE (a)-[:R {{w: b.i}}]->(b)")
        orders = ["MATCH (n) RETURN n.i AS i, labels(n) AS l, keys(n) AS keys, n.k AS k",
                  "MATCH (n) RETURN n.i AS i, [(n)-[r]->(m) | [r.w, m.i]] AS out, "
                  "[(n)<-[r]-(m) | [r.w, m.i]] AS in",
                  "MATCH (n:P) RETURN n.i AS i", "MATCH ()-[r]->() RETURN r.w AS w"]
        def state():
            return [g.execute(query) for query in orders] + [g.node_count(), g.edge_count()]
        before = state()
        call = ("MATCH (n:P) WHERE n.i % 5 = 0 REMOVE n:P SET n.k = -n.i, n.j = 1 "
                "WITH count(*) AS c MATCH (m) WHERE m.i < 300 DETACH DELETE m "
                "WITH count(*) AS d MATCH (a:Q) WHERE a.i % 3 = 0 "
                "MATCH (b:Q {i: a.i + 1}) CREATE (a)-[:R {w: -1}]->(b)")
        for step in range(500):
            while True:  # until no MemoryError of the interpreter's own stops the step
                try:
                    done = call_with_room(g.execute, call, None, step * 20_000)
                    break
                except MemoryError:
                    pass
            if done:
                break
            assert state() == before, step
        assert step > 10 and g.node_count() == 2700, step
        print("ok")
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          cwd=os.path.dirname(os.path.abspath(__file__)),
                          env={**os.environ, "MALLOC_TOP_PAD_": "0"}, timeout=300)
    assert done.returncode == 0 and done.stdout.strip() == "ok", done.stdout + done.stderr


# Work whose steps are few but long: each step (a row, an element) compares, copies or converts
# much. Any of them would run for minutes; the call must stop soon after the signal, long before a
# check counted by steps alone would come. (A list of maps is searched item by item: a list of
# numbers would be hashed once.)
LONG_STEPS = [
    "WITH [i IN range(1, 99000) | {k: i}] AS l UNWIND range(1, 1000000) AS x WITH x, l "
    "WHERE {k: -x} IN l RETURN count(*)",
    "RETURN size(reduce(s = '', x IN range(1, 10000000) | s + '" + "abcdefgh" * 8 + "')) AS n",
    "RETURN size(reduce(l = [], x IN range(1, 10000000) | l + [x])) AS n",
]


@pytest.mark.parametrize("query", LONG_STEPS)
def test_long_steps_answer_ctrl_c_soon(graph, query):
    started = time.monotonic()
    with KestrinTimer(0.2), pytest.raises(KeyboardInterrupt):
        graph.execute(query)
    assert time.monotonic() - started < 10


def test_parsing_a_long_query_answers_ctrl_c_soon(graph):
    query = "RETURN size([" + ",".join(["1"] * 6_000_000) + "]) AS n"
    started = time.monotonic()
    with KestrinTimer(0.2), pytest.raises(KeyboardInterrupt):
        graph.execute(query)
    assert time.monotonic() - started < 3


CONVERSIONS = {
    # Values shared many times over: little memory for the side that shares, an endless walk for
    # the conversion that copies.
    "parameter": """
        shared = [0] * 1000
        for _ in range(3):
            shared = [shared] * 1000
        kestrin.execute("RETURN 1 AS x", {"p": shared})
    """,
    "result": """
        kestrin.execute("WITH range(1, 1000) AS l WITH [x IN range(1, 1000) | l] AS m "
                        "WITH [x IN range(1, 1000) | m] AS n RETURN n")
    """,
}


@pytest.mark.parametrize("call", CONVERSIONS.values(), ids=CONVERSIONS.keys())
def test_conversions_answer_ctrl_c_soon(call):
    # In a child whose address space is capped: the whole conversion would need far more.
    script = textwrap.dedent("""
        import resource, signal, time
        import kestrin
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, resource.RLIM_INFINITY))
        def interrupt(signum, frame):
            raise KeyboardInterrupt
        signal.signal(signal.SIGALRM, interrupt)
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        try:
    """) + textwrap.indent(textwrap.dedent(call), "    ") + textwrap.dedent("""
        except KeyboardInterrupt:
            print("interrupted")
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=120)
    assert (done.returncode, done.stdout) == (0, "interrupted\n"), done.stderr


def test_interrupted_bulk_load_keeps_the_nodes_it_made():
    g = kestrin.Graph()
    nodes = [([], {})] * 3_000_000
    with KestrinTimer(0.05), pytest.raises(KeyboardInterrupt):
        g.bulk_create_nodes(nodes)
    made = g.node_count()
    assert made < len(nodes)
    # The nodes made are whole and numbered from 1; the next one follows them.
    assert g.execute("MATCH (n) RETURN min(id(n)) AS low, max(id(n)) AS high") == \
        ([{"low": 1, "high": made}] if made else [{"low": None, "high": None}])
    assert g.create_node([]) == made + 1


@pytest.fixture
def fifo(tmp_path):
    path = tmp_path / "fifo"
    os.mkfifo(path)
    return str(path)


def test_load_from_a_fifo_without_a_writer_answers_ctrl_c(fifo):
    with KestrinTimer(0.2), pytest.raises(KeyboardInterrupt):
        kestrin.Graph.load(fifo)


def test_load_from_a_stalled_pipe_answers_ctrl_c(fifo):
    writer = subprocess.Popen([sys.executable, "-c", textwrap.dedent(f"""
        import time
        with open({fifo!r}, "w") as pipe:
            pipe.write('{{"format_version": 1, ')
            pipe.flush()
            time.sleep(20)
    """)])
    try:
        started = time.monotonic()
        with KestrinTimer(0.5), pytest.raises(KeyboardInterrupt):
            kestrin.Graph.load(fifo)
        assert time.monotonic() - started < 10
    finally:
        writer.kill()
        writer.wait()


# What a writer sends into the FIFO: a start, a piece repeated for the given seconds (None: for
# ever), then nothing while it keeps the FIFO open.
STREAMS = {
    "endless number": ('{"format_version": 1', "1", None),
    "endless string": ('{"backend": "', "a", None),
    "endless white space": ("{", " ", None),
    # A signal that came while a piece was parsed is answered before the read that then waits.
    "number, then a stall": ('{"format_version": 1', "1", 0.5),
}


@pytest.mark.parametrize("start, piece, seconds", STREAMS.values(), ids=STREAMS.keys())
def test_load_of_a_long_token_answers_ctrl_c(fifo, start, piece, seconds):
    writer = subprocess.Popen([sys.executable, "-c", textwrap.dedent(f"""
        import time
        with open({fifo!r}, "w") as pipe:
            pipe.write({start!r})
            piece = {piece!r} * 65536
            seconds = {seconds!r}
            until = None if seconds is None else time.monotonic() + seconds
            while until is None or time.monotonic() < until:
                pipe.write(piece)
            pipe.flush()
            time.sleep(60)
    """)], stderr=subprocess.DEVNULL)
    # In a child whose address space is capped: a token read on for good would fill the memory.
    loader = textwrap.dedent(f"""
        import resource, signal, time
        import kestrin
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, resource.RLIM_INFINITY))
        def interrupt(signum, frame):
            raise KeyboardInterrupt
        signal.signal(signal.SIGALRM, interrupt)
        started = time.monotonic()
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        try:
            kestrin.Graph.load({fifo!r})
        except KeyboardInterrupt:
            print("interrupted after", time.monotonic() - started)
    """)
    try:
        done = subprocess.run([sys.executable, "-c", loader], capture_output=True, text=True,
                              timeout=30)
    finally:
        writer.kill()
        writer.wait()
    assert done.stdout.startswith("interrupted after "), (done.stdout, done.stderr)
    assert float(done.stdout.split()[-1]) < 5


def test_query_run_by_a_signal_handler_keeps_the_running_statement_clock():
    def run_a_query(signum, frame):
        kestrin.execute("RETURN localdatetime() AS t")

    previous = signal.signal(signal.SIGALRM, run_a_query)
    signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
    try:
        result = kestrin.execute("UNWIND range(1, 1000000) AS x WITH x, localdatetime() AS t "
                                 "RETURN count(DISTINCT t) AS n")
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert result == [{"n": 1}]


# Calls whose procedure work, row by row, would run for many minutes: every row's catalogue walk
# covers the whole graph, the test procedure's table is 20,000 rows. Each first creates a :Tmp.
CALLS = [
    "MATCH (n) CREATE (:Tmp) WITH n CALL db.labels() YIELD label RETURN count(*)",
    "MATCH (n) CREATE (:Tmp) WITH n CALL db.propertyKeys() YIELD propertyKey RETURN count(*)",
    "MATCH (n) CREATE (:Tmp) WITH n CALL db.relationshipTypes() YIELD relationshipType "
    "RETURN count(*)",
    "CREATE (:Tmp) WITH 1 AS one UNWIND range(1, 1000000) AS i CALL t.table(-1) YIELD v "
    "RETURN count(*)",
    "CREATE (:Tmp) WITH 1 AS one UNWIND range(1, 1000000) AS i CALL t.table() YIELD v "
    "WHERE v < 0 RETURN count(*)",
]


def ctrl_c_outcomes(store_class, setup, queries, after=0.2):
    """Runs in a child, which a call that never asks for interrupts would keep for minutes: a new
    `store_class` graph, the statements `setup` on it, then each of `queries` with a Ctrl-C `after`
    seconds in. Gives [query, outcome, whether it ended within 10 s, :Tmp nodes left] per query."""
    script = textwrap.dedent("""
        import json, signal, sys, time
        import kestrin
        from kestrin import _kestrin
        def interrupt(signum, frame):
            raise KeyboardInterrupt
        signal.signal(signal.SIGALRM, interrupt)
        graph = getattr(kestrin, sys.argv[1])()
    """) + textwrap.dedent(setup) + textwrap.dedent("""
        outcomes = []
        for query in json.loads(sys.argv[2]):
            started = time.monotonic()
            signal.setitimer(signal.ITIMER_REAL, float(sys.argv[3]))
            try:
                graph.execute(query)
                outcome = "finished"
            except KeyboardInterrupt:
                outcome = "interrupted"
            signal.setitimer(signal.ITIMER_REAL, 0)
            seconds = time.monotonic() - started
            left = graph.execute("MATCH (n:Tmp) RETURN count(*) AS c")[0]["c"]
            outcomes.append([query, outcome, seconds < 10, left])
        print(json.dumps(outcomes))
    """)
    done = subprocess.run([sys.executable, "-c", script, store_class.__name__, json.dumps(queries),
                           str(after)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.mark.skipif(not QUERY_WRITES, reason="this build has no updating clauses")
@pytest.mark.parametrize("store_class", STORE_CLASSES, ids=lambda c: c.__name__)
def test_ctrl_c_during_a_call_is_answered_soon_and_undoes_it(store_class):
    outcomes = ctrl_c_outcomes(store_class, """
        _kestrin._register_test_procedure("t.table", ["k"], ["v"],
                                          [{"k": i, "v": i} for i in range(20000)])
        graph.execute("UNWIND range(1, 50000) AS i CREATE (n:A {i: i})-[:R {w: i}]->(n)")
    """, CALLS)
    assert outcomes == [[query, "interrupted", True, 0] for query in CALLS]


class InterruptsWhenConverted(str):
    """A text whose conversion to an integer, tried first for a parameter of a subclass, marks a
    Ctrl-C as arrived (nothing has run its handler yet) and fails."""

    __index__ = _thread.interrupt_main


@pytest.mark.skipif(not QUERY_WRITES, reason="this build has no updating clauses")
@pytest.mark.parametrize("store_class", STORE_CLASSES, ids=lambda c: c.__name__)
def test_ctrl_c_that_no_step_asked_for_undoes_the_call(store_class):
    # The call is far too short for its steps to ask; the Ctrl-C that arrived while its
    # parameters were converted must still undo it rather than reach the caller after it.
    graph = store_class()
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        with pytest.raises(KeyboardInterrupt):
            graph.execute("CREATE (:Tmp)", {"p": InterruptsWhenConverted("x")})
    finally:
        signal.signal(signal.SIGINT, previous)
    assert graph.execute("MATCH (n:Tmp) RETURN count(*) AS c") == [{"c": 0}]


# ---- work that grows with the values an expression reads --------------------------------------
#
# Each row compares, hashes, copies or scans a list of a million items or a text of 4 MB: a few
# milliseconds in one step of the row loop, so a hundred thousand rows run for minutes. Each call
# first creates a :Tmp.
ROWS = "CREATE (:Tmp) WITH 1 AS one MATCH (b:Big) UNWIND range(1, 100000) AS i "
GROWING_WORK = [
    ROWS + "WITH i, b WHERE b.list = b.list RETURN count(*)",
    ROWS + "RETURN count(reverse(b.list))",
    ROWS + "RETURN count(tail(b.list))",
    ROWS + "RETURN size(max(b.list))",
    ROWS + "RETURN count(DISTINCT b.list)",
    ROWS + "RETURN sum(size(b.text))",
    ROWS + "RETURN count(toUpper(b.text))",
    ROWS + "RETURN count(replace(b.text, 'h', 'x'))",
    ROWS + "RETURN count(split(b.text, 'h'))",
    ROWS + "WITH i, b WHERE b.text CONTAINS 'abcdefgz' RETURN count(*)",
    ROWS + "WITH i, b WHERE b.text =~ '.*z.*' RETURN count(*)",
    # a long part that almost matches everywhere: a search that compares it at every place costs
    # the two lengths' product, seconds for one row
    ROWS + "WITH i, b WHERE b.run CONTAINS b.part RETURN count(*)",
    ROWS + "RETURN count(split(b.run, b.part))",
]


@pytest.mark.skipif(not QUERY_WRITES, reason="this build has no updating clauses")
@pytest.mark.parametrize("store_class", STORE_CLASSES, ids=lambda c: c.__name__)
def test_growing_work_answers_ctrl_c_soon_and_is_undone(store_class):
    outcomes = ctrl_c_outcomes(store_class, """
        graph.execute("CREATE (:Big {list: range(1, 1000000), text: $text, run: $run, "
                      "part: $part})", {"text": ("abcdefgh" * 8 + "\\n") * 61500,
                                        "run": "a" * 4000000, "part": "a" * 65536 + "b"})
    """, GROWING_WORK, after=0.05)
    assert outcomes == [[query, "interrupted", True, 0] for query in GROWING_WORK]
