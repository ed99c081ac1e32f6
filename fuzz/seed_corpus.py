"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/ (files named by their
hash; reproducers of findings, named for what they found, are kept).

  query: every query of tests/queries/*.test (with its parameters, in the byte form the target
         decodes) and every query of the grammar corpus;
  dump:  dump files saved by the installed package from small graphs holding every property kind;
  value: a few encoded values of each kind.

Run it with the environment's interpreter (the package must be installed) after changing the query
cases or the dump format: python fuzz/seed_corpus.py
"""

import hashlib
import json
import pathlib
import re
import struct
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"
SEED_NAME = re.compile("[0-9a-f]{16}")

# Value kinds as fuzz_support.cpp's read_value numbers them.
NULL, BOOL, INTEGER, FLOAT, STRING, LIST, MAP = range(7)


def encode_text(text):
    data = text.encode()
    if len(data) >= 24:
        raise ValueError(f"text too long for a seed: {text!r}")
    return bytes([len(data)]) + data


def encode_value(value):
    if value is None:
        return bytes([NULL])
    if isinstance(value, bool):
        return bytes([BOOL, int(value)])
    if isinstance(value, int):
        return bytes([INTEGER, 0]) + struct.pack("<q", value)
    if isinstance(value, float):
        return bytes([FLOAT, 0]) + struct.pack("<d", value)
    if isinstance(value, str):
        return bytes([STRING]) + encode_text(value)
    if isinstance(value, list):
        return bytes([LIST, len(value)]) + b"".join(encode_value(v) for v in value)
    if isinstance(value, dict):
        return bytes([MAP, len(value)]) + b"".join(
            encode_text(k) + encode_value(v) for k, v in value.items())
    raise TypeError(value)


def encode_parameters(params):
    return bytes([len(params)]) + b"".join(
        encode_text(k) + encode_value(v) for k, v in params.items())


def query_cases():
    """(query, params) of every case in tests/queries/ (setup queries too)."""
    for path in sorted((ROOT / "tests" / "queries").glob("*.test")):
        section, body, params = None, [], None

        def flush():
            nonlocal params
            text = "\n".join(body).strip("\n")
            if section in ("query", "setup") and text:
                yield text, params
            if section == "params":
                params = json.loads(text)

        for line in path.read_text().splitlines():
            if line.startswith("===") or line.startswith("--- "):
                yield from flush()
                if line.startswith("==="):
                    params = None
                section, body = (line[4:].strip() if line.startswith("--- ") else None), []
            elif section is not None:
                body.append(line)
        yield from flush()


def grammar_queries():
    text = (ROOT / "tests" / "cpp" / "data" / "grammar_corpus.cypher").read_text()
    return [q.strip() for q in text.split("----") if q.strip()]


def write_seeds(target, seeds):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.iterdir():
        if SEED_NAME.fullmatch(old.name):  # reproducers of findings keep their own names
            old.unlink()
    for seed in seeds:
        (folder / hashlib.sha1(seed).hexdigest()[:16]).write_bytes(seed)


def query_seeds():
    seeds = set()
    for query, params in query_cases():
        seed = query.encode()
        if params:
            seed += b"\0" + encode_parameters(params)
        seeds.add(seed)
    seeds.update(q.encode() for q in grammar_queries())
    return seeds


# Every temporal kind in its tagged form, NaN and the infinities, a unicode key, nested values, and
# saved ids with gaps.
TEMPORAL_DUMP = """{
  "format_version": 1,
  "kestrin_version": "0.4.0",
  "backend": "PropertyGraph",
  "created_at": "2026-01-01T00:00:00Z",
  "nodes": [
    {"id": 3, "labels": ["T", "Ü"], "properties": {
      "d": {"Date": {"date": "1990-05-17"}},
      "t": {"Time": {"time": "12:30:00.000500", "offset": 19800}},
      "lt": {"LocalTime": {"time": "23:59:59"}},
      "dt": {"DateTime": {"datetime": "2020-01-02T03:04:05.006+05:30"}},
      "zdt": {"DateTime": {"datetime": "2021-03-28T02:30:00+02:00", "timezone_name": "Europe/Oslo"}},
      "ldt": {"LocalDateTime": {"datetime": "2020-01-02T03:04:05"}},
      "dur": {"Duration": {"months": 14, "days": 3, "seconds": 14706, "nanos": 700000000}},
      "ed": {"ExtendedDate": "+123456-01-01"},
      "eldt": {"ExtendedLocalDateTime": "-999999-12-31T23:59:59.123456789"},
      "nan": {"Float": "NaN"}, "inf": {"Float": "Infinity"}, "ninf": {"Float": "-Infinity"},
      "ключ": {"List": [{"Integer": -9223372036854775808}, {"Map": {"k": "Null"}}]}
    }},
    {"id": 7, "labels": [], "properties": {}}
  ],
  "edges": [
    {"edge": {"id": 9, "rel_type": "R", "properties": {"w": {"Float": 0.1}}},
     "start_id": 7, "end_id": 3}
  ]
}
"""


def dump_seeds():
    import kestrin

    g = kestrin.Graph()
    a = g.create_node(["Person", "Admin"], {"name": "Ann", "age": 31, "score": 1.5,
                                           "tags": ["a", "b"], "flag": True,
                                           "nested": {"k": [1, 2.5, "x"]}})
    b = g.create_node(["Person"], {"empty": [], "none": None})
    g.create_relationship(a, b, "KNOWS", {"since": 2015})
    g.create_relationship(b, b, "SELF", {})
    seeds = [TEMPORAL_DUMP.encode()]
    with tempfile.TemporaryDirectory() as folder:
        for k, graph in enumerate([g, kestrin.Graph()]):
            path = pathlib.Path(folder) / f"{k}.json"
            graph.save(str(path))
            seeds.append(path.read_bytes())
    return seeds


def value_seeds():
    samples = [None, True, -7, 2.5, "text", [1, [2, "x"]], {"a": {"b": [None, 1.0]}}]
    seeds = [encode_value(v) + encode_value(w) for v in samples for w in samples[:3]]
    # The other kinds: tag byte, then whatever bytes follow.
    seeds += [bytes([kind]) + bytes(range(1, 40)) for kind in range(7, 18)]
    return seeds


if __name__ == "__main__":
    write_seeds("query", query_seeds())
    write_seeds("dump", dump_seeds())
    write_seeds("value", value_seeds())
