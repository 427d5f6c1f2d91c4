# Helpers shared by the scripts that test the Windows programs under Wine
# (tests/host/windows/*.sh, tests/service/windows/*.sh): sourced, never run
# alone. They need the test database's environment (scripts/test-db start);
# winsc, state and wait_state also need a running session (scripts/
# wine-session) with orvane-test-winsc.exe in C:\Orvane.
#
#   check WHAT EXPECTED ACTUAL    one line ok/FAILED; counts the failures
#   contains WHAT NEEDLE HAYSTACK the same, for a part of the text
#   finish                        the summary and the exit code (1 on failures)
#   sql QUERY                     a statement on the test database
#   flag / wait_flag VALUE [S]    the settings row's flag; waiting for it
#                                 (45 s unless S seconds are given)
#   winsc ARGS...                 the service calls of orvane-test-winsc.exe
#   field NAME                    the value of one "NAME value" line
#   state / wait_state N          OrvaneService's state; waiting 10 s for it

failures=0
check() {  # check WHAT EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    echo "ok      $1"
  else
    echo "FAILED  $1: expected [$2], got [$3]"
    failures=$((failures + 1))
  fi
}
contains() {  # contains WHAT NEEDLE HAYSTACK
  if [[ "$3" == *"$2"* ]]; then
    echo "ok      $1"
  else
    echo "FAILED  $1: [$2] not in [$3]"
    failures=$((failures + 1))
  fi
}
finish() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed"
  exit 0
}
sql() {
  mariadb --no-defaults --batch --skip-column-names --socket="$ORVANE_TEST_DB_SOCKET" \
    -u"$ORVANE_TEST_DB_USER" -p"$ORVANE_TEST_DB_PASSWORD" "$ORVANE_TEST_DB_NAME" -e "$1"
}
flag() { sql "SELECT A40 FROM AYAR WHERE ROWNO = '0'" | head -1; }
wait_flag() {  # the flag becomes $1 within 45 s (a 15-second period and a cycle) or $2 seconds
  local tries=$((${2:-45} * 2))
  for _ in $(seq 1 "$tries"); do [ "$(flag)" = "$1" ] && { echo "$1"; return; }; sleep 0.5; done
  flag
}
winsc() { wine 'C:\Orvane\orvane-test-winsc.exe' "$@" 2>/dev/null | tr -d '\r'; }
field() { sed -n "s/^$1 //p"; }
state() { winsc query OrvaneService | awk '{print $2}'; }
wait_state() {  # the service reaches state $1 within 10 s
  for _ in $(seq 1 100); do [ "$(state)" = "$1" ] && { echo "$1"; return; }; sleep 0.1; done
  state
}
