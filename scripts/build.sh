#!/usr/bin/env bash
# Configures and builds into build/ (build-sanitize/ with --sanitize, build-tsan/ with --tsan).
#   scripts/build.sh                          every target
#   scripts/build.sh --target lettra [...]    only those targets (and what they need)
#   scripts/build.sh --tsan --target ...      ThreadSanitizer build (name the targets: it is slow)
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=OFF
tsan=0
build_dir=build
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize=ON; build_dir=build-sanitize ;;
    --tsan) tsan=1; build_dir=build-tsan ;;
    --target)
      [ $# -ge 2 ] || { echo "build.sh: --target needs a name" >&2; exit 2; }
      targets+=("$2"); shift ;;
    *) echo "build.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
  shift
done

jobs=${LETTRA_JOBS:-$(nproc 2>/dev/null || echo 2)}
if [ ! -f "$build_dir/build.ninja" ]; then
  if [ $tsan -eq 1 ]; then
    # Every library of ours (lexbor too) instrumented; Qt is not, see tests/tsan.supp.
    cmake -S . -B "$build_dir" -G Ninja -DLETTRA_SANITIZE=OFF -DLETTRA_TEST_DEBUG_INFO=ON -DLETTRA_BUILD_BENCH=OFF \
      -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
      -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread
  else
    cmake -S . -B "$build_dir" -G Ninja -DLETTRA_SANITIZE=$sanitize
  fi
fi
# AUTOMOC keeps a parse cache per target that can miss a Q_OBJECT header added after the
# folder was first configured; when the set of source files changes, drop the caches so moc
# looks at every header again (cheap: only changed files are re-mocced).
list_hash=$(find platform extension app addon host tests tools -name '*.h' -o -name '*.cpp' 2>/dev/null | sort | sha256sum | cut -d' ' -f1)
if [ "$(cat "$build_dir/.source-list" 2>/dev/null)" != "$list_hash" ]; then
  find "$build_dir" -path '*_autogen/*' \( -name 'ParseCache*.txt' -o -name 'timestamp' \) -delete 2>/dev/null || true
fi
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$build_dir" -j "$jobs" --target "${targets[@]}"
else
  cmake --build "$build_dir" -j "$jobs"
fi
echo "$list_hash" > "$build_dir/.source-list"
