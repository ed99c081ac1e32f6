"""Standard algorithms of Graph against networkx on small random graphs."""

import functools
import random

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph
from test_algorithms import build

nx = pytest.importorskip("networkx")

SEEDS = range(6)


def random_graph(seed, nodes=25, edges=70, weighted=True, every_node_leaves=False):
    """The same random simple directed graph as a kestrin Graph and a networkx DiGraph."""
    rng = random.Random(seed)
    pairs = set()
    if every_node_leaves:  # no dangling node: a ring first
        pairs.update((i, i % nodes + 1) for i in range(1, nodes + 1))
    while len(pairs) < edges:
        a, b = rng.randint(1, nodes), rng.randint(1, nodes)
        if a != b:
            pairs.add((a, b))
    g = Graph()
    reference = nx.DiGraph()
    for _ in range(nodes):
        reference.add_node(g.create_node(["N"]))
    for a, b in sorted(pairs):
        weight = rng.randint(1, 9) if weighted else 1
        g.create_relationship(a, b, "R", {"weight": weight})
        reference.add_edge(a, b, weight=weight)
    return g, reference


@pytest.mark.parametrize("seed", SEEDS)
def test_pagerank(seed):
    g, reference = random_graph(seed, every_node_leaves=True)
    expected = nx.pagerank(reference, alpha=0.85, weight=None, tol=1e-12, max_iter=500)
    assert g.pagerank(max_iter=500) == pytest.approx(expected, abs=1e-7)


@pytest.mark.parametrize("seed", SEEDS)
@pytest.mark.parametrize("normalized", [True, False])
def test_betweenness_and_closeness(seed, normalized):
    g, reference = random_graph(seed, edges=45)
    assert g.betweenness_centrality(normalized) == pytest.approx(
        nx.betweenness_centrality(reference, normalized=normalized))
    # networkx measures closeness along incoming paths; kestrin along outgoing ones.
    assert g.closeness_centrality(normalized) == pytest.approx(
        nx.closeness_centrality(reference.reverse(), wf_improved=normalized))


@pytest.mark.parametrize("seed", SEEDS)
def test_shortest_path_lengths(seed):
    g, reference = random_graph(seed)
    lengths = dict(nx.all_pairs_dijkstra_path_length(reference))
    table = g.all_pairs_distances()
    assert set(table) == set(lengths)
    for source, row in table.items():
        assert row == pytest.approx(lengths[source])
    for source in (1, 7, 13):
        expected = {n: lengths[source].get(n, float("inf")) for n in reference}
        assert g.bellman_ford_distances(source) == pytest.approx(expected)
        for target in (2, 11, 20):
            found = g.dijkstra_path(source, target)
            if target in lengths[source]:
                cost, path = found
                assert cost == pytest.approx(lengths[source][target])
                assert sum(reference[a][b]["weight"] for a, b in zip(path, path[1:])) == cost
                assert g.astar_path(source, target)[0] == pytest.approx(cost)
                hops = nx.shortest_path_length(reference, source, target)
                assert len(g.bfs_path(source, target)) == hops + 1
            else:
                assert found is None
    floyd = g.floyd_warshall_distances()
    assert floyd == pytest.approx(
        {(a, b): lengths[a].get(b, float("inf")) for a in reference for b in reference})


@pytest.mark.parametrize("seed", SEEDS)
def test_components(seed):
    g, reference = random_graph(seed, nodes=30, edges=25)
    as_sets = lambda groups: sorted(sorted(group) for group in groups)
    assert as_sets(g.connected_components()) == as_sets(nx.weakly_connected_components(reference))
    assert as_sets(g.strongly_connected_components()) == as_sets(
        nx.strongly_connected_components(reference))


@pytest.mark.parametrize("seed", SEEDS)
def test_max_flow(seed):
    g, reference = random_graph(seed, nodes=15, edges=45)
    for source, sink in ((1, 15), (3, 8), (12, 2)):
        expected = nx.maximum_flow_value(reference, source, sink, capacity="weight")
        value, flows = g.max_flow(source, sink)
        assert value == pytest.approx(expected)
        assert g.min_cut_capacity(source, sink) == pytest.approx(expected)
        for (a, b), flow in flows.items():
            assert 0 < flow <= reference[a][b]["weight"] + 1e-9


@pytest.mark.parametrize("seed", SEEDS)
def test_spanning_tree_weight(seed):
    g, reference = random_graph(seed, nodes=20, edges=40)
    for method, pick, networkx_tree in (
        (g.minimum_spanning_tree, min, nx.minimum_spanning_tree),
        (g.maximum_spanning_tree, max, nx.maximum_spanning_tree),
    ):
        undirected = nx.Graph()
        undirected.add_nodes_from(reference)
        for a, b, weight in reference.edges(data="weight"):
            if undirected.has_edge(a, b):
                weight = pick(weight, undirected[a][b]["weight"])
            undirected.add_edge(a, b, weight=weight)
        expected = networkx_tree(undirected).size(weight="weight")
        assert sum(weight for _, _, weight in method()) == pytest.approx(expected)


@functools.cache
def matching_cases():
    """3,000 random multigraphs of 2-60 nodes, sparse to dense, with self-loops, parallel
    relationships either way round and up to two nodes deleted, each with the size of a maximum
    matching: (node count, relationships, deleted nodes, size)."""
    rng = random.Random(32)
    cases = []
    for _ in range(3000):
        nodes = rng.randint(2, 60)
        edges = []
        for _ in range(int(nodes * rng.uniform(0.3, 1.8))):
            a = rng.randint(1, nodes)
            edges.append((a, a) if rng.random() < 0.05 else (a, rng.randint(1, nodes)))
            if rng.random() < 0.1:
                edges.append(edges[-1][::-1])
        gone = rng.sample(range(1, nodes + 1), rng.randint(0, min(2, nodes)))
        reference = nx.Graph((a, b) for a, b in edges if a != b)
        reference.remove_nodes_from(gone)
        size = len(nx.max_weight_matching(reference, maxcardinality=True))
        cases.append((nodes, edges, gone, size))
    return cases


@pytest.mark.parametrize("graph_class", [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph])
def test_max_cardinality_matching_is_a_maximum_matching(graph_class):
    for case, (nodes, edges, gone, size) in enumerate(matching_cases()):
        g = build(nodes, edges, graph_class)
        for node in gone:
            g.execute(f"MATCH (n) WHERE id(n) = {node} DETACH DELETE n")
        matching = g.max_cardinality_matching()
        joined = {(min(a, b), max(a, b)) for a, b in edges if a not in gone and b not in gone}
        matched = [node for pair in matching for node in pair]
        assert len(set(matched)) == len(matched), (case, matching)
        assert all(a < b and (a, b) in joined for a, b in matching), (case, matching)
        assert len(matching) == size, (case, matching)
        assert matching == sorted(matching)
        assert g.max_cardinality_matching() == matching
