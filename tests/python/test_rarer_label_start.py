"""A node written with two labels, the later one rare, is found from the rare label's members yet
answers exactly as the walk of its first label: the same rows, in the same order, the same errors,
on every store class, over random graphs whose label walks were reordered by label removals and
deletions.

Each query is compared with its twin that tests the second label in the WHERE through `labels(n)`,
which nothing serves, so the twin walks the first label."""

import random

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph

CLASSES = [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph]

# Property values of mixed kinds (a Boolean makes `n.k + 1` fail).
VALUES = [0, 1, 2, 2.5, "a", True]

# (MATCH with `n:A:L`, a WHERE condition or None, RETURN): the twin matches `n:A` and adds
# `'L' IN labels(n)` (L being B, the rare label, or Z, one no node carries).
QUERIES = [
    ("MATCH (n:A:B)", None, "RETURN n.i AS i"),
    ("MATCH (n:A:B)-[r:R]->(m)", None, "RETURN n.i AS i, m.i AS j, r.w AS w"),
    ("MATCH (n:A:B)-[:R]->(m)", None, "RETURN count(*) AS c"),
    ("MATCH (n:A:B)-[:R]-(m)", None, "RETURN n.i AS i, count(*) AS c"),
    ("MATCH (n:A:B {k: 1})<-[:S]-(m)", None, "RETURN n.i AS i, m.i AS j"),
    ("MATCH (n:A:B)", "n.k + 1 > 1", "RETURN n.i AS i"),
    ("MATCH (n:A:B)-[:R]->(m)", "m.k + n.k > 1", "RETURN n.i AS i, m.i AS j"),
    ("MATCH (n:A:B), (m:A)", "m.i < 3", "RETURN n.i AS i, m.i AS j"),
    ("MATCH (n:A:Z)", None, "RETURN n.i AS i"),
    ("OPTIONAL MATCH (n:A:B)-[:S]->(m)", None, "RETURN n.i AS i, m.i AS j"),
    ("MATCH (n:A:B)", None, "RETURN n.i AS i LIMIT 2"),
]


def outcome(graph, query):
    """The rows of `query` as (column, repr) pairs in column order, or its error's type and
    text."""
    try:
        return [[(key, repr(value)) for key, value in row.items()] for row in graph.execute(query)]
    except Exception as error:  # noqa: BLE001 - the error itself is compared
        return type(error).__name__, str(error)


def random_graph(cls, rng):
    """About 60 nodes carrying A, a few of them also B (and a few B without A), 80
    relationships; labels removed and put back and nodes deleted, so that the walks' orders are
    no longer those of creation."""
    graph = cls()
    ids = []
    for i in range(rng.randint(0, 60)):
        labels = ["A"] if rng.random() < 0.9 else []
        if rng.random() < 0.08:
            labels.append("B")
        properties = {"i": i}
        if rng.random() < 0.8:
            properties["k"] = rng.choice(VALUES)
        ids.append(graph.create_node(labels, properties))
    for _ in range(rng.randint(0, 80) if ids else 0):
        start = rng.choice(ids)
        end = start if rng.random() < 0.1 else rng.choice(ids)
        properties = {"w": rng.choice(VALUES)} if rng.random() < 0.8 else {}
        graph.create_relationship(start, end, rng.choice(["R", "R", "S"]), properties)
    for _ in range(rng.randint(0, 6)):
        label = rng.choice(["A", "B"])
        i = rng.randrange(60)
        graph.execute(f"MATCH (n) WHERE n.i = $i REMOVE n:{label}", {"i": i})
        if rng.random() < 0.5:
            graph.execute(f"MATCH (n) WHERE n.i = $i SET n:{label}", {"i": i})
    for _ in range(rng.randint(0, 3)):
        graph.execute("MATCH (n) WHERE n.i = $i DETACH DELETE n", {"i": rng.randrange(60)})
    return graph


def twin(match, where, projection):
    label = "B" if ":A:B" in match else "Z"
    condition = f"'{label}' IN labels(n)" + (f" AND ({where})" if where else "")
    return f"{match.replace(':A:' + label, ':A')} WHERE {condition} {projection}"


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_rare_second_label_finds_as_the_first_label_walks(cls):
    rng = random.Random(41)
    for _ in range(120):
        graph = random_graph(cls, rng)
        for match, where, projection in QUERIES:
            query = f"{match} {'WHERE ' + where + ' ' if where else ''}{projection}"
            expected = outcome(graph, twin(match, where, projection))
            # Twice: the second run may read what the first made the store keep.
            for _ in range(2):
                assert outcome(graph, query) == expected, query
