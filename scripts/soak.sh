#!/usr/bin/env bash
# The multi-process soak of commits at length: four (or more) worker processes write
# transactions with memo values into one shared table while a driver kills one of them at
# random moments (half of the kills aimed at a commit call) and starts it again; at the end
# every reported commit must be there exactly once, none torn, nothing else, every value
# readable and the table clean (tests/tools/ombrix_soak.cpp). The unit tests run the same
# for four seconds.
#   scripts/soak.sh [seconds [workers [seed [mean ms between kills]]]]
#   scripts/soak.sh 600 4 $RANDOM 150
# The database is left in place when the soak fails; BUILD_DIR names the build (default build).
set -euo pipefail
seconds=${1:-60}
workers=${2:-4}
seed=${3:-1}
mean_kill_ms=${4:-150}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
if [ ! -d "$build" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target ombrix_soak
directory=$(mktemp -d "${TMPDIR:-/tmp}/ombrix_soak.XXXXXX")
echo "soak: ${seconds}s, ${workers} workers, seed ${seed}, a kill every ~${mean_kill_ms} ms, in ${directory}"
if "$build/tests/ombrix_soak" drive "$directory/database" "$seconds" "$workers" "$seed" "$mean_kill_ms"; then
  rm -rf "$directory"
else
  echo "soak: failed; the database stays in ${directory}/database" >&2
  exit 1
fi
