#!/usr/bin/env bash
# Runs every benchmark against the build in $1 and prints one table: each
# figure, the peer's figure measured in the same run, and the ratio.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
export ZARN_BUILD_DIR=$build
echo "benchmark | ZARN | peer | ratio"
python3 "$here/bench/foundation.py"
