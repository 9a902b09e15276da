#!/bin/sh
# Runs one test executable for CTest. When the dynamic loader cannot start it (status 127: on a
# busy machine the loader's memory protection calls can fail for want of memory before the
# test's own code runs), the start is tried again after a pause, at most twice; any other
# status is the test's own and goes back unchanged. A stop asked of this script (CTest's
# timeout) is passed on to the test.
attempt=1
while :; do
  "$@" &
  child=$!
  trap 'kill -TERM "$child" 2>/dev/null; exit 143' TERM INT
  wait "$child"
  status=$?
  trap - TERM INT
  if [ "$status" -ne 127 ] || [ "$attempt" -ge 3 ]; then exit "$status"; fi
  echo "run-test: $1 did not start (status 127); trying again (attempt $((attempt + 1)) of 3)" >&2
  attempt=$((attempt + 1))
  sleep 5
done
