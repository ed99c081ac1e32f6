"""Label tests written in the WHERE against the same labels written in the pattern.

The data of batched_match_bench.py: n `:Person` nodes, m `:KNOWS` relationships, a sixth of them
into one `:Hub` node. Each row times a query whose WHERE tests a node's label (`h:Hub`) and, in one
run, interleaved, its yardstick: the same query with the label written on the node in the pattern,
which gives the same rows. The ratio query / yardstick should be near 1. Forms: the far end, the
start (labelled already, or not), incoming and undirected steps, two steps, beside a property
filter, in an OPTIONAL MATCH, a label no node carries, and negation (a filter only: its yardstick is
the query without it).

    .venv/bin/python bench/label_test_bench.py [--quick] [--classes Graph,...]

Runs with any build of kestrin on the path: the same script measures a baseline's .venv.
"""

import os
import tempfile

import kestrin
from batched_match_bench import Data, arguments
from id_seek_bench import interleaved

# (case, query, yardstick)
CASES = [
    ("far Hub, avg",
     "MATCH (a:Person)-[r:KNOWS]->(h) WHERE h:Hub RETURN a.age, avg(r.w)",
     "MATCH (a:Person)-[r:KNOWS]->(h:Hub) RETURN a.age, avg(r.w)"),
    ("far Person, count",
     "MATCH (a:Person)-[r:KNOWS]->(h) WHERE h:Person RETURN count(*)",
     "MATCH (a:Person)-[r:KNOWS]->(h:Person) RETURN count(*)"),
    ("far, and a filter",
     "MATCH (a:Person)-[:KNOWS]->(b) WHERE a.age >= 30 AND b:Person RETURN b.age, count(*)",
     "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.age >= 30 RETURN b.age, count(*)"),
    ("incoming, far",
     "MATCH (b:Person)<-[:KNOWS]-(a) WHERE a:Person RETURN a.age, count(*)",
     "MATCH (b:Person)<-[:KNOWS]-(a:Person) RETURN a.age, count(*)"),
    ("undirected, far",
     "MATCH (a:Hub)-[:KNOWS]-(b) WHERE b:Person RETURN b.age, count(*)",
     "MATCH (a:Hub)-[:KNOWS]-(b:Person) RETURN b.age, count(*)"),
    ("two labels, far",
     "MATCH (a:Person)-[:KNOWS]->(b) WHERE b:Person:Hub RETURN count(*)",
     "MATCH (a:Person)-[:KNOWS]->(b:Person:Hub) RETURN count(*)"),
    ("two steps",
     "MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c) WHERE a.age = 30 AND b:Person AND c:Hub "
     "RETURN count(*)",
     "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Hub) WHERE a.age = 30 RETURN count(*)"),
    ("start labelled",
     "MATCH (a:Person)-[:KNOWS]->(b) WHERE a:Hub RETURN count(*)",
     "MATCH (a:Person:Hub)-[:KNOWS]->(b) RETURN count(*)"),
    ("start, counted",
     "MATCH (a)-[:KNOWS]->(b:Person) WHERE a:Person RETURN count(*)",
     "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN count(*)"),
    ("start, grouped",
     "MATCH (h)<-[r:KNOWS]-(a:Person) WHERE h:Hub RETURN a.age, avg(r.w)",
     "MATCH (h:Hub)<-[r:KNOWS]-(a:Person) RETURN a.age, avg(r.w)"),
    ("absent label",
     "MATCH (a:Person)-[:KNOWS]->(b) WHERE b:Nowhere RETURN count(*)",
     "MATCH (a:Person)-[:KNOWS]->(b:Nowhere) RETURN count(*)"),
    ("optional",
     "MATCH (a:Person) WHERE a.age = 7 OPTIONAL MATCH (a)-[:KNOWS]->(h) WHERE h:Hub "
     "RETURN count(h)",
     "MATCH (a:Person) WHERE a.age = 7 OPTIONAL MATCH (a)-[:KNOWS]->(h:Hub) RETURN count(h)"),
    ("not, far",
     "MATCH (a:Person)-[r:KNOWS]->(h) WHERE NOT h:Hub RETURN a.age, avg(r.w)",
     "MATCH (a:Person)-[r:KNOWS]->(h) RETURN a.age, avg(r.w)"),
]


def main():
    args, n, m = arguments(__doc__.split("\n\n")[0])
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "graph.json")
        Data(n, m).graph().save(path)
        print(f"{n:,} Person nodes, {m:,} KNOWS relationships; ratio = query / yardstick")
        print(f"{'class':15} {'case':18} {'query ms':>10} {'yardstick ms':>13} {'ratio':>8}",
              flush=True)
        for name in args.classes.split(","):
            graph = getattr(kestrin, name).load(path)
            for case, query, yardstick in CASES:
                if not case.startswith("not"):  # the same rows, the order aside
                    assert sorted(map(repr, graph.execute(query))) == sorted(
                        map(repr, graph.execute(yardstick))), case
                query_s, yardstick_s = interleaved(lambda text=query: graph.execute(text),
                                                   lambda text=yardstick: graph.execute(text))
                print(f"{name:15} {case:18} {query_s * 1e3:10.3f} {yardstick_s * 1e3:13.3f} "
                      f"{query_s / yardstick_s:8.2f}", flush=True)
            del graph


if __name__ == "__main__":
    main()
