#!/usr/bin/env bash
# Runs every benchmark against the build in $1 and prints one table.
set -euo pipefail
build=${1:-build}
echo "benchmark | ZARN | peer | ratio"
