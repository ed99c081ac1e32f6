"""Dump files: save and load, the file text, the reader's messages, and failed saves."""

import fcntl
import json
import math
import os
import random
import re
import subprocess
import sys
import textwrap
import time

import pytest

from kestrin import Graph, NetworKitGraph

NOBODY = 65534

# ---- helpers -------------------------------------------------------------------------------------


def text_of(graph, path):
    """The dump text of `graph` without the line of created_at, which holds the clock."""
    graph.save(str(path))
    with open(path, encoding="utf-8") as dump:
        return re.sub(r'\n  "created_at": "[^"]*",', "", dump.read())


def load_text(tmp_path, text, graph_class=Graph):
    path = tmp_path / "given.json"
    path.write_bytes(text if isinstance(text, bytes) else text.encode())
    return graph_class.load(str(path))


def load_error(tmp_path, text, graph_class=Graph):
    with pytest.raises(RuntimeError) as info:
        load_text(tmp_path, text, graph_class)
    return str(info.value)


HEADER = '{"format_version": 1, "kestrin_version": "0.4.0", "backend": "PropertyGraph", ' \
         '"created_at": "2026-01-01T00:00:00+00:00", '


def dump_text(nodes="[]", edges="[]"):
    return HEADER + f'"nodes": {nodes}, "edges": {edges}}}'


def node_with(value):
    """A dump with one node whose property "p" is written as `value` (JSON text)."""
    return dump_text(f'[{{"id": 1, "labels": [], "properties": {{"p": {value}}}}}]')


# ---- the written text ----------------------------------------------------------------------------


def test_small_graph_text(tmp_path):
    graph = Graph()
    graph.create_node(["Person"], {"name": "Alice"})
    graph.create_node([])
    graph.create_relationship(1, 2, "KNOWS")
    graph.save(str(tmp_path / "g.json"))
    written = (tmp_path / "g.json").read_text(encoding="utf-8")
    created_at = re.search(r'"created_at": "([^"]*)"', written).group(1)
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00",
                        created_at)
    assert written == textwrap.dedent(f"""\
        {{
          "format_version": 1,
          "kestrin_version": "0.4.0",
          "backend": "PropertyGraph",
          "created_at": "{created_at}",
          "nodes": [
            {{
              "id": 1,
              "labels": [
                "Person"
              ],
              "properties": {{
                "name": {{
                  "String": "Alice"
                }}
              }}
            }},
            {{
              "id": 2,
              "labels": [],
              "properties": {{}}
            }}
          ],
          "edges": [
            {{
              "edge": {{
                "id": 1,
                "rel_type": "KNOWS",
                "properties": {{}}
              }},
              "start_id": 1,
              "end_id": 2
            }}
          ]
        }}""")


def test_empty_graph_text(tmp_path):
    assert text_of(Graph(), tmp_path / "e.json") == textwrap.dedent("""\
        {
          "format_version": 1,
          "kestrin_version": "0.4.0",
          "backend": "PropertyGraph",
          "nodes": [],
          "edges": []
        }""")


def test_value_texts(tmp_path):
    graph = Graph()
    graph.create_node([], {
        "floats": [3.0, 1e16, 0.00001, -0.0, 1.5e-7, 2.5e300, 1234.5, 0.1],
        "special": [math.nan, math.inf, -math.inf],
        "text": 'line\nfeed\ttab "quote" \\ \x01 \x1f \x7f é',
        "empty": [[], {}],
        "null": None,
    })
    text = text_of(graph, tmp_path / "v.json")
    assert re.findall(r'"Float": ([^\n]*)', text) == [
        "3.0", "1e+16", "0.00001", "-0.0", "1.5e-7", "2.5e+300", "1234.5", "0.1",
        '"NaN"', '"Infinity"', '"-Infinity"']
    assert r'"String": "line\nfeed\ttab \"quote\" \\ \u0001 \u001f' + ' \x7f é"' in text
    assert '"List": [\n            {\n              "List": []\n            },\n' \
           '            {\n              "Map": {}\n            }\n          ]' in text
    assert '"null": "Null"' in text


# ---- round trips ---------------------------------------------------------------------------------

PROPERTIES = {
    "none": None,
    "flags": [True, False],
    "ints": [0, -1, 2**63 - 1, -2**63],
    "floats": [0.0, -0.0, 0.1, 1e-300, 5e-324, 1.7976931348623157e308, 1e16, 123456.789],
    "special": [math.nan, math.inf, -math.inf],
    "text": "ünïcødé ✓ 𝄞 \"quoted\" \\ \n\t\x00",
    "ключ 🔑": {"nested": [1, [2, [3, {"deep": []}]]], "": {}},
    "order": {"b": 1, "a": 2, "c": 3},
}


def test_round_trip_keeps_every_value_and_order(tmp_path):
    graph = Graph()
    graph.create_node(["Person", "Employee"], PROPERTIES)
    graph.create_node([], {"z": 1, "a": 2})
    graph.create_node(["Solo"])
    graph.create_relationship(1, 2, "KNOWS", {"since": 2020, "weight": 0.5})
    graph.create_relationship(3, 3, "", {})
    graph.create_relationship(2, 1, "KNOWS", PROPERTIES)
    first = text_of(graph, tmp_path / "a.json")
    loaded = Graph.load(str(tmp_path / "a.json"))
    assert (loaded.node_count(), loaded.edge_count()) == (3, 3)
    assert text_of(loaded, tmp_path / "b.json") == first
    assert loaded.create_node([]) == 4 and loaded.create_relationship(4, 1, "T") == 4


def test_load_is_static_and_leaves_the_instance(tmp_path):
    graph = Graph()
    graph.create_node(["A"])
    graph.save(str(tmp_path / "one.json"))
    other = Graph()
    loaded = other.load(str(tmp_path / "one.json"))
    assert type(loaded) is Graph and loaded is not other
    assert (other.node_count(), loaded.node_count()) == (0, 1)
    assert Graph.load(path=str(tmp_path / "one.json")).node_count() == 1


def test_bulk_created_graph_round_trips(tmp_path):
    graph = Graph()
    graph.bulk_create_nodes([(["N"], {"i": i, "s": str(i)}) for i in range(500)])
    graph.bulk_create_relationships([(i % 500 + 1, (i * 7) % 500 + 1, "R", {"w": i / 3})
                                     for i in range(2000)])
    first = text_of(graph, tmp_path / "a.json")
    assert text_of(Graph.load(str(tmp_path / "a.json")), tmp_path / "b.json") == first


# ---- what the reader accepts ---------------------------------------------------------------------


def test_reader_accepts_the_record_forms(tmp_path):
    node = '{"id": 3, "labels": ["A", "A", "B"], "properties": {}, "extra": [1, {"x": null}]}'
    edge = '[{"rel_type": "R", "properties": {}, "id": 9}, 3, 3]'
    graph = load_text(tmp_path, HEADER.replace('"format_version": 1', '"format_version": 2')
                      .replace('"PropertyGraph"', '"NetworKitRust"')
                      .replace('"0.4.0"', '""').replace('"2026-01-01T00:00:00+00:00"', '"soon"')
                      + f'"unknown": {{"a": [true]}}, "edges": [{edge}], "nodes": [{node}]}}\n\n')
    text = text_of(graph, tmp_path / "out.json")
    assert '"labels": [\n        "A",\n        "B"\n      ]' in text
    assert '"start_id": 1,\n      "end_id": 1' in text
    array_form = json.dumps([1, "0.4.0", "PropertyGraph", "now", [], []])
    assert load_text(tmp_path, array_form).node_count() == 0


def test_node_records_are_created_in_id_order(tmp_path):
    nodes = ", ".join(f'{{"id": {i}, "labels": ["L{i}"], "properties": {{}}}}' for i in (3, 1, 2))
    text = text_of(load_text(tmp_path, dump_text(f"[{nodes}]")), tmp_path / "out.json")
    assert text.index('"L1"') < text.index('"L2"') < text.index('"L3"')


# NetworKitGraph lays out the lists of a load's relationships before it creates them.
@pytest.mark.parametrize("graph_class", [Graph, NetworKitGraph])
def test_dump_with_id_gaps_keeps_relationships_on_their_nodes(tmp_path, graph_class):
    nodes = ", ".join(f'{{"id": {i}, "labels": [], "properties": {{"saved": {{"Integer": {i}}}}}}}'
                      for i in (40, 7, 12))
    edges = '[{"edge": {"id": 5, "rel_type": "R", "properties": {}}, "start_id": 40, "end_id": 7},' \
            ' {"edge": {"id": 8, "rel_type": "S", "properties": {}}, "start_id": 12, "end_id": 12}]'
    text = text_of(load_text(tmp_path, dump_text(f"[{nodes}]", edges), graph_class),
                   tmp_path / "out.json")
    saved = {int(m[0]): int(m[1]) for m in
             re.findall(r'"id": (\d+),\n      "labels": \[\],\n      "properties": {\n'
                        r'        "saved": {\n          "Integer": (\d+)', text)}
    assert saved == {1: 7, 2: 12, 3: 40}
    ends = re.findall(r'"rel_type": "(\w)".*?"start_id": (\d+),\n      "end_id": (\d+)', text,
                      re.S)
    assert ends == [("R", "3", "1"), ("S", "2", "2")]
    assert load_error(tmp_path, dump_text(f"[{nodes}]", edges.replace('"end_id": 7', '"end_id": 8')),
                      graph_class) == "Failed to restore relationship: Node not found: 8"


def test_a_large_load_keeps_every_list_in_order(tmp_path):
    # Enough relationships that NetworKitGraph lays their lists out in one block; then lists leave
    # it as nodes go and relationships come. The loaded graph walks as the graph it was saved from.
    rng = random.Random(5)
    rows = [[rng.randrange(2000), rng.randrange(2000), k] for k in range(25_000)]
    built = NetworKitGraph()
    built.execute("UNWIND range(0, 1999) AS i CREATE (:P {id: i})")
    create = "UNWIND $rows AS p MATCH (a:P {id: p[0]}), (b:P {id: p[1]}) " \
             "CREATE (a)-[:R {k: p[2]}]->(b)"
    built.execute(create, {"rows": rows})
    built.save(str(tmp_path / "large.json"))
    loaded = NetworKitGraph.load(str(tmp_path / "large.json"))
    walks = ["MATCH (a)-[r]->(b) RETURN a.id, collect([r.k, b.id]) AS out",
             "MATCH (a)<-[r]-(b) RETURN a.id, collect([r.k, b.id]) AS in"]
    assert [loaded.execute(walk) for walk in walks] == [built.execute(walk) for walk in walks]
    for graph in (built, loaded):
        graph.execute("MATCH (a:P) WHERE a.id % 7 = 0 DETACH DELETE a")
        graph.execute(create, {"rows": [[k % 1999, (k * 13) % 2000, -k] for k in range(3000)]})
    assert [loaded.execute(walk) for walk in walks] == [built.execute(walk) for walk in walks]


@pytest.mark.parametrize("graph_class", [Graph, NetworKitGraph])
def test_unknown_end_point_of_a_dense_dump(tmp_path, graph_class):
    nodes = ", ".join(f'{{"id": {i}, "labels": [], "properties": {{}}}}' for i in range(1, 6))
    edges = '[{"edge": {"id": 1, "rel_type": "R", "properties": {}}, "start_id": 1, "end_id": 7}]'
    assert load_error(tmp_path, dump_text(f"[{nodes}]", edges), graph_class) == \
        "Failed to restore relationship: Node not found: 7"


@pytest.mark.parametrize("written, rewritten", [
    ('"Null"', '"Null"'),
    ('{"Null": null}', '"Null"'),
    ('{"Float": 3}', '{\n          "Float": 3.0\n        }'),
    ('{"Float": null}', '{\n          "Float": "NaN"\n        }'),
    ('{"Float": "-Infinity"}', '{\n          "Float": "-Infinity"\n        }'),
    ('{"Float": -1e400}', None),
    ('{"Float": 1e-400}', '{\n          "Float": 0.0\n        }'),
    ('{"Float": -0}', '{\n          "Float": -0.0\n        }'),
    ('{"Integer": -0}', '{\n          "Integer": 0\n        }'),
    ('{"Float": 12345678901234567890123}', '{\n          "Float": 1.2345678901234568e+22\n        }'),
    ('{"Float": 0.000123E-2}', '{\n          "Float": 1.23e-6\n        }'),
    ('{"Map": {"a": {"Integer": 1}, "b": {"Integer": 2}, "a": {"Integer": 3}}}',
     '{\n          "Map": {\n            "a": {\n              "Integer": 3\n            },\n'
     '            "b": {\n              "Integer": 2\n            }\n          }\n        }'),
    ('{"String": "\\u00e9\\ud83d\\ude00\\/"}', '{\n          "String": "é😀/"\n        }'),
])
def test_property_forms_read_back(tmp_path, written, rewritten):
    if rewritten is None:
        assert "number out of range" in load_error(tmp_path, node_with(written))
        return
    text = text_of(load_text(tmp_path, node_with(written)), tmp_path / "out.json")
    assert f'"p": {rewritten}\n' in text


def test_nesting_bound(tmp_path):
    def nested(levels):
        value = []
        for _ in range(levels - 1):
            value = [value]
        return value

    deep_ok = Graph()
    deep_ok.create_node([], {"p": nested(61)})
    first = text_of(deep_ok, tmp_path / "ok.json")
    assert text_of(Graph.load(str(tmp_path / "ok.json")), tmp_path / "again.json") == first

    too_deep = Graph()
    too_deep.create_node([], {"p": nested(62)})
    with pytest.raises(RuntimeError) as info:
        too_deep.save(str(tmp_path / "ok.json"))
    assert str(info.value).startswith(
        "Failed to save graph: Internal error: Failed to serialize graph dump: ")
    assert text_of(Graph.load(str(tmp_path / "ok.json")), tmp_path / "again.json") == first
    assert sorted(os.listdir(tmp_path)) == ["again.json", "ok.json"]

    # The same depth written by hand is refused by the reader.
    hand_written = node_with('{"List": [' * 62 + ']}' * 62)
    assert "recursion limit exceeded at line 1 column " in load_error(tmp_path, hand_written)


# ---- reader messages -----------------------------------------------------------------------------

PREFIX = "Failed to load graph: Internal error: Failed to deserialize graph dump: "

READER_MESSAGES = [
    # (file text, message without its position)
    ("", "EOF while parsing a value"),
    ("{", "EOF while parsing an object"),
    ('{"nodes": [', "EOF while parsing a list"),
    ('{"backend": "abc', "EOF while parsing a string"),
    ('{"backend" 1}', "expected `:`"),
    ('{"nodes": [] "edges": []}', "expected `,` or `}`"),
    (dump_text('[{"id": 1, "labels": ["a" "b"]}]'), "expected `,` or `]`"),
    ('{"nodes": [tru]}', "expected ident"),
    ('{"nodes": [}', "expected value"),
    ('{"backend": "\\q"}', "invalid escape"),
    ('{"format_version": 01}', "invalid number"),
    ('{"format_version": 1e999}', "number out of range"),
    (b'{"backend": "\xff"}', "invalid unicode code point"),
    ('{"backend": "\x01"}', "control character (\\u0000-\\u001F) found while parsing a string"),
    ("{1: 2}", "key must be a string"),
    ('{"backend": "\\udc00"}', "lone leading surrogate in hex escape"),
    ('{"nodes": [],}', "trailing comma"),
    (dump_text() + " x", "trailing characters"),
    ('{"backend": "\\ud800"}', "unexpected end of hex escape"),
    ('{"backend": "\\u12', "EOF while parsing a string"),
    (HEADER + '"nodes": []}', "missing field `edges`"),
    (dump_text('[{"id": 1, "properties": {}}]'), "missing field `labels`"),
    (HEADER + '"nodes": [], "nodes": [], "edges": []}', "duplicate field `nodes`"),
    (json.dumps([1, "0.4.0", "x", "y", []]),
     "invalid length 5, expected struct GraphDump with 6 elements"),
    (json.dumps([1, "0.4.0", "x", "y", [], [], 7]), "trailing characters"),
    ("[]", "invalid length 0, expected struct GraphDump with 6 elements"),
    ("true", "invalid type: boolean `true`, expected struct GraphDump"),
    (dump_text("[[1, []]]"), "invalid length 2, expected struct GraphNode with 3 elements"),
    (dump_text("[5]"), "invalid type: integer `5`, expected struct GraphNode"),
    (dump_text(edges='[[{"id": 1, "rel_type": "R", "properties": {}}, 1]]'),
     "invalid length 2, expected struct SerializedEdge with 3 elements"),
    (dump_text(edges='[{"edge": "x", "start_id": 1, "end_id": 1}]'),
     'invalid type: string "x", expected struct GraphEdge'),
    (dump_text('[{"id": -1, "labels": [], "properties": {}}]'),
     "invalid value: integer `-1`, expected u64"),
    (dump_text('[{"id": 1.0, "labels": [], "properties": {}}]'),
     "invalid type: floating point `1.0`, expected u64"),
    (dump_text('[{"id": 1, "labels": "A", "properties": {}}]'),
     'invalid type: string "A", expected a sequence'),
    (dump_text('[{"id": 1, "labels": [null], "properties": {}}]'),
     "invalid type: null, expected a string"),
    (dump_text('[{"id": 1, "labels": [], "properties": []}]'), "invalid type: sequence, expected a map"),
    ('{"format_version": 4294967296}', "invalid value: integer `4294967296`, expected u32"),
    ('{"backend": {}}', "invalid type: map, expected a string"),
    (node_with('"Integer"'), "invalid type: unit variant, expected newtype variant"),
    (node_with('{"Colour": 1}'),
     "unknown variant `Colour`, expected one of `Null`, `Bool`, `Integer`, `Float`, `String`, "
     "`List`, `Map`, `Date`, `Time`, `LocalTime`, `DateTime`, `LocalDateTime`, `Duration`, "
     "`ExtendedDate`, `ExtendedLocalDateTime`"),
    (node_with('{"Integer": 1, "Float": 2.0}'), "expected value"),
    (node_with("{}"), "expected value"),
    (node_with("7"), "expected value"),
    (node_with('{"Null": 0}'), "invalid type: integer `0`, expected unit"),
    (node_with('{"Bool": 1}'), "invalid type: integer `1`, expected a boolean"),
    (node_with('{"Integer": 9223372036854775808}'),
     "invalid value: integer `9223372036854775808`, expected i64"),
    (node_with('{"Integer": 2.0}'), "invalid type: floating point `2.0`, expected i64"),
    # Integers beyond a field's range, beyond 64 bits included, are values out of range.
    (node_with('{"Integer": -9223372036854775809}'),
     "invalid value: integer `-9223372036854775809`, expected i64"),
    (node_with('{"Integer": 100000000000000000000000}'),
     "invalid value: integer `100000000000000000000000`, expected i64"),
    (dump_text('[{"id": 18446744073709551616, "labels": [], "properties": {}}]'),
     "invalid value: integer `18446744073709551616`, expected u64"),
    (dump_text('[{"id": -18446744073709551617, "labels": [], "properties": {}}]'),
     "invalid value: integer `-18446744073709551617`, expected u64"),
    (node_with('{"Float": "many"}'), 'invalid type: string "many", expected f64'),
    (node_with('{"String": false}'), "invalid type: boolean `false`, expected a string"),
    (node_with('{"List": {}}'), "invalid type: map, expected a sequence"),
    (node_with('{"Map": []}'), "invalid type: sequence, expected a map"),
    (node_with('{"Date": "2020-01-01"}'), 'invalid type: string "2020-01-01", expected struct DateValue'),
    (node_with('{"Date": {"date": "2020-13-01"}}'), "input is out of range"),
    (node_with('{"Date": {"date": "2020-02-30"}}'), "input is out of range"),
    (node_with('{"Date": {"date": "2020-01-x"}}'), "input contains invalid characters"),
    (node_with('{"Date": {"date": "2020-01-01T"}}'), "trailing input"),
    (node_with('{"Date": {}}'), "missing field `date`"),
    (node_with('{"Time": {"time": "09:05", "offset": 0}}'), "premature end of input"),
    (node_with('{"Time": {"time": "09:05:00", "offset": 86400}}'), "invalid timezone offset"),
    (node_with('{"Time": {"time": "09:05:00", "offset": 2147483648}}'),
     "invalid value: integer `2147483648`, expected i32"),
    (node_with('{"Time": ["09:05:00"]}'), "invalid length 1, expected struct TimeValue with 2 elements"),
    (node_with('{"LocalTime": 1}'), "invalid type: integer `1`, expected struct LocalTimeValue"),
    (node_with('{"DateTime": {"timezone_name": null}}'), "missing field `datetime`"),
    (node_with('{"DateTime": ["2020-01-01T00:00:00Z"]}'),
     "invalid length 1, expected struct DateTimeValue with 2 elements"),
    (node_with('{"LocalDateTime": {"datetime": "2020-01-01"}}'), "premature end of input"),
    (node_with('{"Duration": [1, 2, 3]}'),
     "invalid length 3, expected struct DurationValue with 4 elements"),
    (node_with('{"Duration": {"months": 1, "days": 2, "seconds": 3, "nanos": 1e3}}'),
     "invalid type: floating point `1000.0`, expected i32"),
    (node_with('{"ExtendedDate": "2020-02-30"}'), "Invalid date: 2020-02-30"),
    (node_with('{"ExtendedLocalDateTime": "2020-01-01"}'), "Invalid datetime: 2020-01-01"),
    (node_with('{"ExtendedLocalDateTime": "+9999999-01-01T25:00:00"}'), "Invalid time: 25:00:00"),
    (node_with('{"ExtendedLocalDateTime": "+9999999-02-30T10:00:00"}'), "Invalid date: +9999999-02-30"),
]


@pytest.mark.parametrize("text, message", READER_MESSAGES)
def test_reader_messages(tmp_path, text, message):
    error = load_error(tmp_path, text)
    assert error.startswith(PREFIX + message + " at line "), error
    assert re.fullmatch(r" at line \d+ column \d+", error[len(PREFIX + message):]), error


@pytest.mark.parametrize("text, position", [
    ("", "line 1 column 0"),
    ("{\n  \"nodes\": [\n    ]\n", "line 4 column 0"),
    ('{"a": [1, 2,]}', "line 1 column 13"),
    ('{"format_version": -1,', "line 1 column 22"),
    ("{\n}", "line 2 column 1"),
])
def test_reader_positions(tmp_path, text, position):
    assert load_error(tmp_path, text).endswith(" at " + position)


READ_PIECE = 64 * 1024  # the reader's buffer: values and positions must not depend on it


def test_values_across_read_pieces(tmp_path):
    values = ('{"s": {"String": "plain text"}, "e": {"String": "a\\"b\\u00e9c\u00e9"}, '
              '"i": {"Integer": -1234567890123}, "f": {"Float": 12345.678e-3}, '
              '"z": {"Float": -0.0}, "m": {"Integer": 9223372036854775807}, '
              '"n": {"Integer": -9223372036854775808}, "g": {"Float": -9999999999999999999}, '
              '"b": {"Float": 18446744073709551616}}')
    head = HEADER + '"nodes": [{"id": 1, "labels": [], "properties": '
    tail = '}], "edges": []}'
    for shift in range(len(values) + 2):
        padding = READ_PIECE - len(head) - shift
        graph = load_text(tmp_path, head.replace('"nodes"', " " * padding + '"nodes"') + values + tail)
        rows = graph.execute("MATCH (n) RETURN n.s AS s, n.e AS e, n.i AS i, n.f AS f, n.z AS z, "
                             "n.m AS m, n.n AS n, n.g AS g, n.b AS b")
        assert rows == [{"s": "plain text", "e": 'a"b\u00e9c\u00e9', "i": -1234567890123,
                         "f": 12.345678, "z": -0.0, "m": 2**63 - 1, "n": -2**63,
                         "g": -1e19, "b": 2.0**64}], shift
        assert math.copysign(1.0, rows[0]["z"]) == -1.0


def expected_position(text, bad):
    """The position of a failure whose last byte looked at is text[bad]."""
    return f"line {text.count(chr(10), 0, bad) + 1} column {bad - text.rfind(chr(10), 0, bad)}"


@pytest.mark.parametrize("before, after", [
    ("\n  " * 30000, ""),
    (" " * 70000, ""),
    ("\n" * 100 + " " * (READ_PIECE - 20), "\n" * 3 + "  "),
], ids=["many lines before", "one line over pieces", "piece ends in blanks"])
def test_positions_in_later_read_pieces(tmp_path, before, after):
    text = "{" + before + '"nodes": [' + after + "x]}"
    error = load_error(tmp_path, text)
    assert error == PREFIX + "expected value at " + expected_position(text, text.index("x")), error


def test_file_failures(tmp_path):
    with pytest.raises(RuntimeError) as info:
        Graph.load(str(tmp_path / "missing.json"))
    assert str(info.value) == "Failed to load graph: Internal error: Failed to open file: " \
                              "No such file or directory (os error 2)"
    with pytest.raises(RuntimeError) as info:
        Graph.load(str(tmp_path))
    assert str(info.value) == PREFIX + "Is a directory (os error 21)"
    with pytest.raises(RuntimeError) as info:
        Graph().save(str(tmp_path / "missing" / "g.json"))
    assert str(info.value) == "Failed to save graph: Internal error: Failed to create file: " \
                              "No such file or directory (os error 2)"
    with pytest.raises(RuntimeError) as info:
        Graph().save(str(tmp_path))
    assert str(info.value).startswith("Failed to save graph: Internal error: Failed to create file: ")
    # A path is never cut short at a NUL byte.
    with pytest.raises(RuntimeError) as info:
        Graph().save(str(tmp_path / "g.json\0.bak"))
    assert str(info.value) == "Failed to save graph: Internal error: Failed to create file: " \
                              "Invalid argument (os error 22)"
    assert os.listdir(tmp_path) == []
    Graph().save(str(tmp_path / "g.json"))
    with pytest.raises(RuntimeError) as info:
        Graph.load(str(tmp_path / "g.json\0.bak"))
    assert str(info.value) == "Failed to load graph: Internal error: Failed to open file: " \
                              "Invalid argument (os error 22)"


def test_load_from_a_terminal_leaves_it_no_controlling_terminal():
    # In a child that leads a session of its own and has no controlling terminal: a terminal it
    # opens would become its controlling terminal, unless opened with O_NOCTTY.
    script = textwrap.dedent("""
        import os
        from kestrin import Graph
        os.setsid()
        try:
            terminal, device = os.openpty()
        except OSError:
            raise SystemExit("no terminal devices")
        os.write(terminal, b"x\\n")
        try:
            Graph.load(os.ttyname(device))
        except RuntimeError as error:
            print(error)
        try:
            os.close(os.open("/dev/tty", os.O_RDONLY))
            print("controlling terminal")
        except OSError:
            print("no controlling terminal")
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=60)
    if done.stderr == "no terminal devices\n":
        pytest.skip("no terminal devices")
    assert done.stdout == PREFIX + "expected value at line 1 column 1\nno controlling terminal\n", \
        done.stderr


def test_truncated_file_loads_nothing(tmp_path):
    graph = Graph()
    graph.bulk_create_nodes([(["N"], {"i": i}) for i in range(100)])
    graph.save(str(tmp_path / "g.json"))
    whole = (tmp_path / "g.json").read_bytes()
    (tmp_path / "g.json").write_bytes(whole[: len(whole) // 2])
    with pytest.raises(RuntimeError, match="^" + re.escape(PREFIX) + "EOF while parsing"):
        Graph.load(str(tmp_path / "g.json"))


def test_path_argument():
    with pytest.raises(TypeError, match="argument 'path': 'PosixPath' object is not an instance"):
        import pathlib
        Graph().save(pathlib.Path("x.json"))
    with pytest.raises(TypeError, match=r"Graph.load\(\) missing 1 required positional argument"):
        Graph.load()


def test_a_path_holding_a_byte_that_is_not_utf8_names_its_file(tmp_path):
    """A str path is encoded as Python's own file functions encode it, so a name listed from a
    folder, with a byte that is not UTF-8 in it, is saved to and loaded from."""
    name = os.fsdecode(b"caf\xe9.json")  # as os.listdir gives it
    graph = Graph()
    graph.create_node(["A"])
    graph.save(str(tmp_path / name))
    assert os.listdir(os.fsencode(tmp_path)) == [b"caf\xe9.json"]
    assert Graph.load(str(tmp_path / name)).node_count() == 1


def test_save_failing_half_way_leaves_the_old_file(tmp_path):
    """A file size limit makes the writes fail after the first few kilobytes."""
    script = textwrap.dedent(f"""
        import os, resource, signal, sys
        from kestrin import Graph
        path = {str(tmp_path / "g.json")!r}
        small = Graph()
        small.create_node(["Old"])
        small.save(path)
        big = Graph()
        big.bulk_create_nodes([(["New"], {{"text": "x" * 1000}}) for _ in range(1000)])
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (200_000, resource.RLIM_INFINITY))
        try:
            big.save(path)
        except RuntimeError as error:
            print(error)
        print(Graph.load(path))
    """)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            check=True)
    assert result.stdout.splitlines() == [
        "Failed to save graph: Internal error: Failed to serialize graph dump: "
        "File too large (os error 27)",
        "Graph(nodes=1, relationships=0)",
    ]
    assert os.listdir(tmp_path) == ["g.json"]


def test_save_replaces_a_read_only_target_folder_entry(tmp_path):
    """The file is replaced whole, never rewritten in place."""
    path = tmp_path / "g.json"
    graph = Graph()
    graph.create_node(["A"])
    graph.save(str(path))
    with open(path, encoding="utf-8") as old:
        graph.create_node(["B"])
        graph.save(str(path))
        assert '"B"' not in old.read()
    assert Graph.load(str(path)).node_count() == 2


def test_reader_messages_keep_everything_after_a_nul_character(tmp_path):
    message = load_error(tmp_path, node_with('{"ExtendedDate": "20\\u000020"}'))
    assert message.startswith(PREFIX + "Invalid date: 20\x0020 at line 1 column ")


# ---- saving keeps what the target is -------------------------------------------------------------


def saved_labels(path):
    return sorted(label for node in json.loads(path.read_text())["nodes"] for label in node["labels"])


def test_save_through_a_symbolic_link_writes_the_file_it_names(tmp_path):
    (tmp_path / "data").mkdir()
    target = tmp_path / "data" / "real.json"
    link = tmp_path / "link.json"
    chained = tmp_path / "chained.json"
    graph = Graph()
    graph.create_node(["A"])
    graph.save(str(target))
    os.symlink("data/real.json", link)
    os.symlink("link.json", chained)
    graph.create_node(["B"])
    graph.save(str(chained))
    assert os.path.islink(link) and os.path.islink(chained)
    assert saved_labels(target) == ["A", "B"]
    # A link to a file not yet there makes that file.
    os.symlink("data/new.json", tmp_path / "dangling.json")
    graph.save(str(tmp_path / "dangling.json"))
    assert saved_labels(tmp_path / "data" / "new.json") == ["A", "B"]
    assert sorted(os.listdir(tmp_path / "data")) == ["new.json", "real.json"]


def test_save_keeps_the_mode_and_owner_of_the_file_it_replaces(tmp_path):
    path = tmp_path / "g.json"
    graph = Graph()
    graph.save(str(path))
    # Root may write a file its mode protects, as it may truncate it.
    for mode in (0o600, 0o640, 0o604) + ((0o444,) if os.geteuid() == 0 else ()):
        os.chmod(path, mode)
        graph.save(str(path))
        assert os.stat(path).st_mode & 0o7777 == mode
    if os.geteuid() == 0:
        os.chown(path, 12345, 23456)
        graph.save(str(path))
        assert (os.stat(path).st_uid, os.stat(path).st_gid) == (12345, 23456)


def test_save_to_the_longest_file_name(tmp_path):
    path = tmp_path / ("g" * (os.pathconf(tmp_path, "PC_NAME_MAX") - 5) + ".json")
    graph = Graph()
    graph.create_node(["A"])
    graph.save(str(path))
    assert Graph.load(str(path)).node_count() == 1
    assert os.listdir(tmp_path) == [path.name]


def test_save_to_a_path_just_under_the_system_s_limit(tmp_path):
    """Folders nested until the path is 20 bytes short of the limit: the temporary file's path
    beside the target would be over it. The file is made, then replaced."""
    length = os.pathconf(tmp_path, "PC_PATH_MAX") - 20
    name = "g.json"
    folder = str(tmp_path)
    while length - len(folder) - len("//" + name) > 201:
        folder += "/" + "d" * 200
    folder += "/" + "d" * (length - len(folder) - len("//" + name))
    os.makedirs(folder)
    path = folder + "/" + name
    assert len(path) == length
    graph = Graph()
    for labels in (["A"], ["A", "B"]):
        graph.create_node(labels)
        graph.save(path)
        assert Graph.load(path).node_count() == graph.node_count()
    assert os.listdir(folder) == [name]


def leftover_of_a_killed_save(path):
    """The name of the temporary file that a save of `path` leaves beside it when its process is
    killed (by the file size limit) while it writes."""
    script = textwrap.dedent(f"""
        import resource, signal
        from kestrin import Graph
        big = Graph()
        big.bulk_create_nodes([(["New"], {{"text": "x" * 1000}}) for _ in range(1000)])
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_FSIZE, (100_000, resource.RLIM_INFINITY))
        big.save({str(path)!r})
    """)
    before = set(os.listdir(path.parent))
    killed = subprocess.run([sys.executable, "-c", script], capture_output=True)
    assert killed.returncode < 0
    [leftover] = set(os.listdir(path.parent)) - before
    assert leftover.startswith(".kestrin-save-") and leftover.endswith(".tmp")
    return leftover


def test_a_save_removes_what_a_killed_save_of_the_same_file_left(tmp_path):
    path = tmp_path / "g.json"
    leftover_of_a_killed_save(path)
    Graph().save(str(path))
    assert os.listdir(tmp_path) == ["g.json"]


def save_in_a_child(path):
    """Saves a graph of one node to `path` in a process of its own, so that a save that blocks ends
    the test instead of hanging it."""
    script = f"from kestrin import Graph; g = Graph(); g.create_node(['A']); g.save({str(path)!r})"
    subprocess.run([sys.executable, "-c", script], check=True, timeout=60)


# Things put under a leftover's name; each maker returns what must stay open during the save.


def make_fifo(path):
    os.mkfifo(path)


def make_directory(path):
    os.mkdir(path)


def make_link_to_a_file(path):
    (path.parent / "mine.txt").write_text("mine")
    os.symlink("mine.txt", path)


def make_file_locked_by_a_live_process(path):
    """Like the file of a save still running: another open file holds its lock."""
    held = open(path, "w")
    fcntl.flock(held, fcntl.LOCK_EX)
    return held


def make_file_of_another_user(path):
    """Like a dead save's file of another user: theirs to remove."""
    if os.geteuid() != 0:
        pytest.skip("giving a file to another user needs root")
    path.write_text("theirs")
    os.chown(path, NOBODY, NOBODY)


@pytest.mark.parametrize("make", [make_fifo, make_directory, make_link_to_a_file,
                                  make_file_locked_by_a_live_process, make_file_of_another_user])
def test_a_save_neither_blocks_on_nor_removes_what_is_not_a_dead_save_s_file(tmp_path, make):
    """Whoever may write in the target's folder can put anything under a leftover's name."""
    path = tmp_path / "g.json"
    look_alike = tmp_path / leftover_of_a_killed_save(path)
    os.unlink(look_alike)
    held = make(look_alike)
    save_in_a_child(path)
    assert Graph.load(str(path)).node_count() == 1
    assert os.path.lexists(look_alike)
    if held:
        held.close()


def test_a_save_keeps_a_user_s_files_of_similar_names(tmp_path):
    path = tmp_path / "g.json"
    leftover = leftover_of_a_killed_save(path)
    similar = [".kestrin-save-notes.tmp", leftover.removesuffix(".tmp") + "-copy.tmp",
               leftover + ".orig"]
    for name in similar:
        (tmp_path / name).write_text("mine")
    Graph().save(str(path))
    assert sorted(os.listdir(tmp_path)) == sorted(["g.json", *similar])


# ---- processes saving one file at once -----------------------------------------------------------

# Saves a graph of `nodes` nodes to `path` over and over for at most `seconds` (and at most 2000
# times); says "saving" after its first save. A failed save ends it with the error.
SAVER = """
    import sys, time
    from kestrin import Graph
    path, nodes, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    graph = Graph()
    graph.bulk_create_nodes([(["W"], {"i": i}) for i in range(nodes)])
    graph.save(path)
    print("saving", flush=True)
    deadline = time.monotonic() + seconds
    for _ in range(2000):
        if time.monotonic() > deadline:
            break
        graph.save(path)
"""
SAVED_SIZES = (1000, 1500)


def start_savers(path, seconds):
    savers = [subprocess.Popen([sys.executable, "-c", textwrap.dedent(SAVER), str(path), str(nodes),
                                str(seconds)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
              for nodes in SAVED_SIZES]
    for saver in savers:
        assert saver.stdout.readline() == "saving\n", saver.communicate()[1]
    return savers


def test_two_processes_saving_one_file_while_a_third_loads_it(tmp_path):
    path = tmp_path / "g.json"
    savers = start_savers(path, 1.5)
    loaded = []
    while any(saver.poll() is None for saver in savers) and len(loaded) < 5000:
        try:
            loaded.append(Graph.load(str(path)).node_count())
        except RuntimeError as error:
            loaded.append(str(error))
    errors = [saver.communicate()[1] for saver in savers]
    assert errors == ["", ""]
    assert [saver.returncode for saver in savers] == [0, 0]
    assert set(loaded) <= set(SAVED_SIZES)
    assert os.listdir(tmp_path) == ["g.json"]


def test_savers_killed_at_any_moment_leave_a_whole_file(tmp_path):
    path = tmp_path / "g.json"
    moments = random.Random(32)
    for _ in range(10):
        savers = start_savers(path, 5)
        time.sleep(moments.uniform(0, 0.05))
        for saver in savers:
            saver.kill()
        assert [saver.communicate()[1] for saver in savers] == ["", ""]
        assert Graph.load(str(path)).node_count() in SAVED_SIZES
    Graph().save(str(path))
    assert os.listdir(tmp_path) == ["g.json"]
