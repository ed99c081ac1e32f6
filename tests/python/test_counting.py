"""Counts read off the stores' relationship counters stay exact when a failing query's changes are
undone: the relationships it deleted and created leave the per-type, self-loop and degree counts
as they were."""

import pytest

import kestrin

STORE_CLASSES = [getattr(kestrin, name)
                 for name in ("Graph", "NetworKitGraph", "RustworkxGraph", "GraphrsGraph")
                 if hasattr(kestrin, name)]

COUNTS = [
    "MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c) RETURN count(*) AS n",
    "MATCH (a)-[:KNOWS]-(b)-[:KNOWS]-(c) RETURN count(*) AS n",
    "MATCH (a)-[:KNOWS]-(b) RETURN count(*) AS n",
    "MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c) WHERE id(a) = $id RETURN count(*) AS n",
    "MATCH (a)-[:KNOWS]-(b)-[:KNOWS]-(c) WHERE id(a) = $id RETURN count(*) AS n",
]


@pytest.mark.parametrize("store_class", STORE_CLASSES, ids=lambda c: c.__name__)
def test_counts_after_a_rolled_back_query(store_class):
    graph = store_class()
    ids = [graph.create_node(["Person"], {"i": i}) for i in range(4)]
    for start, end in [(0, 1), (0, 1), (1, 2), (2, 0), (3, 1), (1, 3)]:
        graph.create_relationship(ids[start], ids[end], "KNOWS", {})
    graph.create_relationship(ids[0], ids[3], "LIKES", {})
    graph.create_relationship(ids[2], ids[2], "LIKES", {})

    def counts():
        return [graph.execute(query, {"id": ids[1]})[0]["n"] for query in COUNTS]

    def enumerated():
        return [len(graph.execute(query.replace("count(*) AS n", "a"), {"id": ids[1]}))
                for query in COUNTS]

    before = counts()
    assert before == enumerated()
    # Removes every LIKES (which leaves KNOWS on every relationship), adds a KNOWS self-loop and
    # detaches a node, then fails.
    with pytest.raises(RuntimeError, match="Cannot multiply"):
        graph.execute("MATCH ()-[r:LIKES]->() DELETE r "
                      "WITH count(*) AS deleted MATCH (a {i: 1}) CREATE (a)-[:KNOWS]->(a) "
                      "WITH a MATCH (d {i: 3}) DETACH DELETE d "
                      "WITH 1 AS one UNWIND [1, 'a'] AS x RETURN x * 2")
    assert counts() == before
    graph.execute("MATCH ()-[r:LIKES]->() DELETE r")
    assert counts() == enumerated()
