"""The scans over all nodes and all relationships go through the store's slots in ascending order,
whatever deletions, slot reuse and undone calls came before: on random histories, `MATCH (n)` and
the dump's order of nodes and relationships against a model of the slots.

The model: a deleted entity's slot goes on top of a stack of freed slots, and a creation takes the
top one, else a new slot at the end; a failed call leaves the slots as they were (its ids stay
used). Each class hands out its slots so; only the order in which DETACH DELETE takes a node's
relationships differs between them, so the model runs it in failed calls alone."""

import json
import random

import pytest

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


class Model:
    """A graph beside the model of its slots and its relationships' ends."""

    def __init__(self, graph, rng):
        self.graph, self.rng = graph, rng
        self.nodes, self.relationships, self.ends = Slots(), Slots(), {}

    def create_nodes(self, count):
        rows = self.graph.execute(
            "UNWIND range(1, $count) AS i CREATE (n {i: i}) RETURN id(n) AS id", {"count": count})
        for row in rows:
            self.nodes.fill(row["id"])

    def bulk_create_nodes(self, count):
        for node_id in self.graph.bulk_create_nodes([([], {"i": i}) for i in range(count)]):
            self.nodes.fill(node_id)

    def create_relationship(self):
        start, end = (self.rng.choice(self.nodes.walk()) for _ in range(2))
        relationship_id = self.graph.create_relationship(start, end, "R", {})
        self.relationships.fill(relationship_id)
        self.ends[relationship_id] = (start, end)

    def delete_relationship(self):
        relationship_id = self.rng.choice(self.relationships.walk())
        self.graph.execute("MATCH ()-[r]->() WHERE id(r) = $id DELETE r", {"id": relationship_id})
        self.relationships.vacate(relationship_id)
        del self.ends[relationship_id]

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
        else:
            self.delete_node()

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


@pytest.mark.parametrize("store_class", STORE_CLASSES, ids=lambda c: c.__name__)
def test_scans_walk_the_slots_in_order_after_deletions_reuse_and_undo(store_class, tmp_path):
    rng, path = random.Random(61), str(tmp_path / "dump.json")
    for _ in range(6):
        model = Model(store_class(), rng)
        for step in range(60):
            if rng.randrange(3) == 0:
                model.failed_call()
            else:
                model.change()
            scanned = [row["id"] for row in model.graph.execute("MATCH (n) RETURN id(n) AS id")]
            assert scanned == model.nodes.walk(), step
            if step % 15 == 14:
                assert model.dumped(path) == (model.nodes.walk(), model.relationships.walk()), step
