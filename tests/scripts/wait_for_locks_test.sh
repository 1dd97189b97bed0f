#!/usr/bin/env bash
# scripts/wait-for-locks against lock files of its own: it returns at once when nothing holds
# them, waits (saying for what) while another process holds one the way apt and dpkg do, and
# gives up at its limit. Usage: wait_for_locks_test.sh PATH-TO-wait-for-locks
set -euo pipefail
waiter=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/wait-for-locks-test.XXXXXX")
holders=()
cleanup() {
  local p
  for p in "${holders[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# Polls for a state, never for long on a working system.
eventually() {
  local deadline=$((SECONDS + 60))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

a=$tmp/lock-frontend
b=$tmp/lock
c=$tmp/lists-lock
touch "$a" "$b" "$c"

# Holds a lock of KIND ("posix": fcntl record locks, as apt and dpkg take theirs; "flock") on
# FILE until its release pipe is closed; sets `holder` to its pid and `release_fd` to the pipe.
hold() {
  local file=$1 kind=$2 ready=$tmp/ready.$RANDOM fifo=$tmp/release.$RANDOM
  mkfifo "$fifo"
  /usr/bin/python3 -c '
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDWR)
(fcntl.lockf if sys.argv[2] == "posix" else fcntl.flock)(fd, fcntl.LOCK_EX)
open(sys.argv[3], "w").close()
sys.stdin.read()
' "$file" "$kind" "$ready" <"$fifo" &
  holder=$!
  holders+=("$holder")
  exec {release_fd}>"$fifo"
  # Every other process is started without the pipe: the holder ends once the test closes it.
  eventually test -e "$ready" || fail "the $kind lock on $file was never taken"
}
release() {
  exec {release_fd}>&-
  wait "$holder" || true
}

# Nothing held, one file absent: free at once, silently.
out=$("$waiter" 600 "$a" "$b" "$tmp/absent" 2>&1) || fail "free files: exit $?"
[ -z "$out" ] || fail "free files: said '$out'"

# A record lock as apt's: the waiter says what it waits for and goes on once it is released.
hold "$b" posix
"$waiter" 600 "$a" "$b" "$c" 2>"$tmp/said" {release_fd}>&- &
waiting=$!
said_waiting() { grep -q "waiting for $b, held by process $holder (python3)" "$tmp/said"; }
eventually said_waiting || fail "no word of the wait: $(cat "$tmp/said")"
kill -0 "$waiting" 2>/dev/null || fail "the waiter left while $b was held"
release
wait "$waiting" || fail "released lock: exit $?"
[ "$(grep -c . "$tmp/said")" = 1 ] || fail "said more than the wait: $(cat "$tmp/said")"

# A lock held past the limit: the waiter gives up, naming the file and its holder.
hold "$c" flock
status=0
"$waiter" 1 "$a" "$b" "$c" 2>"$tmp/said" {release_fd}>&- || status=$?
[ "$status" = 1 ] || fail "held past the limit: exit $status"
grep -q "$c is still held by process $holder (python3) after [0-9]* s: giving up" "$tmp/said" ||
  fail "held past the limit: said $(cat "$tmp/said")"
release

# A usage error is no wait.
status=0
"$waiter" soon "$a" 2>/dev/null || status=$?
[ "$status" = 2 ] || fail "a limit that is no number: exit $status"
status=0
"$waiter" 5 2>/dev/null || status=$?
[ "$status" = 2 ] || fail "no file: exit $status"
echo "wait-for-locks: all cases passed"
