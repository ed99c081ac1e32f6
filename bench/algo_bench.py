"""Graph algorithms: kestrin beside networkx, igraph, rustworkx and networkit, in one run.

One generated directed graph (default 100,000 nodes and 1,000,000 relationships with random
"weight" values in [1, 10)), loaded into every library from the same edge list. Measured, as the
median of several runs: the unweighted shortest path from a node to the node farthest from it
(kestrin's bfs_path beside each peer's point-to-point search: networkx's and networkit's
bidirectional ones, igraph's from the source), Dijkstra from a node, PageRank (damping 0.85),
weakly and strongly connected components and Louvain; betweenness on a smaller graph of the same
density (default 5,000 nodes). kestrin's Dijkstra runs to a node it cannot reach, so it explores
everything reachable like the peers' single-source searches. kestrin's working graph is built on
the first algorithm call after a change and then kept: its build is reported apart, like each
peer's conversion from the edge list. networkit runs held to one thread and again with eight;
igraph and networkit run Louvain on the undirected form of the graph. Columns are milliseconds,
then the ratio of each peer to kestrin (above 1: kestrin is faster).

Set up the environment with bench/setup_algo_bench.sh, then:

    build/algo-bench-venv/bin/python bench/algo_bench.py [--nodes N] [--edges M] [--rounds R]
"""

import argparse
import random
import statistics
import time

import igraph
import networkit as nk
import networkx as nx
import numpy as np
import rustworkx as rx
import scipy.sparse

from kestrin import Graph


def timed(function, rounds):
    """Median wall time of `rounds` calls, in milliseconds."""
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        function()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def once(function):
    start = time.perf_counter()
    result = function()
    return result, (time.perf_counter() - start) * 1000


def edge_list(nodes, edges, seed):
    rng = random.Random(seed)
    sources = [rng.randrange(nodes) for _ in range(edges)]
    targets = [rng.randrange(nodes) for _ in range(edges)]
    weights = [1.0 + 9.0 * rng.random() for _ in range(edges)]
    return sources, targets, weights


class Libraries:
    """The graph in every library; conversion times in `conversion`."""

    def __init__(self, nodes, sources, targets, weights, threads):
        self.nodes = nodes
        self.conversion = {}
        edges = list(zip(sources, targets))

        def build_kestrin():
            g = Graph()
            for _ in range(nodes + 1):  # the last node is isolated: an unreachable target
                g.create_node([])
            for s, t, w in zip(sources, targets, weights):
                g.create_relationship(s + 1, t + 1, "R", {"weight": w})
            return g

        self.kestrin, self.conversion["kestrin load"] = once(build_kestrin)
        self.unreachable = nodes + 1
        _, self.conversion["kestrin working graph"] = once(
            lambda: self.kestrin.bfs_path(self.unreachable, self.unreachable))

        def build_igraph():
            g = igraph.Graph(n=nodes, edges=edges, directed=True)
            g.es["weight"] = weights
            return g

        self.igraph, self.conversion["igraph"] = once(build_igraph)

        def build_networkx():
            g = nx.MultiDiGraph()
            g.add_nodes_from(range(nodes))
            g.add_weighted_edges_from(zip(sources, targets, weights))
            return g

        self.networkx, self.conversion["networkx"] = once(build_networkx)

        def build_rustworkx():
            g = rx.PyDiGraph()
            g.add_nodes_from(range(nodes))
            g.add_edges_from(list(zip(sources, targets, weights)))
            return g

        self.rustworkx, self.conversion["rustworkx"] = once(build_rustworkx)

        def build_networkit():
            matrix = scipy.sparse.coo_matrix(
                (np.array(weights), (np.array(sources), np.array(targets))), shape=(nodes, nodes))
            return nk.GraphFromCoo(matrix, n=nodes, weighted=True, directed=True)

        self.networkit, self.conversion["networkit"] = once(build_networkit)
        self.threads = threads


def networkit_runs(lib, make, rounds):
    """networkit held to one thread, then with `lib.threads`."""
    results = {}
    for threads in (1, lib.threads):
        nk.setNumberOfThreads(threads)
        results[f"networkit/{threads}"] = timed(lambda: make().run(), rounds)
    return results


def measure(lib, rounds, small, slow_rounds):
    g = lib.kestrin
    source = 0
    rows = {}
    hops = nx.single_source_shortest_path_length(lib.networkx, source)
    far = max(hops, key=lambda node: (hops[node], -node))
    rows[f"shortest path, {hops[far]} hops"] = {
        "kestrin": timed(lambda: g.bfs_path(source + 1, far + 1), rounds),
        "igraph": timed(lambda: lib.igraph.get_shortest_path(source, far, mode="out"), rounds),
        "networkx": timed(lambda: nx.shortest_path(lib.networkx, source, far), rounds),
        **networkit_runs(lib, lambda: nk.distance.BidirectionalBFS(lib.networkit, source, far),
                         rounds),
    }
    rows["Dijkstra from a node"] = {
        "kestrin": timed(lambda: g.dijkstra_path(source + 1, lib.unreachable), rounds),
        "igraph": timed(lambda: lib.igraph.distances(source=source, weights="weight", mode="out"),
                        rounds),
        "rustworkx": timed(lambda: rx.digraph_dijkstra_shortest_path_lengths(
            lib.rustworkx, source, edge_cost_fn=float), rounds),
        "networkx": timed(lambda: nx.single_source_dijkstra_path_length(lib.networkx, source),
                          slow_rounds),
        **networkit_runs(lib, lambda: nk.distance.Dijkstra(lib.networkit, source, False), rounds),
    }
    rows["PageRank"] = {
        "kestrin": timed(lambda: g.pagerank(), rounds),
        "igraph": timed(lambda: lib.igraph.pagerank(damping=0.85), rounds),
        "rustworkx": timed(lambda: rx.pagerank(lib.rustworkx, alpha=0.85, tol=1e-9), rounds),
        "networkx": timed(lambda: nx.pagerank(lib.networkx, alpha=0.85, weight=None), slow_rounds),
        **networkit_runs(lib, lambda: nk.centrality.PageRank(lib.networkit, damp=0.85, tol=1e-9),
                         rounds),
    }
    rows["weakly connected components"] = {
        "kestrin": timed(lambda: g.connected_components(), rounds),
        "igraph": timed(lambda: lib.igraph.connected_components(mode="weak"), rounds),
        "rustworkx": timed(lambda: rx.weakly_connected_components(lib.rustworkx), rounds),
        "networkx": timed(lambda: list(nx.weakly_connected_components(lib.networkx)),
                          slow_rounds),
        **networkit_runs(lib, lambda: nk.components.WeaklyConnectedComponents(lib.networkit),
                         rounds),
    }
    rows["strongly connected components"] = {
        "kestrin": timed(lambda: g.strongly_connected_components(), rounds),
        "igraph": timed(lambda: lib.igraph.connected_components(mode="strong"), rounds),
        "rustworkx": timed(lambda: rx.strongly_connected_components(lib.rustworkx), rounds),
        "networkx": timed(lambda: list(nx.strongly_connected_components(lib.networkx)),
                          slow_rounds),
        **networkit_runs(lib, lambda: nk.components.StronglyConnectedComponents(lib.networkit),
                         rounds),
    }
    undirected_igraph = lib.igraph.as_undirected(mode="each")
    undirected_networkit = nk.graphtools.toUndirected(lib.networkit)
    rows["Louvain"] = {
        "kestrin": timed(lambda: g.louvain_communities(), slow_rounds),
        "igraph": timed(lambda: undirected_igraph.community_multilevel(weights="weight"),
                        slow_rounds),
        "networkx": timed(lambda: nx.community.louvain_communities(lib.networkx, seed=1), 1),
        **networkit_runs(lib, lambda: nk.community.PLM(undirected_networkit, refine=False),
                         slow_rounds),
    }
    rows[f"betweenness ({small.nodes} nodes)"] = {
        "kestrin": timed(lambda: small.kestrin.betweenness_centrality(), slow_rounds),
        "igraph": timed(lambda: small.igraph.betweenness(directed=True), slow_rounds),
        "rustworkx": timed(lambda: rx.digraph_betweenness_centrality(small.rustworkx),
                           slow_rounds),
        "networkx": timed(lambda: nx.betweenness_centrality(small.networkx), 1),
        **networkit_runs(small, lambda: nk.centrality.Betweenness(small.networkit), slow_rounds),
    }
    return rows


def milliseconds(value):
    """Nine characters, three significant digits below 100 ms."""
    return f"{value:9.3g}" if value < 100 else f"{value:9.1f}"


def report(rows, conversions):
    peers = ["igraph", "networkit/1", "networkit/8", "rustworkx", "networkx"]
    print(f"{'algorithm':32} {'kestrin':>9} " + " ".join(f"{p:>17}" for p in peers))
    for name, row in rows.items():
        cells = []
        for peer in peers:
            if peer in row:
                cells.append(f"{milliseconds(row[peer])} {row[peer] / row['kestrin']:6.1f}x")
            else:
                cells.append(f"{'-':>17}")
        print(f"{name:32} {milliseconds(row['kestrin'])} " + " ".join(cells))
    print()
    for name, value in conversions.items():
        print(f"conversion {name:26} {value:9.1f} ms")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nodes", type=int, default=100_000)
    parser.add_argument("--edges", type=int, default=1_000_000)
    parser.add_argument("--small-nodes", type=int, default=5_000)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--threads", type=int, default=8)
    args = parser.parse_args()

    lib = Libraries(args.nodes, *edge_list(args.nodes, args.edges, 1), args.threads)
    small_edges = args.small_nodes * args.edges // args.nodes
    small = Libraries(args.small_nodes, *edge_list(args.small_nodes, small_edges, 2), args.threads)
    rows = measure(lib, args.rounds, small, slow_rounds=3)
    report(rows, lib.conversion)


if __name__ == "__main__":
    main()
