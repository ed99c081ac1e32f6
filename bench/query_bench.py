"""Query round trips of kestrin on 100,000 Person nodes (medians per call).

Run from an environment where kestrin is installed:  python bench/query_bench.py
Measures: RETURN 1; a point lookup by property without an index; an aggregation by age % 10;
a filter with ORDER BY ... LIMIT 10.
"""

import random
import statistics
import time

from kestrin import Graph

NODES = 100_000


def median_us(graph, query, params=None, repeat=50):
    graph.execute(query, params)
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        graph.execute(query, params)
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1e6


def main():
    graph = Graph()
    rng = random.Random(7)
    for i in range(NODES):
        graph.create_node(["Person"], {"id": i, "name": f"p{i}", "age": rng.randrange(18, 90)})
    cases = [
        ("RETURN 1", "RETURN 1", None, 20_000),
        ("point lookup", "MATCH (n:Person {id: $id}) RETURN n.name", {"id": NODES // 2}, 50),
        ("aggregation", "MATCH (n:Person) RETURN n.age % 10 AS k, count(*) AS c", None, 20),
        ("order + limit",
         "MATCH (n:Person) WHERE n.age > 30 RETURN n.name, n.age ORDER BY n.age DESC, n.id LIMIT 10",
         None, 20),
    ]
    for name, query, params, repeat in cases:
        print(f"{name:14s} {median_us(graph, query, params, repeat):12.1f} us")


if __name__ == "__main__":
    main()
