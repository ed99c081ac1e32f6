"""kestrin quick start: build a small graph with the direct creation calls."""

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
