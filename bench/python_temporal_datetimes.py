"""Parsing and formatting datetimes with named zones: kestrin's query language beside the Python
standard library.

Both sides read N texts of the form 2024-MM-DDTHH:MM:SS[Zone/Name] (a few zones, summer and winter
dates) into zoned datetimes and write each back as text:
  - kestrin: one query, UNWIND $texts AS t RETURN toString(datetime(t)) AS s;
  - standard library: datetime.fromisoformat on the wall-clock part with a zoneinfo.ZoneInfo of
    the bracketed name, then isoformat() followed by the bracketed name.
Reported: the best of R rounds per side, in nanoseconds per value, and the ratio standard library /
kestrin (higher is better for kestrin).

    python3 bench/python_temporal_datetimes.py [--values N] [--rounds R]
"""

import argparse
import datetime
import time
import zoneinfo

ZONES = ["Europe/Berlin", "America/New_York", "Asia/Tokyo", "Australia/Sydney"]


def make_texts(count):
    texts = []
    for i in range(count):
        month = 1 + i % 12
        day = 1 + i % 28
        hour = 5 + i % 18  # never inside a daylight-saving gap or overlap
        texts.append(
            f"2024-{month:02d}-{day:02d}T{hour:02d}:{i % 60:02d}:{(i // 60) % 60:02d}"
            f"[{ZONES[i % len(ZONES)]}]"
        )
    return texts


def run_kestrin(texts):
    from kestrin import execute

    start = time.perf_counter()
    rows = execute("UNWIND $texts AS t RETURN toString(datetime(t)) AS s", {"texts": texts})
    elapsed = time.perf_counter() - start
    assert len(rows) == len(texts)
    return elapsed, rows[0]["s"]


def run_stdlib(texts):
    start = time.perf_counter()
    out = []
    for text in texts:
        wall, name = text[:-1].split("[")
        value = datetime.datetime.fromisoformat(wall).replace(tzinfo=zoneinfo.ZoneInfo(name))
        out.append(f"{value.isoformat()}[{name}]")
    elapsed = time.perf_counter() - start
    return elapsed, out[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--values", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    texts = make_texts(args.values)
    best = {"kestrin": float("inf"), "stdlib": float("inf")}
    samples = {}
    for _ in range(args.rounds):
        for name, run in (("kestrin", run_kestrin), ("stdlib", run_stdlib)):
            elapsed, sample = run(texts)
            best[name] = min(best[name], elapsed)
            samples[name] = sample
    per_value = {name: seconds / args.values * 1e9 for name, seconds in best.items()}
    print(f"values: {args.values}, rounds: {args.rounds}")
    print(f"first value: kestrin {samples['kestrin']}  stdlib {samples['stdlib']}")
    print(f"kestrin:  {per_value['kestrin']:8.1f} ns per value")
    print(f"stdlib:   {per_value['stdlib']:8.1f} ns per value")
    print(f"ratio stdlib / kestrin: {best['stdlib'] / best['kestrin']:.2f}")


if __name__ == "__main__":
    main()
