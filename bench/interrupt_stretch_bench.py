"""How often a long query looks at Ctrl-C: the longest stretch between two consultations of the
interrupt hook, and the query's peak memory.

The Python binding's interrupt hook runs the interpreter's pending signal handlers. A timer sends
SIGALRM every millisecond; its handler notes the time, and it runs only when the engine consults the
hook, so the gaps between the noted times are the stretches in which a Ctrl-C would wait.

Each run is a fresh child process: it creates the nodes with `bulk_create_nodes`, notes its resident
memory, runs the query under the timer and reports the longest stretch, where in the query it
began, the query's seconds and the peak resident memory (ru_maxrss). Reported per case: the median
over the runs of each figure, and the longest stretch of each run.

  - set 20M rows: 200,000 :N nodes, `UNWIND range(1, 100) AS r MATCH (n:N) SET n.x = r, n.y = r`.

    python3 bench/interrupt_stretch_bench.py [--runs N] [--store NAME] [--case NAME ...]
"""

import argparse
import json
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


CASES = {
    "set 20M rows": set_twenty_million_rows,
}


def child(case, store):
    import kestrin

    graph = getattr(kestrin, store)()
    query = CASES[case](graph)
    before = resident_bytes()
    ticks = []

    def note(signum, frame):
        ticks.append(time.perf_counter())

    signal.signal(signal.SIGALRM, note)
    start = time.perf_counter()
    ticks.append(start)
    signal.setitimer(signal.ITIMER_REAL, TICK_SECONDS, TICK_SECONDS)
    try:
        graph.execute(query)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
    end = time.perf_counter()
    ticks.append(end)
    gaps = [(later - earlier, earlier - start) for earlier, later in zip(ticks, ticks[1:])]
    longest, at = max(gaps)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps({"longest": longest, "at": at, "seconds": end - start, "before": before,
                      "peak": peak}))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--store", default="Graph")
    parser.add_argument("--case", nargs="+", choices=list(CASES), default=list(CASES))
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.child, args.store)
        return

    print(f"{args.store}, medians of {args.runs} runs")
    print(f"{'case':<16}{'stretch s':>10}{'at s':>8}{'seconds':>9}{'peak MB':>9}{'added MB':>10}"
          "  stretch of each run")
    for case in args.case:
        results = []
        for _ in range(args.runs):
            output = subprocess.run([sys.executable, __file__, "--child", case, "--store",
                                     args.store], check=True, capture_output=True, text=True).stdout
            results.append(json.loads(output))

        def median(key):
            return statistics.median(result[key] for result in results)

        each = " ".join(f"{result['longest']:.3f}" for result in results)
        print(f"{case:<16}{median('longest'):>10.3f}{median('at'):>8.2f}{median('seconds'):>9.2f}"
              f"{median('peak') / 1e6:>9.0f}"
              f"{statistics.median(r['peak'] - r['before'] for r in results) / 1e6:>10.0f}  {each}")


if __name__ == "__main__":
    main()
