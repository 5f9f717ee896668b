#!/usr/bin/env bash
# Installs what is missing, builds, and starts Pellworth from the build tree. With --demo it
# starts with one simulated unit of every kind, in a private network of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
demo=0
if [ "${1:-}" = --demo ]; then
    demo=1
    shift
fi
bash "$root/tools/deps.sh"
bash "$root/tools/build.sh"
bin=${BUILD_DIR:-$root/build}/bin
if [ "$demo" = 1 ]; then
    exec "$bin/pellworth-demo" "$@"
fi
exec "$bin/Pellworth" "$@"
