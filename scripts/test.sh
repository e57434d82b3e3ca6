#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UBSan build in build-sanitize/
#   extra arguments after -- go to ctest (e.g. -- -R platform)
set -euo pipefail
cd "$(dirname "$0")/.."

build_args=()
ctest_args=()
seen_sep=0
for arg in "$@"; do
  if [ $seen_sep -eq 1 ]; then ctest_args+=("$arg"); continue; fi
  case "$arg" in
    --) seen_sep=1 ;;
    *) build_args+=("$arg") ;;
  esac
done

scripts/install-deps.sh
scripts/build.sh "${build_args[@]+"${build_args[@]}"}"

build_dir=build
for arg in "${build_args[@]+"${build_args[@]}"}"; do
  [ "$arg" = "--sanitize" ] && build_dir=build-sanitize
done

export QT_QPA_PLATFORM=offscreen
if [ "$build_dir" = build-sanitize ]; then
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
jobs=${LETTRA_JOBS:-$(nproc 2>/dev/null || echo 2)}
cd "$build_dir"
ctest --output-on-failure -j "$jobs" "${ctest_args[@]+"${ctest_args[@]}"}"
