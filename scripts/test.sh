#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UBSan build in build-sanitize/
#   scripts/test.sh --tsan       ThreadSanitizer build in build-tsan/ of the reading tests only
#                                (the parse, scan, layout, EML and office tests and the thread
#                                pool's), which fail on any report not suppressed in
#                                tests/tsan.supp; arguments after -- go to each test program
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

build_dir=build
for arg in "${build_args[@]+"${build_args[@]}"}"; do
  [ "$arg" = "--sanitize" ] && build_dir=build-sanitize
  [ "$arg" = "--tsan" ] && build_dir=build-tsan
done
tsan_groups=(engine_content engine_data)
if [ "$build_dir" = build-tsan ]; then
  for group in "${tsan_groups[@]}"; do build_args+=(--target "lettra_tests_$group"); done
fi

scripts/install-deps.sh
scripts/build.sh "${build_args[@]+"${build_args[@]}"}"

export QT_QPA_PLATFORM=offscreen
if [ "$build_dir" = build-sanitize ]; then
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
if [ "$build_dir" = build-tsan ]; then
  # Qt is not instrumented: no report from accesses its own code makes; what remains and only a
  # Qt lock orders is listed in tests/tsan.supp. Any other report fails the test (exit code 66).
  export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp ignore_noninstrumented_modules=1 second_deadlock_stack=1"
  export QT_LOGGING_RULES='*.debug=false' LETTRA_TEST_MODE=1
  # Run directly: under ThreadSanitizer the HTML tests take longer than CTest's timeout.
  failed=()
  for test in tst_html tst_mail_html tst_mail_layout tst_eml tst_office_readers tst_ooxml tst_viewer_codecs tst_appcore; do
    group=engine_content
    [ "$test" = tst_appcore ] && group=engine_data
    echo "== $test"
    if ! "$build_dir/tests/lettra_tests_$group" "$test" "${ctest_args[@]+"${ctest_args[@]}"}"; then
      failed+=("$test")
    fi
  done
  if [ ${#failed[@]} -gt 0 ]; then
    echo "failed under ThreadSanitizer: ${failed[*]}" >&2
    exit 1
  fi
  echo "every reading test passed under ThreadSanitizer"
  exit 0
fi
jobs=${LETTRA_JOBS:-$(nproc 2>/dev/null || echo 2)}
cd "$build_dir"
ctest --output-on-failure -j "$jobs" "${ctest_args[@]+"${ctest_args[@]}"}"
