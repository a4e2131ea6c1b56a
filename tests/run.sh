#!/usr/bin/env bash
# Builds and runs every test: the C++ core tests (ctest), then the Python
# tests (pytest) against the module installed from this tree.
set -euo pipefail
cd "$(dirname "$0")/.."
python -m pip install -q .
cmake -S . -B build/tests -DVINTARA_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Release
cmake --build build/tests -j2
ctest --test-dir build/tests --output-on-failure -j2
python -m pytest -q tests/python
