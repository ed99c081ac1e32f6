"""How soon a long query answers Ctrl-C, end to end, and what it costs in memory.

Each case is run in fresh child processes, in two ways:

  - stretch: the query runs to its end while a timer sends SIGALRM every millisecond; the handler
    notes the time, and it runs only when the engine consults the interrupt hook (the Python
    binding's hook runs the interpreter's pending signal handlers), so the longest gap between two
    noted times is the longest stretch in which a Ctrl-C would wait. Also the query's seconds and
    the peak resident memory (ru_maxrss).
  - ctrl-c: this script sends SIGINT to the child 2.5 s into the query (--at). The child's handler
    notes when it ran (the raise) and raises KeyboardInterrupt; the child notes when the exception
    reached its `except`. Reported: end to end (signal sent -> exception seen), and the part after
    the raise (unwinding, undoing the call's changes, freeing its rows and collected changes). A
    case that changes the graph checks afterwards that the interrupted call left it as it was.

Cases:

  - set 20M rows: 200,000 :N nodes, `UNWIND range(1, 100) AS r MATCH (n:N) SET n.x = r, n.y = r`;
  - count 300M: `UNWIND range(1, 300000000) AS x WITH x WHERE x % 7 = 0 RETURN count(*)`;
  - create 30M: on an empty graph, `UNWIND range(1, 30000000) AS i CREATE (:X {i: i})` (the
    store's arrays grow many times over);
  - var-length: 50,000 :N nodes {x: i}, three relationships from each to random nodes,
    `MATCH (a:N)-[*1..5]->(b) WITH a, b WHERE b.x % 2 = 0 RETURN count(*)`;
  - order 10M, order 20M: `UNWIND range(1, N) AS x WITH x ORDER BY -x RETURN count(*)` (peak
    memory only: no Ctrl-C run).

Builds are compared in one run: --build NAME=PYTHON (repeatable) runs the children under that
interpreter, whose environment provides `kestrin` (default: this interpreter). Figures are the
median of --runs runs, and for end to end also the worst.

    python3 bench/interrupt_stretch_bench.py [--runs N] [--store NAME] [--case NAME ...]
        [--build NAME=PYTHON ...] [--at SECONDS]
"""

import argparse
import json
import os
import random
import resource
import signal
import statistics
import subprocess
import sys
import time

TICK_SECONDS = 0.001


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * resource.getpagesize()


def set_twenty_million_rows(graph):
    graph.bulk_create_nodes([(["N"], {})] * 200_000)
    return "UNWIND range(1, 100) AS r MATCH (n:N) SET n.x = r, n.y = r"


def count_multiples(graph):
    return "UNWIND range(1, 300000000) AS x WITH x WHERE x % 7 = 0 RETURN count(*)"


def create_thirty_million(graph):
    return "UNWIND range(1, 30000000) AS i CREATE (:X {i: i})"


def variable_length_count(graph):
    nodes = 50_000
    ids = graph.bulk_create_nodes([(["N"], {"x": i}) for i in range(nodes)])
    choose = random.Random(51)
    graph.bulk_create_relationships([(a, ids[choose.randrange(nodes)], "R", {})
                                     for a in ids for _ in range(3)])
    return "MATCH (a:N)-[*1..5]->(b) WITH a, b WHERE b.x % 2 = 0 RETURN count(*)"


def order_rows(count):
    return lambda graph: f"UNWIND range(1, {count}) AS x WITH x ORDER BY -x RETURN count(*)"


# name: (setup returning the query, whether a Ctrl-C run is made)
CASES = {
    "set 20M rows": (set_twenty_million_rows, True),
    "count 300M": (count_multiples, True),
    "create 30M": (create_thirty_million, True),
    "var-length": (variable_length_count, True),
    "order 10M": (order_rows(10_000_000), False),
    "order 20M": (order_rows(20_000_000), False),
}

# What a graph of the case holds that a query writes; an interrupted call must leave it unchanged.
WRITTEN = "MATCH (n) RETURN count(*) AS nodes, count(n.x) + count(n.y) AS written"


def peak_bytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def stretch_child(graph, query):
    before = resident_bytes()
    ticks = []

    def note(signum, frame):
        ticks.append(time.monotonic())

    signal.signal(signal.SIGALRM, note)
    start = time.monotonic()
    ticks.append(start)
    signal.setitimer(signal.ITIMER_REAL, TICK_SECONDS, TICK_SECONDS)
    try:
        graph.execute(query)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
    end = time.monotonic()
    ticks.append(end)
    gaps = [(later - earlier, earlier - start) for earlier, later in zip(ticks, ticks[1:])]
    longest, at = max(gaps)
    return {"longest": longest, "at": at, "seconds": end - start, "before": before,
            "peak": peak_bytes()}


def ctrl_c_child(graph, query):
    """Tells the parent when the query starts, on standard output, then runs it until the parent's
    SIGINT interrupts it."""
    written = graph.execute(WRITTEN)
    raised = []
    in_query = True

    def interrupt(signum, frame):
        raised.append(time.monotonic())
        if in_query:
            raise KeyboardInterrupt

    signal.signal(signal.SIGINT, interrupt)
    print(json.dumps({"start": time.monotonic()}), flush=True)
    try:
        graph.execute(query)
        in_query = False
        finished = time.monotonic()
        while not raised and time.monotonic() < finished + 30:
            time.sleep(0.01)
        return {"finished": finished}
    except KeyboardInterrupt:
        caught = time.monotonic()
    return {"raised": raised[0], "caught": caught, "unchanged": graph.execute(WRITTEN) == written,
            "peak": peak_bytes()}


def child(case, store, mode):
    import kestrin

    graph = getattr(kestrin, store)()
    query = CASES[case][0](graph)
    result = (stretch_child if mode == "stretch" else ctrl_c_child)(graph, query)
    print(json.dumps(result), flush=True)


def child_command(python, case, store, mode):
    return [python, os.path.abspath(__file__), "--child", case, "--store", store, "--mode", mode]


def run_stretch(python, case, store):
    output = subprocess.run(child_command(python, case, store, "stretch"), check=True,
                            capture_output=True, text=True).stdout
    return json.loads(output)


def run_ctrl_c(python, case, store, at):
    with subprocess.Popen(child_command(python, case, store, "ctrl-c"),
                          stdout=subprocess.PIPE, text=True) as process:
        start = json.loads(process.stdout.readline())["start"]
        time.sleep(max(0.0, start + at - time.monotonic()))
        sent = time.monotonic()
        process.send_signal(signal.SIGINT)
        result = json.loads(process.stdout.read())
        if process.wait() != 0:
            raise RuntimeError(f"{case}: the child failed")
    result["sent"] = sent - start
    if "caught" in result:
        result["end to end"] = result["caught"] - sent
        result["after raise"] = result["caught"] - result["raised"]
    return result


def milliseconds(seconds):
    return f"{seconds * 1e3:.0f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--store", default="Graph")
    parser.add_argument("--case", nargs="+", choices=list(CASES), default=list(CASES))
    parser.add_argument("--build", action="append", metavar="NAME=PYTHON",
                        help="a build to measure: a name and the interpreter that imports it")
    parser.add_argument("--at", type=float, default=2.5,
                        help="seconds into the query at which SIGINT is sent")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    parser.add_argument("--mode", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.child, args.store, args.mode)
        return
    builds = [build.split("=", 1) for build in args.build or [f"this={sys.executable}"]]

    print(f"{args.store}, {args.runs} runs of each; ms but for peak (MB) and the query (s); "
          f"SIGINT {args.at} s into the query; e2e: signal sent -> exception seen")
    print(f"{'case':<14}{'build':<10}{'e2e med':>8}{'e2e max':>8}{'raise>':>8}{'stretch':>8}"
          f"{'at s':>7}{'query s':>8}{'peak':>7}{'added':>7}  stretch of each run; e2e of each")
    for case in args.case:
        # The runs of the builds and of the two kinds take turns, so that a drift of the machine's
        # speed falls on all alike.
        results = {name: ([], []) for name, _ in builds}
        for _ in range(args.runs):
            for name, python in builds:
                stretches, interrupted = results[name]
                stretches.append(run_stretch(python, case, args.store))
                if CASES[case][1]:
                    interrupted.append(run_ctrl_c(python, case, args.store, args.at))
        for name, _ in builds:
            stretches, interrupted = results[name]

            def median(results, key):
                return statistics.median(result[key] for result in results)

            line = f"{case:<14}{name:<10}"
            answered = [r for r in interrupted if "caught" in r]
            if answered:
                line += (f"{milliseconds(median(answered, 'end to end')):>8}"
                         f"{milliseconds(max(r['end to end'] for r in answered)):>8}"
                         f"{milliseconds(median(answered, 'after raise')):>8}")
            else:
                line += f"{'-':>8}{'-':>8}{'-':>8}"
            line += (f"{milliseconds(median(stretches, 'longest')):>8}"
                     f"{median(stretches, 'at'):>7.2f}{median(stretches, 'seconds'):>8.2f}"
                     f"{median(stretches, 'peak') / 1e6:>7.0f}"
                     f"{statistics.median(r['peak'] - r['before'] for r in stretches) / 1e6:>7.0f}")
            line += "  " + " ".join(milliseconds(r["longest"]) for r in stretches)
            if interrupted:
                line += "; " + " ".join(milliseconds(r["end to end"]) if "caught" in r
                                        else "done" for r in interrupted)
            if any(not r.get("unchanged", True) for r in interrupted):
                line += "  GRAPH CHANGED BY AN INTERRUPTED CALL"
            print(line, flush=True)


if __name__ == "__main__":
    main()
