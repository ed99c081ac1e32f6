"""Cycles, closure, DAG paths, colourings and community partitions of Graph against networkx and
against the definitions they implement, on small random graphs."""

import collections
import itertools
import random

import pytest

from kestrin import Graph
from test_algorithms_networkx import random_graph

nx = pytest.importorskip("networkx")

SEEDS = range(6)


def both_graphs(nodes, relationships):
    """A kestrin Graph and a networkx DiGraph of nodes 1..nodes and (source, target, weight)
    relationships, created in the order given."""
    g = Graph()
    for _ in range(nodes):
        g.create_node(["N"])
    reference = nx.DiGraph()
    reference.add_nodes_from(range(1, nodes + 1))
    for a, b, weight in relationships:
        g.create_relationship(a, b, "R", {"weight": weight})
        reference.add_edge(a, b, weight=weight)
    return g, reference


def random_dag(seed, nodes=30, edges=80):
    """A random DAG: relationships from lower to higher ids, weights 1..9."""
    rng = random.Random(seed)
    pairs = set()
    while len(pairs) < edges:
        pairs.add(tuple(sorted(rng.sample(range(1, nodes + 1), 2))))
    return both_graphs(nodes, [(a, b, rng.randint(1, 9)) for a, b in sorted(pairs)])


def rotated(cycle):
    """A cycle without its closing node, rotated to start at its smallest node."""
    start = cycle.index(min(cycle))
    return tuple(cycle[start:] + cycle[:start])


@pytest.mark.parametrize("seed", SEEDS)
def test_every_cycle_once_per_member(seed):
    g, reference = random_graph(seed, nodes=10, edges=22)
    listed = collections.Counter()
    for cycle in g.find_cycles():
        assert cycle[0] == cycle[-1]
        listed[rotated(cycle[:-1])] += 1
    expected = {rotated(cycle): len(cycle) for cycle in nx.simple_cycles(reference)}
    assert listed == expected


@pytest.mark.parametrize("seed", SEEDS)
def test_transitive_closure(seed):
    g, reference = random_graph(seed, nodes=20, edges=30)
    closure = g.transitive_closure()
    assert len(closure) == len(set(closure))
    assert set(closure) == set(nx.transitive_closure(reference, reflexive=None).edges())


@pytest.mark.parametrize("seed", SEEDS)
def test_topological_order_and_longest_paths(seed):
    g, reference = random_dag(seed)
    order = g.topological_sort()
    position = {node: i for i, node in enumerate(order)}
    assert sorted(order) == sorted(reference)
    assert all(position[a] < position[b] for a, b in reference.edges())

    length, path = g.dag_longest_path()
    assert length == len(path) - 1 == nx.dag_longest_path_length(reference, weight=None)
    assert all(reference.has_edge(a, b) for a, b in itertools.pairwise(path))
    cost, path = g.dag_longest_path_weighted()
    assert cost == nx.dag_longest_path_length(reference, weight="weight")
    assert cost == sum(reference.edges[a, b]["weight"] for a, b in itertools.pairwise(path))

    cyclic, cyclic_reference = random_graph(seed, nodes=12, edges=30)
    assert cyclic.is_dag() is nx.is_directed_acyclic_graph(cyclic_reference)


@pytest.mark.parametrize("seed", SEEDS)
def test_colourings_are_proper(seed):
    g, reference = random_graph(seed)
    colors = g.node_coloring()
    assert set(colors) == set(reference)
    assert all(colors[a] != colors[b] for a, b in reference.edges())
    assert max(colors.values()) + 1 >= g.chromatic_number() >= 2

    edge_colors = g.edge_coloring()
    assert set(edge_colors) == set(reference.edges())
    for first, second in itertools.combinations(edge_colors, 2):
        if set(first) & set(second):
            assert edge_colors[first] != edge_colors[second], (first, second)


def modularity_by_definition(reference, node_to_community):
    """(1/2m) * sum over ordered same-community pairs of (A_ij - k_i * k_j / 2m), k the out-degree
    and A read from the outgoing relationships."""
    two_m = 2 * reference.number_of_edges()
    total = 0.0
    for i, j in itertools.product(node_to_community, repeat=2):
        if node_to_community[i] == node_to_community[j]:
            adjacent = 1.0 if reference.has_edge(i, j) else 0.0
            total += adjacent - reference.out_degree(i) * reference.out_degree(j) / two_m
    return total / two_m


@pytest.mark.parametrize("seed", SEEDS)
@pytest.mark.parametrize("method", ["louvain_communities", "label_propagation_communities"])
def test_community_partitions_and_their_modularity(seed, method):
    g, reference = random_graph(seed, nodes=30, edges=60)
    result = getattr(g, method)()
    node_to_community = result["node_to_community"]
    assert set(node_to_community) == set(reference)
    assert sorted(map(sorted, result["communities"])) == sorted(
        sorted(node for node, number in node_to_community.items() if number == community)
        for community in range(result["num_communities"]))
    assert result["modularity"] == pytest.approx(
        modularity_by_definition(reference, node_to_community), abs=1e-12)


def random_oriented_graph(seed, nodes=14, edges=20):
    """A random simple graph, each edge given one random direction; the relationships are
    created in ascending (source, target) order."""
    rng = random.Random(seed)
    pairs = set()
    while len(pairs) < edges:
        pairs.add(tuple(sorted(rng.sample(range(1, nodes + 1), 2))))
    oriented = sorted(pair if rng.random() < 0.5 else pair[::-1] for pair in pairs)
    return both_graphs(nodes, [(a, b, 1) for a, b in oriented])


@pytest.mark.parametrize("seed", range(12))
def test_girvan_newman_follows_edge_betweenness(seed):
    # Without relationships both ways between two nodes, the pairs are the edges of the undirected
    # graph; each removal takes the edge of highest betweenness, of equals the first relationship
    # in (source, target) order.
    g, reference = random_oriented_graph(seed)
    remaining = set(reference.edges())
    undirected = reference.to_undirected()
    k = nx.number_connected_components(undirected) + 2
    while nx.number_connected_components(undirected) < k:
        scores = nx.edge_betweenness_centrality(undirected, normalized=False)
        top = max(scores.values())
        first = min(edge if edge in remaining else edge[::-1]
                    for edge, score in scores.items() if score > top - 1e-9)
        remaining.remove(first)
        undirected.remove_edge(*first)
    result = g.girvan_newman_communities(k)
    assert sorted(map(sorted, result["communities"])) == sorted(
        map(sorted, nx.connected_components(undirected)))
    assert result["modularity"] == pytest.approx(
        modularity_by_definition(reference, result["node_to_community"]), abs=1e-12)
