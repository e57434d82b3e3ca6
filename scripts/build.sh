#!/usr/bin/env bash
# Configures and builds into build/ (or build-sanitize/ with --sanitize).
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=OFF
build_dir=build
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=ON; build_dir=build-sanitize ;;
  esac
done

jobs=${LETTRA_JOBS:-$(nproc 2>/dev/null || echo 2)}
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DLETTRA_SANITIZE=$sanitize
fi
# AUTOMOC keeps a parse cache per target that can miss a Q_OBJECT header added after the
# folder was first configured; when the set of source files changes, drop the caches so moc
# looks at every header again (cheap: only changed files are re-mocced).
list_hash=$(find platform extension app addon host tests tools -name '*.h' -o -name '*.cpp' 2>/dev/null | sort | sha256sum | cut -d' ' -f1)
if [ "$(cat "$build_dir/.source-list" 2>/dev/null)" != "$list_hash" ]; then
  find "$build_dir" -path '*_autogen/*' \( -name 'ParseCache*.txt' -o -name 'timestamp' \) -delete 2>/dev/null || true
fi
cmake --build "$build_dir" -j "$jobs"
echo "$list_hash" > "$build_dir/.source-list"
