"""A seeded random workload checked against a plain Python model of the graph.

Each step is one call: a CREATE / MERGE / SET / REMOVE / DELETE / DETACH DELETE query with
parameters, a direct creation call, a call that must fail and change nothing, or a save/load round
trip that continues on the loaded graph. After every step the whole graph is read back through
MATCH and compared with the model: nodes with their labels and properties (property order
included), relationships with their type, ends and properties, and the counts.

The test command runs a few short seeds. For a long run:
    KESTRIN_WORKLOAD_STEPS=100000 python -m pytest -q test_workload.py
KESTRIN_WORKLOAD_SEED picks the first seed; a failure names the seed and step that diverged and the
calls that led there.
"""

import os
import random

import pytest

import kestrin
from capabilities import QUERY_WRITES

SEEDS = 4
STEPS = int(os.environ.get("KESTRIN_WORKLOAD_STEPS", "150"))
FIRST_SEED = int(os.environ.get("KESTRIN_WORKLOAD_SEED", "1"))


LABELS = ["A", "B", "Key", "Ünï"]
TYPES = ["R", "S", "LINKS_TO"]
KEYS = ["k", "name", "n", "x", "ключ"]


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def typed(value):
    """A comparable form that tells 1, 1.0 and True apart and keeps list and map order."""
    if isinstance(value, list):
        return ("list", tuple(typed(v) for v in value))
    if isinstance(value, dict):
        return ("map", tuple((k, typed(v)) for k, v in value.items()))
    return (type(value).__name__, value)


class Model:
    def __init__(self):
        self.nodes = {}  # id -> {"labels": set, "props": dict (insertion order)}
        self.rels = {}  # id -> {"type", "start", "end", "props"}
        self.last_node_id = 0
        self.last_rel_id = 0

    def add_node(self, node_id, labels, props):
        assert node_id not in self.nodes and node_id > self.last_node_id, node_id
        self.last_node_id = node_id
        self.nodes[node_id] = {"labels": set(labels), "props": dict(props)}

    def add_rel(self, rel_id, start, end, rel_type, props):
        assert rel_id not in self.rels and rel_id > self.last_rel_id, rel_id
        self.last_rel_id = rel_id
        self.rels[rel_id] = {"type": rel_type, "start": start, "end": end, "props": dict(props)}

    def attached(self, node_id):
        return [r for r, rel in self.rels.items() if node_id in (rel["start"], rel["end"])]

    def view(self):
        nodes = {i: (frozenset(n["labels"]), typed(n["props"])) for i, n in self.nodes.items()}
        rels = {i: (r["type"], r["start"], r["end"], typed(r["props"])) for i, r in self.rels.items()}
        return nodes, rels


def read_back(graph):
    """The graph as MATCH sees it, in the model's view form."""
    nodes = {}
    for row in graph.execute("MATCH (n) RETURN id(n) AS id, labels(n) AS labels, "
                             "properties(n) AS props"):
        assert row["id"] not in nodes
        assert len(set(row["labels"])) == len(row["labels"])
        nodes[row["id"]] = (frozenset(row["labels"]), typed(row["props"]))
    rels = {}
    for row in graph.execute("MATCH (a)-[r]->(b) RETURN id(r) AS id, type(r) AS type, "
                             "id(a) AS a, id(b) AS b, properties(r) AS props"):
        assert row["id"] not in rels
        rels[row["id"]] = (row["type"], row["a"], row["b"], typed(row["props"]))
    assert graph.node_count() == len(nodes)
    assert graph.edge_count() == len(rels)
    return nodes, rels


class Workload:
    def __init__(self, seed, tmp_path):
        self.rng = random.Random(seed)
        self.graph = kestrin.Graph()
        self.model = Model()
        self.tmp_path = tmp_path
        self.history = []

    # ---- random ingredients --------------------------------------------------------------------

    def scalar(self):
        rng = self.rng
        kind = rng.randrange(6)
        if kind == 0:
            return rng.randrange(-3, 4)
        if kind == 1:
            return rng.choice([0, -(2**63), 2**63 - 1, 2**40])
        if kind == 2:
            return rng.choice([0.5, -0.0, 1e300, 2.25])
        if kind == 3:
            return rng.choice(["", "a", "ä b", "x" * 30, "'\"\\"])
        if kind == 4:
            return rng.random() < 0.5
        return [rng.randrange(5) for _ in range(rng.randrange(4))]

    def props(self, most=3):
        return {self.rng.choice(KEYS): self.scalar() for _ in range(self.rng.randrange(most + 1))}

    def labels(self):
        return self.rng.sample(LABELS, self.rng.randrange(3))

    def some_node(self):
        return self.rng.choice(sorted(self.model.nodes)) if self.model.nodes else None

    def some_rel(self):
        return self.rng.choice(sorted(self.model.rels)) if self.model.rels else None

    def run(self, query, params=None):
        self.history.append((query, params))
        return self.graph.execute(query, params)

    # ---- steps ---------------------------------------------------------------------------------

    def step_create_node_direct(self):
        labels, props = self.labels(), self.props()
        self.history.append(("create_node", labels, props))
        node_id = self.graph.create_node(labels, props)
        self.model.add_node(node_id, labels, props)

    def step_create_rel_direct(self):
        if not self.model.nodes:
            return
        start, end = self.some_node(), self.some_node()
        rel_type, props = self.rng.choice(TYPES), self.props()
        self.history.append(("create_relationship", start, end, rel_type, props))
        rel_id = self.graph.create_relationship(start, end, rel_type, props)
        self.model.add_rel(rel_id, start, end, rel_type, props)

    def step_create_query(self):
        labels, props = self.labels(), self.props()
        label_text = "".join(f":`{label}`" for label in labels)
        rows = self.run(f"CREATE (n{label_text} $props) RETURN id(n) AS id", {"props": props})
        self.model.add_node(rows[0]["id"], labels, props)

    def step_create_path_query(self):
        if not self.model.nodes:
            return
        start = self.some_node()
        rel_type, props = self.rng.choice(TYPES), self.props()
        rows = self.run(
            f"MATCH (a) WHERE id(a) = $a CREATE (a)<-[r:{rel_type} $props]-(b:B {{made: true}}) "
            "RETURN id(b) AS b, id(r) AS r", {"a": start, "props": props})
        (row,) = rows
        self.model.add_node(row["b"], ["B"], {"made": True})
        self.model.add_rel(row["r"], row["b"], start, rel_type, props)

    def step_merge(self):
        value = self.rng.randrange(4)
        matches = sorted(i for i, n in self.model.nodes.items()
                         if "Key" in n["labels"] and is_number(n["props"].get("k"))
                         and n["props"]["k"] == value)
        rows = self.run("MERGE (n:Key {k: $v}) ON CREATE SET n.created = true "
                        "ON MATCH SET n.seen = coalesce(n.seen, 0) + 1 RETURN id(n) AS id",
                        {"v": value})
        ids = sorted(row["id"] for row in rows)
        if matches:
            assert ids == matches
            for i in matches:
                props = self.model.nodes[i]["props"]
                props["seen"] = props.get("seen", 0) + 1
        else:
            (node_id,) = ids
            self.model.add_node(node_id, ["Key"], {"k": value, "created": True})

    def step_set_property(self):
        node_id = self.some_node()
        if node_id is None:
            return
        key = self.rng.choice(KEYS)
        value = None if self.rng.random() < 0.2 else self.scalar()
        self.run(f"MATCH (n) WHERE id(n) = $id SET n.`{key}` = $v", {"id": node_id, "v": value})
        if value is None:  # null removes the property
            self.model.nodes[node_id]["props"].pop(key, None)
        else:
            self.model.nodes[node_id]["props"][key] = value

    def step_set_map(self):
        node_id = self.some_node()
        if node_id is None:
            return
        props = self.props()
        if self.rng.random() < 0.5:
            self.run("MATCH (n) WHERE id(n) = $id SET n += $m", {"id": node_id, "m": props})
            self.model.nodes[node_id]["props"].update(props)
        else:
            self.run("MATCH (n) WHERE id(n) = $id SET n = $m", {"id": node_id, "m": props})
            self.model.nodes[node_id]["props"] = dict(props)

    def step_set_rel_property(self):
        rel_id = self.some_rel()
        if rel_id is None:
            return
        key, value = self.rng.choice(KEYS), self.scalar()
        self.run(f"MATCH ()-[r]->() WHERE id(r) = $id SET r.`{key}` = $v",
                 {"id": rel_id, "v": value})
        self.model.rels[rel_id]["props"][key] = value

    def step_labels(self):
        node_id = self.some_node()
        if node_id is None:
            return
        label = self.rng.choice(LABELS)
        if self.rng.random() < 0.5:
            self.run(f"MATCH (n) WHERE id(n) = $id SET n:`{label}`", {"id": node_id})
            self.model.nodes[node_id]["labels"].add(label)
        else:
            self.run(f"MATCH (n) WHERE id(n) = $id REMOVE n:`{label}`", {"id": node_id})
            self.model.nodes[node_id]["labels"].discard(label)

    def step_remove_property(self):
        node_id = self.some_node()
        if node_id is None:
            return
        key = self.rng.choice(KEYS)
        self.run(f"MATCH (n) WHERE id(n) = $id REMOVE n.`{key}`", {"id": node_id})
        self.model.nodes[node_id]["props"].pop(key, None)

    def step_delete_rel(self):
        rel_id = self.some_rel()
        if rel_id is None:
            return
        self.run("MATCH ()-[r]->() WHERE id(r) = $id DELETE r", {"id": rel_id})
        del self.model.rels[rel_id]

    def step_delete_node(self):
        node_id = self.some_node()
        if node_id is None:
            return
        if self.model.attached(node_id):
            self.expect_failure(lambda: self.run("MATCH (n) WHERE id(n) = $id DELETE n",
                                                 {"id": node_id}), RuntimeError)
            return
        self.run("MATCH (n) WHERE id(n) = $id DELETE n", {"id": node_id})
        del self.model.nodes[node_id]

    def step_detach_delete(self):
        node_id = self.some_node()
        if node_id is None:
            return
        self.run("MATCH (n) WHERE id(n) = $id DETACH DELETE n", {"id": node_id})
        for rel_id in self.model.attached(node_id):
            del self.model.rels[rel_id]
        del self.model.nodes[node_id]

    def step_failing_call(self):
        """Calls that fail part-way through; each must leave the graph exactly as it was."""
        node_id = self.some_node() or 0
        rel_id = self.some_rel() or 0
        choice = self.rng.randrange(6)
        if choice == 0 or choice == 1 and not self.model.nodes:
            # the last of several statements fails after every kind of change
            query = ("CREATE (:Tmp {x: 1})-[:T]->(:Tmp); "
                     "MATCH (n) WHERE id(n) = $id SET n.k = 'changed', n:Changed REMOVE n.name; "
                     "MATCH ()-[r]->() WHERE id(r) = $rel DELETE r; "
                     "MATCH (n) WHERE id(n) = $id DETACH DELETE n; "
                     "UNWIND 5 AS x RETURN x")
            action = lambda: self.run(query, {"id": node_id, "rel": rel_id})  # noqa: E731
            error = RuntimeError
        elif choice == 1 and self.model.nodes:  # a refused value after every node was written
            action = lambda: self.run(  # noqa: E731
                "MATCH (n) SET n.k = 1 WITH n ORDER BY id(n) "
                "SET n.j = CASE WHEN id(n) = $id THEN {bad: 1} ELSE 2 END", {"id": node_id})
            error = RuntimeError
        elif choice == 2:  # a direct call naming a node that does not exist
            action = lambda: self.graph.create_relationship(  # noqa: E731
                node_id, self.model.last_node_id + 10**6, "R")
            error = RuntimeError
        elif choice == 3:  # a parameter that cannot be converted
            action = lambda: self.run("CREATE (n {k: $v})", {"v": object()})  # noqa: E731
            error = ValueError
        elif choice == 4:  # a property value the direct call cannot store
            action = lambda: self.graph.create_node(["A"], {"k": object()})  # noqa: E731
            error = ValueError
        else:  # a MERGE followed by a failing clause
            action = lambda: self.run(  # noqa: E731
                "MERGE (n:Key {k: 99}) SET n.x = 1 WITH n UNWIND n.x AS y RETURN y")
            error = RuntimeError
        self.expect_failure(action, error)

    def expect_failure(self, action, error):
        before = read_back(self.graph)
        with pytest.raises(error):
            action()
        assert read_back(self.graph) == before, "a failed call changed the graph"

    def step_save_load(self):
        path = self.tmp_path / "workload.json"
        self.history.append(("save/load",))
        self.graph.save(str(path))
        loaded = kestrin.Graph.load(str(path))
        # Nodes come back in ascending order of their saved ids; relationships are matched by
        # content (relationships with equal content are interchangeable).
        nodes, rels = read_back(loaded)
        node_map = dict(zip(sorted(self.model.nodes), sorted(nodes)))
        model = Model()
        for old, new in node_map.items():
            node = self.model.nodes[old]
            model.nodes[new] = {"labels": set(node["labels"]), "props": dict(node["props"])}
        unmatched = dict(rels)
        for old in sorted(self.model.rels):
            rel = self.model.rels[old]
            want = (rel["type"], node_map[rel["start"]], node_map[rel["end"]], typed(rel["props"]))
            new = next((i for i, seen in unmatched.items() if seen == want), None)
            assert new is not None, f"relationship {old} {want} missing after load"
            del unmatched[new]
            model.rels[new] = {"type": rel["type"], "start": node_map[rel["start"]],
                               "end": node_map[rel["end"]], "props": dict(rel["props"])}
        assert not unmatched
        model.last_node_id = max(nodes, default=0)
        model.last_rel_id = max(rels, default=0)
        self.graph, self.model = loaded, model

    DIRECT_STEPS = [
        (step_create_node_direct, 4), (step_create_rel_direct, 4), (step_failing_call, 3),
        (step_save_load, 1),
    ]
    QUERY_STEPS = [
        (step_create_query, 4), (step_create_path_query, 2), (step_merge, 3),
        (step_set_property, 4), (step_set_map, 3), (step_set_rel_property, 2), (step_labels, 3),
        (step_remove_property, 2), (step_delete_rel, 2), (step_delete_node, 2),
        (step_detach_delete, 1),
    ]

    def run_steps(self, count, seed):
        steps = self.DIRECT_STEPS + (self.QUERY_STEPS if QUERY_WRITES else [])
        functions = [f for f, _ in steps]
        weights = [w for _, w in steps]
        for step in range(count):
            function = self.rng.choices(functions, weights)[0]
            mark = len(self.history)
            try:
                function(self)
                assert read_back(self.graph) == self.model.view(), "graph and model differ"
            except BaseException as failure:
                recent = "\n".join(repr(call) for call in self.history[max(0, mark - 5):])
                raise AssertionError(
                    f"seed {seed}, step {step} ({function.__name__}): {failure!r}\n"
                    f"last calls:\n{recent}") from failure
            if len(self.model.nodes) > 60:  # keep the graph small so each read-back stays cheap
                self.history.append(("new graph",))
                self.graph, self.model = kestrin.Graph(), Model()


@pytest.mark.parametrize("seed", range(FIRST_SEED, FIRST_SEED + SEEDS))
def test_random_workload_matches_model(seed, tmp_path):
    Workload(seed, tmp_path).run_steps(STEPS, seed)
