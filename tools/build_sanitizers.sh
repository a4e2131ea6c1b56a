#!/usr/bin/env bash
# Builds the C++ tests with sanitizers and runs them:
#
#   bash tools/build_sanitizers.sh [address|thread]...   (both when none is named)
#
# address: AddressSanitizer with UndefinedBehaviorSanitizer (build/sanitize-address);
#   any out-of-bounds access, use after free, leak or undefined behaviour
#   fails the test that met it.
# thread: ThreadSanitizer (build/sanitize-thread); any data race or lock
#   order inversion fails the test. The tests that cross threads are those of
#   the run thread (RunThread.*: start, pause and resume, stop while paused,
#   holds, the per-frame function, the counters and getAudio read by other
#   threads) and HostRunThread.* (buttons updated by another thread while the
#   game reads them).
#
# Both run the whole ctest suite (with VINTARA_TEST_ROMS, its test ROMs too).
# Both builds use GCC's sanitizers, -O2 -g without link-time optimisation, and
# ThreadSanitizer's suppression file tools/sanitizers/tsan.supp (each entry
# says why it is there). Builds and tests use every core (VINTARA_JOBS=N uses N).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${VINTARA_JOBS:-$(nproc)}
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(address thread)

build_and_test() {
  local kind=$1 sanitize build
  local ctest_args=(--output-on-failure -j"$jobs")
  case $kind in
    address) sanitize=address,undefined ;;
    thread) sanitize=thread ;;
    *) echo "tools/build_sanitizers.sh: unknown sanitizer '$kind' (address or thread)" >&2; exit 2 ;;
  esac
  build=$root/build/sanitize-$kind
  cmake -S . -B "$build" -DVINTARA_BUILD_TESTS=ON -DVINTARA_LTO=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVINTARA_SANITIZE="$sanitize" >/dev/null
  cmake --build "$build" -j"$jobs"
  local supp=$root/tools/sanitizers
  ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp" \
    ctest --test-dir "$build" "${ctest_args[@]}"
}

for kind in "${kinds[@]}"; do
  echo "== sanitizer run: $kind"
  start=$SECONDS
  build_and_test "$kind"
  echo "== sanitizer run $kind: $((SECONDS - start)) s"
done
