"""All a graph shows of itself, in a form that two graphs with the same history show alike: every
scan and walk order, the equality lookups, the algorithm answers and the dump.

Nodes and relationships are named by their `i` property, not by id: a call that failed used up the
ids it took, in that graph only (ids are never handed out again). Ids grow in creation order in
both graphs, so naming keeps every order that follows ids."""

import json

LABELS = ["P", "Q", "S"]

ORDERS = [f"MATCH (n:{label}) RETURN n.i AS i" for label in LABELS] + [
    "MATCH (n) RETURN n.i AS i, labels(n) AS labels, keys(n) AS keys, properties(n) AS values",
    "MATCH (n) RETURN n.i AS i, [(n)-[r]->() | r.i] AS out, [(n)<-[r]-() | r.i] AS in",
    "MATCH ()-[r]->() RETURN r.i AS i, keys(r) AS keys, properties(r) AS values",
] + [f"MATCH (n:{label} {{k: {k}}}) RETURN n.i AS i" for label in LABELS for k in range(3)]

# Readers of the algorithm answers: each gives an answer with every node id replaced by its
# name, its dicts as lists of items (their order shows).


def as_is(answer, name):
    return answer


def nodes(answer, name):
    return [name[node] for node in answer]


def groups(answer, name):
    return [[name[node] for node in group] for group in answer]


def by_node(answer, name):
    return [(name[node], value) for node, value in answer.items()]


def by_pair(answer, name):
    return [((name[u], name[v]), value) for (u, v), value in answer.items()]


def pairs(answer, name):
    return [(name[u], name[v]) for u, v in answer]


def edges(answer, name):
    return [(name[u], name[v], weight) for u, v, weight in answer]


def path(answer, name):
    cost, steps = answer
    return cost, nodes(steps, name)


def flow(answer, name):
    value, flows = answer
    return value, by_pair(flows, name)


def by_source(answer, name):
    return [(name[source], by_node(distances, name)) for source, distances in answer.items()]


def communities(answer, name):
    assert list(answer) == ["node_to_community", "communities", "modularity", "num_communities"]
    return (by_node(answer["node_to_community"], name), groups(answer["communities"], name),
            answer["modularity"], answer["num_communities"])


# Arguments that stand for the ids of the first and the last node of the node scan.
FIRST, LAST = "first", "last"

# Algorithm calls whose work and answer grow no faster than the graph's size times its order.
ALGORITHMS = [
    ("degree_centrality", (), by_node),
    ("betweenness_centrality", (), by_node),
    ("betweenness_centrality", (False,), by_node),
    ("closeness_centrality", (), by_node),
    ("closeness_centrality", (False,), by_node),
    ("pagerank", (), by_node),
    ("bfs_path", (FIRST, LAST), nodes),
    ("dijkstra_path", (FIRST, LAST), path),
    ("astar_path", (LAST, FIRST), path),
    ("bellman_ford_distances", (FIRST,), by_node),
    ("minimum_spanning_tree", (), edges),
    ("maximum_spanning_tree", (), edges),
    ("topological_sort", (), nodes),
    ("is_dag", (), as_is),
    ("dag_longest_path", (), path),
    ("dag_longest_path_weighted", (), path),
    ("max_flow", (FIRST, LAST), flow),
    ("min_cut_capacity", (LAST, FIRST), as_is),
    ("node_coloring", (), by_node),
    ("edge_coloring", (), by_pair),
    ("chromatic_number", (), as_is),
    ("max_weight_matching", (), pairs),
    ("max_cardinality_matching", (), pairs),
    ("louvain_communities", (), communities),
    ("label_propagation_communities", (), communities),
    ("connected_components", (), groups),
    ("strongly_connected_components", (), groups),
]

# Algorithm calls whose answers grow with the square of the order, or faster.
QUADRATIC_ALGORITHMS = [
    ("all_pairs_distances", (), by_source),
    ("floyd_warshall_distances", (), by_pair),
    ("transitive_closure", (), pairs),
    ("find_cycles", (), groups),
    ("girvan_newman_communities", (2,), communities),
]


def names(graph):
    """Node names and relationship names by id, and the node ids in scan order."""
    node_rows = graph.execute("MATCH (n) RETURN id(n) AS id, n.i AS i")
    relationship_rows = graph.execute("MATCH ()-[r]->() RETURN id(r) AS id, r.i AS i")
    return ({row["id"]: row["i"] for row in node_rows},
            {row["id"]: row["i"] for row in relationship_rows}, [row["id"] for row in node_rows])


def answers(graph, algorithms, node_name, scan):
    """The answers of the algorithm calls, by call; a call that fails answers its exception's class
    (its text names ids). Calls on the first or last node are left out when there is none."""
    shown = {}
    for method, arguments, read in algorithms:
        if not scan and (FIRST in arguments or LAST in arguments):
            continue
        ids = tuple(scan[0] if a == FIRST else scan[-1] if a == LAST else a for a in arguments)
        try:
            answer = getattr(graph, method)(*ids)
        except RuntimeError:
            answer = RuntimeError
        else:
            answer = None if answer is None else read(answer, node_name)
        shown[f"{method}{arguments}"] = answer
    return shown


def dump(graph, path, node_name, relationship_name):
    """The graph's dump with its ids replaced by names, without its time of writing."""
    graph.save(path)
    with open(path, encoding="utf-8") as file:
        written = json.load(file)
    del written["created_at"]
    for node in written["nodes"]:
        node["id"] = node_name[node["id"]]
    for edge in written["edges"]:
        edge["edge"]["id"] = relationship_name[edge["edge"]["id"]]
        edge["start_id"], edge["end_id"] = node_name[edge["start_id"]], node_name[edge["end_id"]]
    return written


def observed(graph, dump_path=None, algorithms=ALGORITHMS + QUADRATIC_ALGORITHMS):
    """Everything `graph` shows, by name, its dump included when a file to write it to is given
    (a save syncs the file: it costs more than all the rest on a small graph)."""
    node_name, relationship_name, scan = names(graph)
    shown = {query: graph.execute(query) for query in ORDERS}
    shown["counts"] = graph.node_count(), graph.edge_count()
    shown.update(answers(graph, algorithms, node_name, scan))
    if dump_path is not None:
        shown["dump"] = dump(graph, dump_path, node_name, relationship_name)
    return shown
