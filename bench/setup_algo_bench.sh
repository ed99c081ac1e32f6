#!/bin/sh
# Creates the benchmark environment of algo_bench.py in build/algo-bench-venv: kestrin built from
# this checkout plus the peers it is measured against. The peers live only there.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
venv="$root/build/algo-bench-venv"
python3 -m venv "$venv"
"$venv/bin/pip" install -q --upgrade pip
"$venv/bin/pip" install -q scikit-build-core numpy scipy networkx igraph rustworkx networkit
"$venv/bin/pip" install -q --no-build-isolation "$root"
echo "run: $venv/bin/python $root/bench/algo_bench.py"
