"""Expression throughput per row: 1,000,000 rows from UNWIND range(1, 1000000), each kind of
expression evaluated once per row and folded by an aggregate, so no result rows cross into Python.

Run from an environment where kestrin is installed:  python bench/expression_bench.py [--rows N]
Per-row cost of an expression = (time of the query with it - time of the same query projecting the
bare variable) / rows; the baseline row cost (UNWIND + the aggregate) is printed too.
"""

import argparse
import statistics
import time

from kestrin import execute

EXPRESSIONS = [
    ("arithmetic", "x * 2 + 1"),
    ("comparison", "x % 7 = 3"),
    ("string function", "toUpper('abc' + toString(x % 10))"),
    ("CASE", "CASE WHEN x % 3 = 0 THEN 'fizz' WHEN x % 5 = 0 THEN 'buzz' ELSE 'n' END"),
    ("list comprehension", "size([y IN [1, 2, 3, 4] WHERE y > x % 4 | y * 2])"),
]


def seconds(query, params, repeat):
    execute(query, params)
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        execute(query, params)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    params = {"n": args.rows}
    template = "UNWIND range(1, $n) AS x RETURN count({})"
    base = seconds(template.format("x"), params, args.repeat)
    print(f"baseline (UNWIND + count): {base / args.rows * 1e9:8.1f} ns per row")
    for name, expression in EXPRESSIONS:
        total = seconds(template.format(expression), params, args.repeat)
        print(f"{name:20s} {(total - base) / args.rows * 1e9:8.1f} ns per row  ({expression})")


if __name__ == "__main__":
    main()
