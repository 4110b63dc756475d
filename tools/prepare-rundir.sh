#!/usr/bin/env bash
# Prepares the working directory that `make run` starts ZARN in: an
# installation record (written once, never overwritten), the callers'
# drive, and the files ZARN looks for in its drive A:.
set -euo pipefail
build=${1:-build}
rundir=${2:-run}
mkdir -p "$rundir"
# Drive B:, where a caller in answer mode works: away from ZARN.PAR, the
# modules and the help file in A:. Relative, as ZARN starts in $rundir.
mkdir -p "$rundir/callers"
record="$rundir/zarn.install"
if [ ! -f "$record" ]; then
  # The virtual Hayes modem, a direct connection and the built-in console:
  # G goes straight online to the modem, where AT answers OK.
  "$build/src/zarn-install" --file "$record" --port COM1 --line modem --connect-type 3 \
      --emulation "" --drive B=callers --callers-drive B >/dev/null
elif ! grep -qi '^[[:space:]]*callers\.drive' "$record"; then
  # A record from before: it is the user's, and stays as it is; callers
  # then work on the current drive, as that record always had them.
  echo "note: $record gives callers no drive of their own; to give them $rundir/callers:" >&2
  echo "  $build/src/zarn-install --file $record --drive B=callers --callers-drive B" >&2
fi
# The help file behind every menu's "?".
cp "$build/tools/ZARN.HLP" "$rundir/ZARN.HLP"
# The emulation modules that main-menu key Z lists and loads.
cp "$build"/modules/*.TIO "$rundir/"
