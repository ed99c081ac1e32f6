"""The scans over all nodes and all relationships go through the store's slots in ascending order,
and each node's relationships come in the store's list order, whatever deletions, slot reuse and
undone calls came before: on random histories, `MATCH (n)`, the dump's order of nodes and
relationships and each node's outgoing and incoming relationships against a model of the slots
and the lists; and the algorithms answer on such a graph as on a fresh one with the same content
(but on NetworKitGraph, whose algorithms run on the store's slots, freed ones included).

The model: a deleted entity's slot goes on top of a stack of freed slots, and a creation takes the
top one, else a new slot at the end; a failed call leaves the slots and the lists as they were (its
ids stay used). Each class hands out its slots so. The lists: NetworKitGraph's oldest first, a
deletion moving the list's last entry into the freed place; the other classes' newest first. DETACH
DELETE takes the node's outgoing relationships in list order, then its incoming ones (a self-loop
went with the outgoing)."""

import json
import random

import pytest

import kestrin
from capabilities import QUERY_WRITES
from test_queries import STORE_CLASSES

pytestmark = pytest.mark.skipif(not QUERY_WRITES, reason="the build runs no updating queries")

FAILS = "MATCH (n) WITH count(*) AS c RETURN c - 'x' AS fails"


class Slots:
    """The slots of one kind of entity: ids by slot (None: vacant) and the freed slots, most
    recently freed last."""

    def __init__(self):
        self.ids, self.freed = [], []

    def fill(self, entity_id):
        if self.freed:
            self.ids[self.freed.pop()] = entity_id
        else:
            self.ids.append(entity_id)

    def vacate(self, entity_id):
        slot = self.ids.index(entity_id)
        self.ids[slot] = None
        self.freed.append(slot)

    def walk(self):
        return [entity_id for entity_id in self.ids if entity_id is not None]


class Lists:
    """Each node's outgoing and incoming relationships in the order its store lists them."""

    def __init__(self, swap_removal):
        self.swap_removal = swap_removal
        self.outgoing, self.incoming = {}, {}

    def add(self, relationship_id, start, end):
        for lists, node in ((self.outgoing, start), (self.incoming, end)):
            listed = lists.setdefault(node, [])
            if self.swap_removal:
                listed.append(relationship_id)
            else:
                listed.insert(0, relationship_id)

    def remove(self, relationship_id, start, end):
        for listed in (self.outgoing[start], self.incoming[end]):
            at = listed.index(relationship_id)
            if self.swap_removal:
                listed[at] = listed[-1]
                listed.pop()
            else:
                del listed[at]

    def of(self, node):
        return self.outgoing.get(node, []), self.incoming.get(node, [])

    def attached(self, node, ends):
        """The node's relationships in the order DETACH DELETE takes them."""
        outgoing, incoming = self.of(node)
        return outgoing + [r for r in incoming if ends[r][0] != node]


class Model:
    """A graph beside the model of its slots, its relationships' ends and its lists."""

    def __init__(self, graph, rng):
        self.graph, self.rng = graph, rng
        self.nodes, self.relationships, self.ends = Slots(), Slots(), {}
        self.lists = Lists(swap_removal=isinstance(graph, kestrin.NetworKitGraph))

    def create_nodes(self, count):
        rows = self.graph.execute(
            "UNWIND range(1, $count) AS i CREATE (n {i: i}) RETURN id(n) AS id", {"count": count})
        for row in rows:
            self.nodes.fill(row["id"])

    def bulk_create_nodes(self, count):
        for node_id in self.graph.bulk_create_nodes([([], {"i": i}) for i in range(count)]):
            self.nodes.fill(node_id)

    def create_relationship(self):
        # Mostly among the first few nodes: long lists, parallel relationships and self-loops.
        nodes = self.nodes.walk()
        start, end = (self.rng.choice(nodes[:3] if self.rng.randrange(2) else nodes)
                      for _ in range(2))
        relationship_id = self.graph.create_relationship(start, end, "R", {})
        self.relationships.fill(relationship_id)
        self.ends[relationship_id] = (start, end)
        self.lists.add(relationship_id, start, end)

    def delete_relationship(self):
        relationship_id = self.rng.choice(self.relationships.walk())
        self.graph.execute("MATCH ()-[r]->() WHERE id(r) = $id DELETE r", {"id": relationship_id})
        self.forget_relationship(relationship_id)

    def forget_relationship(self, relationship_id):
        self.relationships.vacate(relationship_id)
        self.lists.remove(relationship_id, *self.ends.pop(relationship_id))

    def detach_delete_node(self):
        node_id = self.rng.choice(self.nodes.walk()[:4])
        self.graph.execute("MATCH (n) WHERE id(n) = $id DETACH DELETE n", {"id": node_id})
        for relationship_id in self.lists.attached(node_id, self.ends):
            self.forget_relationship(relationship_id)
        self.nodes.vacate(node_id)

    def delete_node(self):
        attached = {node for ends in self.ends.values() for node in ends}
        isolated = [node for node in self.nodes.walk() if node not in attached]
        if isolated:
            node_id = self.rng.choice(isolated)
            self.graph.execute("MATCH (n) WHERE id(n) = $id DELETE n", {"id": node_id})
            self.nodes.vacate(node_id)

    def change(self):
        """One random change the model follows."""
        kind = self.rng.randrange(10)
        if kind < 2 or not self.nodes.walk():
            self.create_nodes(self.rng.choice([1, 1, 3, 70, 300]))
        elif kind == 2 and hasattr(self.graph, "bulk_create_nodes"):
            self.bulk_create_nodes(self.rng.choice([1, 70]))
        elif kind < 5:
            self.create_relationship()
        elif kind < 7 and self.relationships.walk():
            self.delete_relationship()
        elif kind == 7 and self.rng.randrange(4) == 0:
            self.detach_delete_node()
        else:
            self.delete_node()

    def check_lists(self, step):
        rows = self.graph.execute("MATCH (n) RETURN id(n) AS id, [(n)-[r]->() | id(r)] AS out, "
                                  "[(n)<-[r]-() | id(r)] AS inc")
        listed = {row["id"]: (row["out"], row["inc"]) for row in rows}
        assert listed == {node: self.lists.of(node) for node in self.nodes.walk()}, step

    def failed_call(self):
        """A call of random statements, DETACH DELETE and bulk creations among them, that fails at
        its end: the model stays as it was."""
        nodes, relationships = self.nodes.walk(), self.relationships.walk()
        statements = []
        for _ in range(self.rng.randrange(1, 5)):
            kind = self.rng.randrange(4)
            if kind == 0 or not nodes:
                statements.append(f"UNWIND range(1, {self.rng.choice([1, 300])}) AS i CREATE ()")
            elif kind == 1:
                statements.append(f"MATCH (n) WHERE id(n) = {self.rng.choice(nodes)} "
                                  "DETACH DELETE n")
            elif kind == 2 and relationships:
                relationship_id = self.rng.choice(relationships)
                statements.append(f"MATCH ()-[r]->() WHERE id(r) = {relationship_id} DELETE r")
            else:
                statements.append("MATCH (a) WITH a LIMIT 5 CREATE (a)-[:S]->(:N)")
        with pytest.raises(RuntimeError, match="Cannot subtract STRING from INTEGER"):
            self.graph.execute("; ".join(statements + [FAILS]))

    def dumped(self, path):
        """The node ids and relationship ids in the order the dump lists them."""
        self.graph.save(path)
        with open(path, encoding="utf-8") as file:
            written = json.load(file)
        return ([node["id"] for node in written["nodes"]],
                [edge["edge"]["id"] for edge in written["edges"]])


def histories(store_class, seed, count, steps):
    """`count` random histories of `steps` steps, a third of them failed calls: the model after
    each step, and the step."""
    rng = random.Random(seed)
    for _ in range(count):
        model = Model(store_class(), rng)
        for step in range(steps):
            if rng.randrange(3) == 0:
                model.failed_call()
            else:
                model.change()
            yield model, step


@pytest.mark.parametrize("store_class", STORE_CLASSES, ids=lambda c: c.__name__)
def test_scans_walk_the_slots_in_order_after_deletions_reuse_and_undo(store_class, tmp_path):
    path = str(tmp_path / "dump.json")
    for model, step in histories(store_class, 61, 6, 60):
        scanned = [row["id"] for row in model.graph.execute("MATCH (n) RETURN id(n) AS id")]
        assert scanned == model.nodes.walk(), step
        if step % 15 == 14:
            assert model.dumped(path) == (model.nodes.walk(), model.relationships.walk()), step


@pytest.mark.parametrize("store_class", STORE_CLASSES, ids=lambda c: c.__name__)
def test_adjacency_lists_keep_their_order_through_deletions_and_undone_calls(store_class):
    for model, step in histories(store_class, 62, 4, 80):
        model.check_lists(step)


def same_content(graph, store_class):
    """A fresh graph with the live nodes of `graph` in its scan order and its relationships, and
    the ids of its nodes by the ids in `graph`."""
    fresh, made = store_class(), {}
    for row in graph.execute("MATCH (n) RETURN id(n) AS id"):
        made[row["id"]] = fresh.create_node([])
    for row in graph.execute("MATCH (a)-[r]->(b) RETURN id(a) AS a, id(b) AS b"):
        fresh.create_relationship(made[row["a"]], made[row["b"]], "R", {})
    return fresh, made


@pytest.mark.parametrize("store_class",
                         [c for c in STORE_CLASSES if c is not kestrin.NetworKitGraph],
                         ids=lambda c: c.__name__)
def test_algorithms_after_churn_answer_as_on_a_fresh_graph(store_class):
    for model, step in histories(store_class, 63, 5, 40):
        if step < 39:
            continue
        graph = model.graph
        fresh, made = same_content(graph, store_class)

        def renamed(scores):
            return {made[node]: score for node, score in scores.items()}

        def components(found):
            return sorted(sorted(made[node] for node in part) for part in found)

        assert renamed(graph.pagerank()) == pytest.approx(fresh.pagerank())
        assert renamed(graph.degree_centrality()) == fresh.degree_centrality()
        assert renamed(graph.closeness_centrality()) == pytest.approx(fresh.closeness_centrality())
        assert renamed(graph.betweenness_centrality()) == \
            pytest.approx(fresh.betweenness_centrality())
        assert components(graph.connected_components()) == \
            sorted(map(sorted, fresh.connected_components()))
        assert components(graph.strongly_connected_components()) == \
            sorted(map(sorted, fresh.strongly_connected_components()))
