#!/bin/sh
# Runs one test executable for CTest. When the dynamic loader cannot start it (status 127: on a
# busy machine the loader's memory protection calls can fail for want of memory before the
# test's own code runs), the start is tried again after a pause, at most twice; any other
# status is the test's own and goes back unchanged, a test ended by a signal ending this script
# by the same signal (so CTest still reports the abort or the crash). A stop asked of this script
# (CTest's timeout) is passed on to the test.
child=
trap '[ -n "$child" ] && kill -TERM "$child" 2>/dev/null; exit 143' TERM
trap '[ -n "$child" ] && kill -TERM "$child" 2>/dev/null; exit 130' INT
attempt=1
while :; do
  "$@" &
  child=$!
  wait "$child"
  status=$?
  child=
  if [ "$status" -ne 127 ] || [ "$attempt" -ge 3 ]; then break; fi
  echo "run-test: $1 did not start (status 127); trying again (attempt $((attempt + 1)) of 3)" >&2
  attempt=$((attempt + 1))
  sleep 5
done
if [ "$status" -gt 128 ] && [ "$status" -le 192 ]; then
  trap - TERM INT
  kill -s "$(kill -l "$((status - 128))")" "$$" 2>/dev/null
fi
exit "$status"
