"""Algorithm methods of Graph: pinned results on small graphs, argument handling, and the fixes
for matchings, flows between one node and itself, Dijkstra with negative weights and huge path
counts."""

import collections
import math
import random
import sys
import textwrap

import pytest

from kestrin import Graph, GraphrsGraph, NetworKitGraph, RustworkxGraph
from interrupting import output_after_ctrl_c


def build(node_count, edges, graph_class=Graph):
    """A graph with `node_count` nodes (ids 1..node_count) and the given relationships, each
    (start, end) or (start, end, weight)."""
    g = graph_class()
    ids = [g.create_node(["N"]) for _ in range(node_count)]
    assert ids == list(range(1, node_count + 1))
    for edge in edges:
        properties = {"weight": edge[2]} if len(edge) == 3 else None
        g.create_relationship(edge[0], edge[1], "R", properties)
    return g


DIAMOND = [(1, 2), (1, 3), (2, 4), (3, 4)]


# ---- paths --------------------------------------------------------------------------------------


def test_tie_orders_of_the_three_path_searches():
    g = build(4, DIAMOND)
    assert g.bfs_path(1, 4) == [1, 2, 4]
    assert g.dijkstra_path(1, 4) == (2.0, [1, 3, 4])  # the larger slot leaves the queue first
    assert g.astar_path(1, 4) == (2.0, [1, 2, 4])
    assert g.astar_path(1, 4, None) == (2.0, [1, 2, 4])


def one_way_bfs_path(out, source, target):
    """The breadth-first path searched from the source alone, each node keeping the first
    predecessor that reaches it; `out` maps each node to its successors in list order."""
    predecessor = {source: None}
    queue = collections.deque([source])
    while queue:
        node = queue.popleft()
        for successor in out[node]:
            if successor not in predecessor:
                predecessor[successor] = node
                queue.append(successor)
    if target not in predecessor:
        return None
    path = [target]
    while predecessor[path[-1]] is not None:
        path.append(predecessor[path[-1]])
    return path[::-1]


@pytest.mark.parametrize("graph_class", [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph])
def test_bfs_path_is_the_one_way_search_path(graph_class):
    # Many equally short paths, parallel relationships and self-loops; a node deleted before the
    # relationships are made leaves a gap.
    for seed in range(20):
        rng = random.Random(seed)
        nodes = rng.randint(3, 40)
        g = build(nodes, [], graph_class)
        gone = rng.randint(1, nodes)
        g.execute(f"MATCH (n) WHERE id(n) = {gone} DETACH DELETE n")
        out = {node: [] for node in range(1, nodes + 1) if node != gone}
        for _ in range(rng.randint(0, 4 * nodes)):
            a, b = rng.choice(list(out)), rng.choice(list(out))
            g.create_relationship(a, b, "R")
            out[a].append(b)
        for source in out:
            for target in out:
                assert g.bfs_path(source, target) == one_way_bfs_path(out, source, target), (
                    seed, source, target)


def test_path_to_itself_and_unreachable_and_unknown():
    g = build(3, [(1, 2)])
    calls = []
    assert g.bfs_path(2, 2) == [2]
    assert g.dijkstra_path(2, 2) == (0.0, [2])
    assert g.astar_path(2, 2, lambda n: calls.append(n) or 0.0) == (0.0, [2])
    assert calls == []
    for method in ("bfs_path", "dijkstra_path", "astar_path", "max_flow", "min_cut_capacity"):
        assert getattr(g, method)(1, 99) is None
        assert getattr(g, method)(99, 1) is None
    assert g.bellman_ford_distances(99) is None
    assert g.bfs_path(1, 3) is None
    assert g.dijkstra_path(1, 3) is None
    assert g.astar_path(1, 3) is None


def test_weights_come_from_numeric_weight_property_only():
    g = build(3, [(1, 2, 2.5), (2, 3, 2), (1, 3, "3")])
    g.create_relationship(1, 3, "R", {"weight": True})
    assert g.dijkstra_path(1, 3) == (1.0, [1, 3])
    assert g.dijkstra_path(1, 2) == (2.5, [1, 2])
    assert g.bellman_ford_distances(1) == {1: 0.0, 2: 2.5, 3: 1.0}
    assert build(2, [(1, 2, 5), (1, 2, 2)]).floyd_warshall_distances()[(1, 2)] == 2.0


@pytest.mark.parametrize(
    "heuristic",
    [lambda n: 1 / 0, lambda n: "far", lambda n: None, 5],
    ids=["raises", "str", "none", "not-callable"],
)
def test_failing_heuristics_count_as_zero(heuristic):
    g = build(4, DIAMOND)
    assert g.astar_path(1, 4, heuristic) == (2.0, [1, 2, 4])


@pytest.mark.parametrize("exception", [KeyboardInterrupt, SystemExit, MemoryError, RecursionError])
def test_heuristic_raising_a_fatal_exception_ends_the_search(exception):
    calls = []

    def heuristic(node):
        calls.append(node)
        raise exception

    g = build(4, DIAMOND)
    with pytest.raises(exception):
        g.astar_path(1, 4, heuristic)
    assert len(calls) == 1
    assert g.astar_path(1, 4) == (2.0, [1, 2, 4])


def test_heuristic_is_asked_by_node_id_and_cannot_change_the_graph():
    g = build(4, DIAMOND)
    asked = []

    def heuristic(node):
        asked.append(node)
        g.create_node(["Intruder"])  # refused by the borrow; counts as 0.0
        return 0.0

    assert g.astar_path(1, 4, heuristic) == (2.0, [1, 2, 4])
    assert asked[0] == 1 and set(asked) <= {1, 2, 3, 4}
    assert g.node_count() == 4

    # An overestimate steers the search onto the dearer route; the cost is that route's.
    g2 = build(3, [(1, 2, 1), (2, 3, 1), (1, 3, 5)])
    assert g2.astar_path(1, 3, lambda n: 100 if n == 2 else 0) == (5.0, [1, 3])
    assert g2.astar_path(1, 3, lambda n: 3) == (2.0, [1, 2, 3])


def test_dijkstra_with_negative_weight_finds_the_cheapest_path():
    # The direct edge leaves the queue first; the cheaper route only shows after re-expansion.
    g = build(3, [(1, 3, 1), (1, 2, 2), (2, 3, -5)])
    assert g.dijkstra_path(1, 3) == (-3.0, [1, 2, 3])


def test_dijkstra_over_a_negative_cycle_terminates():
    g = build(4, [(1, 2, 1), (2, 3, -3), (3, 2, 1), (2, 4, 1)])
    assert g.dijkstra_path(1, 4) is None
    assert g.bellman_ford_distances(1) is None
    distances = g.all_pairs_distances()  # terminates; values unspecified
    assert set(distances) == {1, 2, 3, 4}


def test_distance_tables():
    g = build(2, [])
    assert g.floyd_warshall_distances() == {
        (1, 1): 0.0, (1, 2): math.inf, (2, 1): math.inf, (2, 2): 0.0}
    assert build(2, [(1, 2)]).all_pairs_distances() == {1: {1: 0.0, 2: 1.0}, 2: {2: 0.0}}
    assert build(3, [(1, 2)]).bellman_ford_distances(1) == {1: 0.0, 2: 1.0, 3: math.inf}
    assert build(1, []).bellman_ford_distances(1) == {1: 0.0}
    assert build(1, [(1, 1, -1)]).bellman_ford_distances(1) is None
    # A negative cycle is relaxed again for every later pair of its row.
    assert build(2, [(1, 1, -2), (1, 2, 1)]).floyd_warshall_distances() == {
        (1, 1): -4.0, (1, 2): -3.0, (2, 1): math.inf, (2, 2): 0.0}


# ---- centrality ---------------------------------------------------------------------------------


def test_centralities_on_a_path():
    g = build(3, [(1, 2), (2, 3)])
    assert g.degree_centrality() == {1: 1.0, 2: 1.0, 3: 0.0}
    assert g.closeness_centrality(False) == pytest.approx({1: 2 / 3, 2: 1.0, 3: 0.0})
    assert g.closeness_centrality() == pytest.approx({1: 2 / 3, 2: 0.5, 3: 0.0})
    assert g.betweenness_centrality(False) == {1: 0.0, 2: 1.0, 3: 0.0}
    assert g.betweenness_centrality() == {1: 0.0, 2: 0.5, 3: 0.0}


def test_parallel_relationships_are_separate_shortest_paths():
    g = build(4, [(1, 2), (1, 2), (1, 3), (2, 4), (3, 4)])
    scores = g.betweenness_centrality(normalized=False)
    assert scores[2] == pytest.approx(2 / 3) and scores[3] == pytest.approx(1 / 3)
    assert g.degree_centrality()[1] == 3.0


def test_pagerank_rounds_and_arguments():
    g = build(2, [(1, 2)])
    assert g.pagerank() == pytest.approx({1: 0.075, 2: 0.13875})
    assert g.pagerank() == g.pagerank(0.85, 100)
    assert g.pagerank(max_iter=1) == pytest.approx({1: 0.075, 2: 0.5})
    assert g.pagerank(max_iter=0) == {1: 0.5, 2: 0.5}
    assert g.pagerank(damping=1) == pytest.approx({1: 0.0, 2: 0.0})
    assert build(3, [(1, 2), (2, 3), (3, 1)]).pagerank() == pytest.approx({1: 1 / 3, 2: 1 / 3, 3: 1 / 3})
    assert Graph().pagerank() == {}


def test_pagerank_on_a_small_graph_stops_on_ctrl_c():
    # Three nodes whose ranks swing between two states for ever; Ctrl-C comes from this process.
    # The child starts with SIGINT ignored, as a background job does, and installs its own handler.
    script = textwrap.dedent("""
        import signal
        signal.signal(signal.SIGINT, signal.default_int_handler)
        from kestrin import Graph
        g = Graph()
        for _ in range(3):
            g.create_node(["N"])
        for a, b in [(1, 2), (2, 1), (3, 1)]:
            g.create_relationship(a, b, "R")
        try:
            print("running", flush=True)
            g.pagerank(1.0, 2**64 - 1)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
    """)
    output = output_after_ctrl_c(script, 0.3)
    assert output == "interrupted\n"


@pytest.mark.parametrize(
    "call",
    [
        lambda g: g.pagerank(max_iter=-1),
        lambda g: g.pagerank(damping="high"),
        lambda g: g.betweenness_centrality(normalized=1),
        lambda g: g.closeness_centrality(0),
        lambda g: g.girvan_newman_communities(),
        lambda g: g.bfs_path(1),
        lambda g: g.max_flow(-1, 2),
        lambda g: g.louvain_communities(resolution="x"),
    ],
)
def test_argument_errors(call):
    with pytest.raises(TypeError):
        call(build(2, [(1, 2)]))


def test_betweenness_path_counts_do_not_overflow():
    # 70 layers of two nodes, each fully joined to the next: 2^70 shortest paths end to end.
    layers = 70
    edges = []
    for layer in range(layers - 1):
        for a in (0, 1):
            for b in (0, 1):
                edges.append((2 * layer + a + 1, 2 * layer + 2 + b + 1))
    g = build(2 * layers, edges)
    scores = g.betweenness_centrality(normalized=False)
    assert all(math.isfinite(value) for value in scores.values())
    # A node of layer i carries half of the paths of each of the 2i * 2(layers - 1 - i) pairs
    # of nodes on either side of it.
    i = 10
    assert scores[2 * i + 1] == pytest.approx(2 * i * (layers - 1 - i))


# ---- flow ---------------------------------------------------------------------------------------


def test_max_flow_and_min_cut():
    g = build(3, [(1, 2), (2, 3)])
    assert g.max_flow(1, 3) == (1.0, {(1, 2): 1.0, (2, 3): 1.0})
    assert g.min_cut_capacity(1, 3) == 1.0
    parallel = build(2, [(1, 2, 2), (1, 2, 3)])
    assert parallel.max_flow(1, 2) == (5.0, {(1, 2): 5.0})
    assert parallel.min_cut_capacity(1, 2) == 5.0
    bottleneck = build(5, [(1, 2), (2, 3), (3, 4), (1, 5), (5, 3)])
    assert bottleneck.max_flow(1, 4)[0] == 1.0
    assert bottleneck.min_cut_capacity(1, 4) == 1.0
    assert g.max_flow(3, 1) == (0.0, {})
    assert g.min_cut_capacity(3, 1) == 0.0


def test_flow_is_net_per_pair():
    g = build(4, [(1, 2, 4), (2, 3, 3), (3, 2, 2), (3, 4, 4), (1, 3, 1)])
    value, flows = g.max_flow(1, 4)
    assert value == 4.0
    assert not ((2, 3) in flows and (3, 2) in flows)


def test_flow_from_a_node_to_itself_is_empty():
    g = build(2, [(1, 2), (2, 1)])
    assert g.max_flow(1, 1) == (0.0, {})
    assert g.min_cut_capacity(1, 1) == 0.0


def test_flow_with_awkward_capacities_terminates():
    g = build(4, [(1, 2, 0.1), (1, 3, 0.2), (2, 4, 0.3), (3, 2, 0.7), (3, 4, 0.1)])
    value, _ = g.max_flow(1, 4)
    assert value == pytest.approx(0.3)
    assert g.min_cut_capacity(1, 4) == pytest.approx(0.3)


# ---- spanning trees and matchings ---------------------------------------------------------------


def test_spanning_forests():
    triangle = build(3, [(1, 2, 1), (2, 3, 2), (1, 3, 3)])
    assert triangle.minimum_spanning_tree() == [(1, 2, 1.0), (2, 3, 2.0)]
    assert triangle.maximum_spanning_tree() == [(1, 3, 3.0), (2, 3, 2.0)]
    two = build(4, [(1, 2, 2), (3, 4, 5)])
    assert two.minimum_spanning_tree() == [(1, 2, 2.0), (3, 4, 5.0)]
    assert two.maximum_spanning_tree() == [(3, 4, 5.0), (1, 2, 2.0)]
    parallel = build(2, [(1, 2, 1), (1, 2, 4), (1, 1, 0)])
    assert parallel.minimum_spanning_tree() == [(1, 2, 1.0)]
    assert parallel.maximum_spanning_tree() == [(1, 2, 4.0)]


def test_matchings():
    greedy = build(4, [(1, 2, 3), (2, 3, 4), (3, 4, 3)])
    assert greedy.max_weight_matching() == [(2, 3)]
    assert sorted(build(4, [(1, 2), (1, 3), (4, 2)]).max_cardinality_matching()) == [(1, 3), (2, 4)]
    path = build(4, [(1, 2), (2, 3), (3, 4)])
    assert sorted(path.max_cardinality_matching()) == [(1, 2), (3, 4)]
    assert sorted(path.max_weight_matching()) == [(1, 2), (3, 4)]


@pytest.mark.parametrize(
    "node_count, edges, expected",
    [
        # The search from 3 re-matches 1, whose search must not come back to the start 3.
        (3, [(1, 2), (1, 3), (3, 2)], [(1, 2)]),
        # The search from 5 re-matches 2, whose search must not re-match 4, the mate of 1 on the
        # path.
        (6, [(3, 6), (4, 2), (5, 3), (2, 1), (2, 3), (1, 4)], [(1, 4), (2, 3)]),
        # A self-loop pairs nothing.
        (2, [(1, 1), (1, 2)], [(1, 2)]),
        (3, [(1, 1), (1, 3), (2, 1)], [(1, 3)]),
        (1, [(1, 1)], []),
        # The search along outgoing edges pairs 1 with 2 only; 3-2=1-4 needs 4->1 against its
        # direction.
        (4, [(1, 2), (3, 2), (4, 1)], [(1, 4), (2, 3)]),
        # 2-3 and 4-5 paired, 1 and 6 free: the augmenting path 1-4=5-3=2-6 leaves the odd cycle
        # 1-2-3-5-4 from 2, which the search from 1 reaches as an inner node.
        (6, [(2, 3), (2, 1), (2, 6), (4, 5), (4, 1), (3, 5)], [(1, 4), (2, 6), (3, 5)]),
        # The search from 6 contracts the blossom 5-1-2, then the cycle 6-3-4-2-1-5-7 around it:
        # the walk from 2 must pass that blossom on to 7, which leads to the free 8, not stop at
        # its base 5. The search from 10 the same: blossom 8-2-6, cycle 10-7-9-2-6-8-5, free 11.
        (8, [(6, 7), (3, 4), (1, 2), (5, 7), (1, 5), (2, 4), (3, 6), (2, 5), (7, 8)],
         [(1, 5), (2, 4), (3, 6), (7, 8)]),
        (11, [(11, 5), (6, 2), (5, 8), (6, 8), (8, 2), (10, 5), (2, 9), (9, 7), (7, 10)],
         [(2, 9), (5, 11), (6, 8), (7, 10)]),
        # Walks that stopped short left parent pointers that made the flip of a path go round
        # in a cycle for ever.
        (34, [(11, 29), (7, 2), (32, 12), (19, 26), (9, 21), (10, 16), (9, 29), (17, 6), (4, 33),
              (19, 30), (31, 20), (22, 21), (14, 19), (6, 16), (5, 15), (26, 16), (17, 28),
              (7, 23), (33, 23), (15, 14), (4, 3), (34, 8), (13, 11), (5, 23), (3, 20), (32, 8),
              (28, 24), (22, 12), (18, 25), (25, 34), (18, 26), (10, 20), (31, 12), (27, 1),
              (1, 5), (2, 24), (25, 8)],
         [(1, 27), (2, 7), (3, 20), (4, 33), (5, 23), (6, 17), (8, 32), (9, 29), (10, 16),
          (11, 13), (12, 31), (14, 15), (18, 26), (19, 30), (21, 22), (24, 28), (25, 34)]),
    ],
)
@pytest.mark.parametrize("graph_class", [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph])
def test_cardinality_matching_is_a_maximum_matching(graph_class, node_count, edges, expected):
    assert build(node_count, edges, graph_class).max_cardinality_matching() == expected


# ---- DAGs, communities, components, empty graphs ------------------------------------------------


def test_cyclic_graph():
    g = build(3, [(1, 2), (2, 1)])
    with pytest.raises(RuntimeError) as raised:
        g.topological_sort()
    assert str(raised.value) in (
        "Graph has cycles involving nodes: [1, 2]", "Graph has cycles involving nodes: [2, 1]")
    assert g.is_dag() is False
    assert g.dag_longest_path() is None
    assert g.dag_longest_path_weighted() is None


def test_result_shapes():
    g = build(4, DIAMOND)
    assert g.topological_sort()[0] == 1 and g.topological_sort()[-1] == 4
    assert g.dag_longest_path()[0] == 2
    assert isinstance(g.dag_longest_path_weighted()[0], float)
    assert sorted(g.transitive_closure()) == [(1, 2), (1, 3), (1, 4), (2, 4), (3, 4)]
    assert isinstance(g.edge_coloring()[(1, 2)], int)
    assert isinstance(g.floyd_warshall_distances()[(1, 2)], float)
    assert isinstance(g.chromatic_number(), int)
    for method in ("louvain_communities", "label_propagation_communities"):
        result = getattr(g, method)()
        assert list(result) == ["node_to_community", "communities", "modularity", "num_communities"]
        assert result["num_communities"] == len(result["communities"])
    result = g.girvan_newman_communities(2)
    assert result["num_communities"] == len(result["communities"])
    assert g.louvain_communities(None) == g.louvain_communities()


def louvain_local_moving(nodes, edges, resolution):
    """Louvain's local moving as the method describes it, on `nodes` (in scan order) and `edges`
    ((start, end, cost) in creation order); returns {node: community number}, the numbers given
    in order of each community's first member."""
    m = len(edges)
    if m == 0:
        return {node: number for number, node in enumerate(nodes)}
    out = {node: [] for node in nodes}
    into = {node: [] for node in nodes}
    for start, end, cost in edges:
        out[start].append((end, cost))
        into[end].append(start)
    label = {node: number for number, node in enumerate(nodes)}
    total = [0.0] * len(nodes)
    for node in nodes:
        total[label[node]] += len(out[node])
    r = 1.0 if resolution is None else resolution

    def gain(k, weight_in, community_total):
        return (weight_in - (k * community_total) / (m + m)) / m

    for _ in range(100):
        improved = False
        for node in nodes:
            own, k = label[node], float(len(out[node]))
            met = {}  # first met first: outgoing entries, then incoming ones
            for neighbour, cost in out[node]:
                met[label[neighbour]] = met.get(label[neighbour], 0.0) + cost
            for neighbour in into[node]:
                met.setdefault(label[neighbour], 0.0)
            stay = gain(k, met.get(own, 0.0), total[own] - k)
            best, best_delta = own, 0.0
            for candidate, weight_in in met.items():
                delta = r * (gain(k, weight_in, total[candidate]) - stay)
                if candidate != own and delta > best_delta:
                    best, best_delta = candidate, delta
            if best != own:
                total[own] -= k
                total[best] += k
                label[node] = best
                improved = True
        if not improved:
            break
    numbers = {}
    return {node: numbers.setdefault(label[node], len(numbers)) for node in nodes}


@pytest.mark.parametrize("graph_class", [Graph, NetworKitGraph, RustworkxGraph, GraphrsGraph])
def test_louvain_moves_as_described(graph_class):
    # Small random graphs with parallel relationships, self-loops, vacant node slots and weights of
    # every kind (NetworKitGraph's relationships all cost 1.0), under several resolutions.
    rng = random.Random(80)
    weights = [1, 2, 0.5, 3.25, -1.5, 0, math.nan, math.inf, -math.inf, "heavy", None]
    for _ in range(120):
        g = graph_class()
        ids = [g.create_node(["N"]) for _ in range(rng.randrange(1, 14))]
        for gone in rng.sample(ids, rng.randrange(len(ids) // 3 + 1)):
            g.execute("MATCH (n) WHERE id(n) = $id DELETE n", {"id": gone})
            ids.remove(gone)
        edges = []
        for _ in range(rng.randrange(3 * len(ids) + 1)):
            start, end, weight = rng.choice(ids), rng.choice(ids), rng.choice(weights)
            g.create_relationship(start, end, "R", None if weight is None else {"weight": weight})
            numeric = isinstance(weight, (int, float)) and graph_class is not NetworKitGraph
            edges.append((start, end, float(weight) if numeric else 1.0))
        resolution = rng.choice([None, 1.0, 0.5, 2.0, 0.0, -1.0])
        result = g.louvain_communities(resolution)
        assert result["node_to_community"] == louvain_local_moving(ids, edges, resolution)


def test_empty_graph():
    g = Graph()
    for method in ("degree_centrality", "betweenness_centrality", "closeness_centrality",
                   "pagerank", "floyd_warshall_distances", "all_pairs_distances", "node_coloring",
                   "edge_coloring"):
        assert getattr(g, method)() == {}
    for method in ("connected_components", "strongly_connected_components", "find_cycles",
                   "transitive_closure", "minimum_spanning_tree", "max_weight_matching",
                   "max_cardinality_matching", "topological_sort"):
        assert getattr(g, method)() == []
    assert g.is_dag() is True
    assert g.bfs_path(1, 1) is None
    result = g.louvain_communities()
    assert result["num_communities"] == len(result["communities"])


def test_results_follow_changes_of_the_graph():
    g = build(3, [(1, 2)])
    assert g.bfs_path(1, 3) is None
    g.create_relationship(2, 3, "R")
    assert g.bfs_path(1, 3) == [1, 2, 3]
    g.create_node(["N"])
    assert set(g.degree_centrality()) == {1, 2, 3, 4}
    g.create_relationship(1, 3, "R", {"weight": 0.5})
    assert g.dijkstra_path(1, 3) == (0.5, [1, 3])


def test_weakly_connected_components_join_both_directions():
    g = build(4, [(1, 2), (3, 2)])
    assert sorted(map(sorted, g.connected_components())) == [[1, 2, 3], [4]]
    assert sorted(map(sorted, g.strongly_connected_components())) == [[1], [2], [3], [4]]



def test_results_share_node_id_objects_until_the_graph_changes():
    g = build(300, [(1, 2), (299, 300)])  # ids above 256 are not ints the interpreter caches
    g.execute("MATCH (n) WHERE id(n) = 3 DETACH DELETE n")
    components = g.connected_components()
    assert components[0] == [1, 2] and components[-1] == [299, 300] and len(components) == 297
    again = g.connected_components()
    assert again[-1][1] is components[-1][1]
    assert g.bfs_path(299, 300)[1] is components[-1][1]
    assert g.dijkstra_path(300, 300)[1][0] is components[-1][1]
    # Deleting a node shifts the dense index of the later ones: the names must follow.
    g.execute("MATCH (n) WHERE id(n) = 1 DETACH DELETE n")
    assert g.connected_components()[-1] == [299, 300]
    assert g.bfs_path(299, 300) == [299, 300]
    assert list(g.degree_centrality())[-2:] == [299, 300]
    # The graph holds one reference to a named id until it changes or goes.
    named = g.bfs_path(299, 300)[1]
    held = sys.getrefcount(named)
    g.create_node(["N"])
    assert sys.getrefcount(named) == held - 1
    named = g.bfs_path(299, 300)[1]
    held = sys.getrefcount(named)
    del g
    assert sys.getrefcount(named) == held - 1
