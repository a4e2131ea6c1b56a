#!/usr/bin/env bash
# The packaging and portability checks of CI (.ci/run), after the tests:
# the sdist and the manylinux2014 x86_64 wheel (aarch64 on request:
# tools/build_wheels.sh --arch aarch64, kept out to hold CI time), the
# wheel installed and tested where there is no compiler, the C++ tests built
# with Clang and run, built with sanitizers (address and undefined behaviour;
# threads) and run, and cross-compiled for Windows and run under Wine.
# Installs the Debian packages it needs when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || packages+=(g++-mingw-w64-x86-64-posix)
[ -f /usr/src/googletest/CMakeLists.txt ] || packages+=(googletest)
command -v wine64 >/dev/null || [ -x /usr/lib/wine/wine64 ] || packages+=(wine64)
if [ ${#packages[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    echo "tools/ci_packaging.sh: installing ${packages[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
  else
    echo "tools/ci_packaging.sh: missing system packages (Debian: sudo apt-get install ${packages[*]})" >&2
    exit 1
  fi
fi

step() {
  echo "== $*"
  local start=$SECONDS
  "$@"
  echo "== $1 $2: $((SECONDS - start)) s"
}
step bash tools/build_wheels.sh --arch x86_64
step bash tools/check_wheel.sh
step bash tools/build_clang.sh
step bash tools/build_sanitizers.sh
step bash tools/build_windows.sh
