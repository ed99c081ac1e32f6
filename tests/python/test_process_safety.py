"""The process survives what a hostile or unlucky caller does around a call: a daemon thread still
inside a call at exit, memory running out, classes that lie about their names, sub-interpreters and
small thread stacks. Each case runs in an interpreter of its own, since a failure there ends the
process."""

import subprocess
import sys
import textwrap

import pytest


def run_child(script, *args, timeout=120):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script), *map(str, args)],
                          capture_output=True, text=True, timeout=timeout)


# Calls that run Python code of the caller's (a heuristic, an element's own __index__) which never
# returns: at exit the interpreter ends the daemon thread inside the call by unwinding its stack.
CALLS_STAYING_IN_PYTHON_CODE = {
    "heuristic": "g.astar_path(a, b, stay)",
    "parameter": "g.execute('RETURN $x AS x', {'x': Stay()})",
    "bulk nodes": "g.bulk_create_nodes([([], {'x': Stay()})])",
    "bulk relationships": "g.bulk_create_relationships([(a, b, 'R', {'x': Stay()})])",
    "node id": "g.create_relationship(Stay(), b, 'R')",
}


@pytest.mark.parametrize("call", CALLS_STAYING_IN_PYTHON_CODE.values(),
                         ids=CALLS_STAYING_IN_PYTHON_CODE.keys())
def test_exit_with_a_daemon_thread_inside_a_call(call):
    script = f"""
        import threading, time
        import kestrin
        g = kestrin.Graph()
        a, b = g.bulk_create_nodes([([], {{}}), ([], {{}})])
        g.create_relationship(a, b, "R")
        def stay(*args):
            while True:
                time.sleep(0.001)
        class Stay:
            def __index__(self):
                stay()
        threading.Thread(target=lambda: {call}, daemon=True).start()
        time.sleep(0.1)
        print("exiting")
    """
    # The thread's end races with the interpreter's: a few exits show a fault that one may miss.
    for _ in range(3):
        done = run_child(script)
        assert (done.returncode, done.stdout) == (0, "exiting\n"), done.stderr


@pytest.mark.parametrize("where", ["main", "thread"])
def test_memory_running_out_first_in_a_thread_is_memory_error(where):
    # The address space is capped a little above what the process uses, before the thread's first
    # call; the query's own allocations then fail, whatever the thread has not made yet.
    script = """
        import resource, sys, threading
        import kestrin
        where, cap = sys.argv[1], int(sys.argv[2])
        g = kestrin.Graph()
        g.bulk_create_nodes([([], {"i": i}) for i in range(200)])
        def run():
            try:
                g.execute("MATCH (a), (b), (c) RETURN count(DISTINCT [a.i, b.i, c.i]) AS n")
                print("done")
            except MemoryError:
                print("MemoryError")
        thread = threading.Thread(target=run)
        with open("/proc/self/statm") as statm:
            size = int(statm.read().split()[0]) * resource.getpagesize() + (cap << 20)
        resource.setrlimit(resource.RLIMIT_AS, (size, size))
        if where == "main":
            run()
        else:
            thread.start()
            thread.join()
    """
    for cap in (15, 20, 30, 40, 60):
        done = run_child(script, where, cap)
        assert (done.returncode, done.stdout) == (0, "MemoryError\n"), (cap, done.stderr)


def test_argument_of_a_class_with_a_hostile_qualname():
    script = """
        import kestrin
        for name in (b"bytes", ["a", "list"], 5):
            class Meta(type):
                def __getattribute__(cls, attribute, name=name):
                    if attribute == "__qualname__":
                        return name
                    return super().__getattribute__(attribute)
            class Hostile(metaclass=Meta):
                pass
            try:
                kestrin.Graph().create_node(Hostile())
            except TypeError as error:
                print(error)
    """
    done = run_child(script)
    expected = "argument 'labels': 'Hostile' object is not an instance of 'Sequence'\n"
    assert (done.returncode, done.stdout) == (0, expected * 3), done.stderr


def test_import_in_a_sub_interpreter_is_refused_and_leaves_the_main_one_working():
    script = """
        try:
            import _testcapi
        except ImportError:
            print("no sub-interpreters")
            raise SystemExit
        # Fails with ImportError inside the sub-interpreter, which is then destroyed.
        print(_testcapi.run_in_subinterp(
            "import kestrin\\n"
            "kestrin.execute(\\"RETURN date('2020-01-01') AS d\\")\\n"
            "kestrin.Graph().create_node(('A',))\\n"))
        import datetime, kestrin
        assert kestrin.execute("RETURN date('2020-01-01') AS d") == [{"d": datetime.date(2020, 1, 1)}]
        assert kestrin.Graph().create_node(("A",)) == 1
        print("ok")
    """
    done = run_child(script)
    if done.stdout == "no sub-interpreters\n":
        pytest.skip("this interpreter has no _testcapi")
    assert (done.returncode, done.stdout) == (0, "-1\nok\n"), done.stderr
    assert "ImportError: _kestrin can only be imported in the main interpreter" in done.stderr


def test_deep_input_on_small_thread_stacks_fails_with_the_nesting_errors():
    script = """
        import sys, threading
        import kestrin
        deep_list = []
        for _ in range(990):
            deep_list = [deep_list]
        cases = [
            ("RETURN " + "-+" * 499 + "1 AS x", None),
            ("RETURN " + " + ".join(["1"] * 999) + " AS x", None),
            ("RETURN " + " < ".join(["1"] * 999) + " AS x", None),
            ("RETURN " + "(" * 250 + "1" + ")" * 250 + " AS x", None),
            ("RETURN " + "{a: " * 120 + "1" + "}" * 120 + " AS x", None),
            ("WITH reduce(l = [], x IN range(1, 999) | [l]) AS v RETURN v = v AS x", None),
            ("RETURN size($p) AS x", {"p": deep_list}),
        ]
        nesting_errors = ("Query execution error: Parse error: ",
                          "Query execution error: Invalid argument: value nested ",
                          "maximum recursion depth exceeded", "nesting too deep for this thread")
        unexpected = []
        def run():
            for query, params in cases:
                try:
                    kestrin.execute(query, params)
                except (RuntimeError, RecursionError) as error:
                    if not str(error).startswith(nesting_errors):
                        unexpected.append(error)
        run()  # on the main thread first, so that the texts it can build are cached
        for stack_kib in (512, 256, 128, 64):
            threading.stack_size(stack_kib * 1024)
            thread = threading.Thread(target=run)
            thread.start()
            thread.join()
        print(unexpected or "ok")
    """
    done = run_child(script)
    assert (done.returncode, done.stdout) == (0, "ok\n"), done.stderr


def test_nesting_stopped_by_a_small_thread_stack_says_so():
    # Each walk over a nested text or value is stopped by the thread's stack long before its own
    # depth limit; the error says which of the two stopped it.
    script = """
        import threading
        import kestrin
        deep_list = []
        for _ in range(900):
            deep_list = [deep_list]
        deep_value = "WITH reduce(l = [], x IN range(1, 900) | [l]) AS v "
        stack = "too deep for this thread's stack"
        cases = [  # (query, parameters, the error's last line)
            ("RETURN " + "[" * 200 + "]" * 200 + " AS x", None, "  = nesting " + stack),
            ("RETURN " + "-+" * 499 + "1 AS x", None,
             "Query execution error: Parse error: syntax tree " + stack),
            (deep_value + "RETURN v = v AS x", None,
             "Query execution error: Invalid argument: value nested " + stack),
            ("RETURN size($p) AS x", {"p": deep_list},
             "nesting " + stack + " while converting a Python object"),
        ]
        def error_of(query, parameters):
            try:
                kestrin.execute(query, parameters)
            except (RuntimeError, RecursionError) as error:
                return str(error).splitlines()[-1]
            return None
        errors = []
        def run(query, parameters):
            errors.append(error_of(query, parameters))
        # One size for every thread: a thread may be given the cached stack of an earlier one that
        # was larger.
        threading.stack_size(64 * 1024)
        for query, parameters, expected in cases:
            assert error_of(query, parameters) is None, query[:40]  # the main thread has room
            thread = threading.Thread(target=run, args=(query, parameters))
            thread.start()
            thread.join()
            assert errors.pop() == expected, (query[:40], expected)
        # Beyond the depth limits, on the main thread, the limit is named.
        assert error_of("RETURN " + "[" * 300 + "]" * 300 + " AS x", None) == (
            "  = nesting too deep: more than 256 levels of nested expressions, lists, maps, "
            "patterns or subqueries")
        assert error_of("RETURN " + "-+" * 600 + "1 AS x", None).startswith(
            "Query execution error: Parse error: syntax tree too deep: more than 1000 levels")
        print("ok")
    """
    done = run_child(script)
    assert (done.returncode, done.stdout) == (0, "ok\n"), done.stderr
