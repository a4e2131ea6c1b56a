#!/usr/bin/env bash
# Installs what the tests need and runs them all: the C++ core tests (ctest),
# then the Python tests (pytest) against the package installed from this tree.
# It first says what it will install: missing system tools with apt-get when
# run as root (otherwise it names the packages to install and stops before
# anything slow), then this package with the test and Ray extras into the
# running Python (it advises a virtual environment when that Python is not in
# one). It builds and tests on every processor (CMAKE_BUILD_PARALLEL_LEVEL and
# CTEST_PARALLEL_LEVEL choose fewer). Temporary files go to a folder of its
# own, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v make >/dev/null || missing+=(make)
command -v c++ >/dev/null || missing+=(g++)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
command -v ca65 >/dev/null && command -v ld65 >/dev/null || missing+=(cc65)  # rebuilds the demo cartridge
if [ ${#missing[@]} -gt 0 ] && ! { [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; }; then
  echo "tests/run.sh: missing system packages; install them first (Debian: sudo apt-get install ${missing[*]})" >&2
  exit 1
fi

python="$(command -v python)"
if [ "$(python -c 'import sys; print(sys.prefix != sys.base_prefix)')" != True ]; then
  echo "tests/run.sh: advice: $python is not in a virtual environment, so pip installs into that Python itself;"
  echo "  a virtual environment keeps them apart: python -m venv ~/venvs/vintara && . ~/venvs/vintara/bin/activate"
fi
echo "tests/run.sh: will install:"
if [ ${#missing[@]} -gt 0 ]; then
  echo "  - Debian packages with apt-get (as root): ${missing[*]}"
fi
echo "  - this package from $(pwd) with the extras test and ray (ray skipped where it does not install),"
echo "    with pip into the Python at $python"

work_tmp="$(mktemp -d -t vintara-tests.XXXXXX)"
trap 'rm -rf "$work_tmp"' EXIT
export TMPDIR="$work_tmp"

if [ ${#missing[@]} -gt 0 ]; then
  echo "tests/run.sh: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# Ray is optional: its tests run wherever it installs and are skipped where it cannot.
if ! python -m pip install -q ".[test,ray]"; then
  echo "tests/run.sh: Ray cannot be installed for this Python; its tests will be skipped" >&2
  python -m pip install -q ".[test]"
fi

# The processors this process may use (nproc: Linux; getconf: POSIX; sysctl: macOS and the BSDs).
cores="$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || sysctl -n hw.ncpu 2>/dev/null || echo 2)"
case "$cores" in ''|*[!0-9]*|0) cores=2 ;; esac
cmake -S . -B build/tests -DVINTARA_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Release
cmake --build build/tests --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$cores}"
# ctest pads every result line to its longest test name; the filter keeps one
# line per test, unpadded, and leaves failures' output as it is.
ctest --test-dir build/tests --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$cores}" |
  sed -E -e '/^ +Start +[0-9]+: /d' -e 's/^( *[0-9]+\/[0-9]+ +Test +#[0-9]+: .*) \.+ *([^ .].*)$/\1 ... \2/'
python -m pytest -q -p no:cacheprovider tests/python
