"""kestrin quick start: build a small graph, query it with openCypher, save it and load it back."""

import os
import tempfile

from kestrin import Graph, __version__

print("kestrin", __version__)

graph = Graph()
alice = graph.create_node(["Person"], {"name": "Alice", "age": 30})
bob = graph.create_node(["Person", "Employee"], {"name": "Bob", "skills": ["C++", "Python"]})
acme = graph.create_node(["Company"], {"name": "Acme", "address": {"city": "Berlin"}})

graph.create_relationship(alice, bob, "KNOWS", {"since": 2020})
graph.create_relationship(bob, acme, "WORKS_AT")

print("nodes:", graph.node_count())          # 3
print("relationships:", graph.edge_count())  # 2
print(graph)                                 # Graph(nodes=3, relationships=2)

try:
    graph.create_relationship(alice, 99, "KNOWS")
except RuntimeError as error:
    print(error)                             # Failed to create relationship: Node not found: 99

# Queries: parameters in, a list of dicts out.
graph.execute(
    "MATCH (b:Person {name: 'Bob'}) "
    "CREATE (b)-[:KNOWS {since: date('2024-02-29')}]->(:Person {name: $name, age: $age})",
    {"name": "Carol", "age": 41},
)
rows = graph.execute(
    "MATCH (p:Person)-[k:KNOWS]->(q) RETURN p.name AS who, q.name AS knows, k.since AS since "
    "ORDER BY who"
)
for row in rows:
    print(row)  # {'who': 'Alice', 'knows': 'Bob', 'since': 2020}, then Bob -> Carol since 2024-02-29
print(graph.execute("MATCH (p:Person) RETURN avg(p.age) AS mean_age"))  # [{'mean_age': 35.5}]

# A failing call changes nothing.
try:
    graph.execute("CREATE (:Person {name: 'Dave'}) WITH 1 AS x RETURN 1 / 'zero'")
except RuntimeError as error:
    print(error)
print("nodes after the failed call:", graph.node_count())  # 4

# Algorithms answer in node ids.
print("path Alice -> Carol:", graph.bfs_path(alice, 4))  # [1, 2, 4]

# Save and load.
with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "graph.json")
    graph.save(path)
    print(Graph.load(path))  # Graph(nodes=4, relationships=3)
