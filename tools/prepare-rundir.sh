#!/usr/bin/env bash
# Prepares the working directory that `make run` starts ZARN in: an
# installation record (written once, never overwritten), and the files ZARN
# looks for in its drive A:.
set -euo pipefail
build=${1:-build}
rundir=${2:-run}
mkdir -p "$rundir"
record="$rundir/zarn.install"
if [ ! -f "$record" ]; then
  # The virtual Hayes modem, a direct connection and the built-in console:
  # G goes straight online to the modem, where AT answers OK.
  "$build/src/zarn-install" --file "$record" --port COM1 --line modem --connect-type 3 \
      --emulation "" >/dev/null
fi
# The help file behind every menu's "?".
cp "$build/tools/ZARN.HLP" "$rundir/ZARN.HLP"
# The emulation modules that main-menu key Z lists and loads.
cp "$build"/modules/*.TIO "$rundir/"
