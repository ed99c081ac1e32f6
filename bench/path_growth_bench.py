"""Variable-length searches and reduce beside their equivalents, at growing sizes, per store class.

Measured in one run for each of Graph, NetworKitGraph, RustworkxGraph and GraphrsGraph, on a
chain of :P nodes 0 -> 1 -> ... (each with its k) joined by :R relationships:

- both:     `MATCH (a:P {k: 0})-[:R*]-(b) RETURN count(*)` beside out, the same with `-[:R*]->`;
  the peak memory the query adds beside it (from the process's high-water mark);
- count p:  `MATCH p = (a:P {k: 0})-[:R*]->(b) RETURN count(p)` beside count *, the same without p;
- count r:  `MATCH (a:P {k: 0})-[r:R*]->(b) RETURN count(r)` beside count *;
- all r:    `MATCH p = (a:P {k: 0})-[:R*]->(b) WHERE all(r IN relationships(p) WHERE r.w > 0)
  RETURN count(*)` beside served, the same relationships taken by `-[:R* {ok: true}]->`;
- none n:   `... WHERE none(n IN nodes(p) WHERE n.k < 0) RETURN count(*)` beside count p *, the
  same with p and without the WHERE;
- last:     `... RETURN sum(nodes(p)[-1].k)` beside sum b, `RETURN sum(b.k)`;
- sp 2..:   `MATCH (a:P {k: 0}), (b:P {k: $n - 1}) MATCH p = shortestPath((a)-[:R*2..]->(b))
  RETURN length(p)` beside sp 1.., the same with `*1..`; goal for these four: within 3x;
- all rs:   `MATCH (a:P {k: 0})-[rs:R*]->(b) WHERE all(r IN rs WHERE r.w > 0) RETURN count(*)`
  beside served (the list of the step checked as the path's relationships are);
- len <= 10: `MATCH p = (a:P {k: 0})-[:R*]->(b) WHERE length(p) <= 10 RETURN count(*)` beside
  *..10, the same bounded by `-[:R*..10]->`; size <= 10, `... WHERE size(rs) <= $ten` beside it;
- cost:     `MATCH p = (a:P {k: 0})-[:R*]->(b) RETURN sum(reduce(s = 0.0, r IN relationships(p) |
  s + r.w))` beside length, `RETURN sum(length(p))` over the same paths; goal for these: within 3x;
- reduce:   `RETURN reduce(acc = [], x IN range(1, $n) | acc + x)` beside the list comprehension
  `[x IN range(1, $n) | x]`; and reduce '', `reduce(acc = '', x IN range(1, $n) | acc + 'x')`,
  beside the same comprehension.

Each ratio is a query's time over its equivalent's at the same size (1x: as fast); an answer that
grows no faster than the equivalent's keeps its ratio as the size grows. Every answer is checked.

    .venv/bin/python bench/path_growth_bench.py [--quick] [--samples S]
"""

import argparse

from harness import format_seconds, measure
from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]

BOTH = "MATCH (a:P {k: 0})-[:R*]-(b) RETURN count(*) AS c"
OUT = "MATCH (a:P {k: 0})-[:R*]->(b) RETURN count(*) AS c"
COUNT_P = "MATCH p = (a:P {k: 0})-[:R*]->(b) RETURN count(p) AS c"
COUNT_R = "MATCH (a:P {k: 0})-[r:R*]->(b) RETURN count(r) AS c"
ALL_R = ("MATCH p = (a:P {k: 0})-[:R*]->(b) WHERE all(r IN relationships(p) WHERE r.w > 0) "
         "RETURN count(*) AS c")
SERVED = "MATCH p = (a:P {k: 0})-[:R* {ok: true}]->(b) RETURN count(*) AS c"
NONE_N = ("MATCH p = (a:P {k: 0})-[:R*]->(b) WHERE none(n IN nodes(p) WHERE n.k < 0) "
          "RETURN count(*) AS c")
COUNT_P_ALL = "MATCH p = (a:P {k: 0})-[:R*]->(b) RETURN count(*) AS c"
LAST = "MATCH p = (a:P {k: 0})-[:R*]->(b) RETURN sum(nodes(p)[-1].k) AS c"
SUM_B = "MATCH p = (a:P {k: 0})-[:R*]->(b) RETURN sum(b.k) AS c"
SHORTEST = ("MATCH (a:P {k: 0}), (b:P {k: $n - 1}) MATCH p = shortestPath((a)-[:R*LOW..]->(b)) "
            "RETURN length(p) AS c")
ALL_RS = ("MATCH (a:P {k: 0})-[rs:R*]->(b) WHERE all(r IN rs WHERE r.w > 0) "
          "RETURN count(*) AS c")
LENGTH_AT_MOST = "MATCH p = (a:P {k: 0})-[:R*]->(b) WHERE length(p) <= 10 RETURN count(*) AS c"
SIZE_AT_MOST = "MATCH (a:P {k: 0})-[rs:R*]->(b) WHERE size(rs) <= $ten RETURN count(*) AS c"
BOUNDED = "MATCH p = (a:P {k: 0})-[:R*..10]->(b) RETURN count(*) AS c"
COST = ("MATCH p = (a:P {k: 0})-[:R*]->(b) "
        "RETURN sum(reduce(s = 0.0, r IN relationships(p) | s + r.w)) AS c")
LENGTH_SUM = "MATCH p = (a:P {k: 0})-[:R*]->(b) RETURN sum(length(p)) AS c"
REDUCE = "RETURN reduce(acc = [], x IN range(1, $n) | acc + x) AS c"
REDUCE_TEXT = "RETURN reduce(acc = '', x IN range(1, $n) | acc + 'x') AS c"
COMPREHENSION = "RETURN [x IN range(1, $n) | x] AS c"

FULL = {"chain": [5_000, 10_000, 20_000], "reduce": [10_000, 40_000, 160_000]}
QUICK = {"chain": [2_000, 4_000, 8_000], "reduce": [10_000, 20_000, 40_000]}


def chain(cls, n):
    graph = cls()
    graph.execute("UNWIND range(0, $n - 1) AS i CREATE (:P {k: i})", {"n": n})
    graph.execute("UNWIND range(0, $n - 2) AS i MATCH (a:P {k: i}), (b:P {k: i + 1}) "
                  "CREATE (a)-[:R {w: 1, ok: true}]->(b)", {"n": n})
    return graph


def status_bytes(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise RuntimeError(f"no {field}")


def peak_added(call):
    """The bytes by which the process's resident high-water mark rises over one call."""
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")
    before = status_bytes("VmRSS")
    call()
    return status_bytes("VmHWM") - before


def check(graph, query, params, expected):
    answer = graph.execute(query, params)[0]["c"]
    if answer != expected:
        raise SystemExit(f"{query}: {answer!r}, expected {expected!r}")


def row(cls, size, runners, pairs, samples, extra=""):
    times = measure(runners, samples, warmup=1, budget=10.0)
    cells = "".join(f"{format_seconds(times[name]):>12}" for name in runners)
    ratios = "".join(f"{a + ' / ' + b:>22}{times[a] / times[b]:>7.2f}x" for a, b in pairs)
    print(f"{cls.__name__:<16}{size:>9,}{cells}{ratios}{extra}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="smaller sizes")
    parser.add_argument("--samples", type=int, default=5)
    args = parser.parse_args()
    sizes = QUICK if args.quick else FULL
    print(f"median of {args.samples} samples; ratios at each size")
    for cls in CLASSES:
        for n in sizes["chain"]:
            graph = chain(cls, n)
            check(graph, BOTH, {}, n - 1)
            check(graph, OUT, {}, n - 1)
            check(graph, COUNT_P, {}, n - 1)
            check(graph, COUNT_R, {}, n - 1)
            both = peak_added(lambda: graph.execute(BOTH))
            out = peak_added(lambda: graph.execute(OUT))
            row(cls, n, {"both": lambda: graph.execute(BOTH), "out": lambda: graph.execute(OUT),
                         "count p": lambda: graph.execute(COUNT_P),
                         "count r": lambda: graph.execute(COUNT_R),
                         "count *": lambda: graph.execute(OUT)},
                [("both", "out"), ("count p", "count *"), ("count r", "count *")], args.samples,
                f"   memory both {both / 2**20:7.1f} MB, out {out / 2**20:5.1f} MB")
            params = {"n": n}
            total = (n - 1) * n // 2
            for query, expected in [(ALL_R, n - 1), (SERVED, n - 1), (NONE_N, n - 1),
                                    (LAST, total), (SUM_B, total),
                                    (SHORTEST.replace("LOW", "2"), n - 1),
                                    (SHORTEST.replace("LOW", "1"), n - 1)]:
                check(graph, query, params, expected)
            run = {name: (lambda q=query: graph.execute(q, params)) for name, query in [
                ("all r", ALL_R), ("served", SERVED), ("none n", NONE_N), ("count p *", COUNT_P_ALL),
                ("last", LAST), ("sum b", SUM_B), ("sp 2..", SHORTEST.replace("LOW", "2")),
                ("sp 1..", SHORTEST.replace("LOW", "1"))]}
            row(cls, n, run, [("all r", "served"), ("none n", "count p *"), ("last", "sum b"),
                              ("sp 2..", "sp 1..")], args.samples)
            params = {"ten": 10}
            for query, expected in [(ALL_RS, n - 1), (LENGTH_AT_MOST, 10), (SIZE_AT_MOST, 10),
                                    (BOUNDED, 10), (COST, float(total)), (LENGTH_SUM, total)]:
                check(graph, query, params, expected)
            run = {name: (lambda q=query: graph.execute(q, params)) for name, query in [
                ("all rs", ALL_RS), ("served", SERVED), ("len <= 10", LENGTH_AT_MOST),
                ("size <= 10", SIZE_AT_MOST), ("*..10", BOUNDED), ("cost", COST),
                ("length", LENGTH_SUM)]}
            row(cls, n, run, [("all rs", "served"), ("len <= 10", "*..10"),
                              ("size <= 10", "*..10"), ("cost", "length")], args.samples)
        graph = cls()
        for n in sizes["reduce"]:
            params = {"n": n}
            check(graph, REDUCE, params, list(range(1, n + 1)))
            check(graph, REDUCE_TEXT, params, "x" * n)
            check(graph, COMPREHENSION, params, list(range(1, n + 1)))
            row(cls, n, {"reduce": lambda p=params: graph.execute(REDUCE, p),
                         "reduce ''": lambda p=params: graph.execute(REDUCE_TEXT, p),
                         "compr.": lambda p=params: graph.execute(COMPREHENSION, p)},
                [("reduce", "compr."), ("reduce ''", "compr.")], args.samples)


if __name__ == "__main__":
    main()
