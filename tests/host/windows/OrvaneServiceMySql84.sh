#!/usr/bin/env bash
# The Windows service under Wine's service control manager against the
# MySQL 8.4-style test server (the Linux build's orvane-test-mysql84 on
# 127.0.0.2:3306, relaying to the test MariaDB): its root account uses
# caching_sha2_password and the server offers no TLS, so the service's first
# login takes the full authentication with the password RSA-encrypted under
# the key the service asks from the server. The flag follows the marker
# file; with the server gone the database is not reached (so every write
# went through it); after the server is back with an empty cache the service
# logs in anew, the full authentication again, and the flag follows on.
#
#   OrvaneServiceMySql84.sh BIN_DIR
#
# Needs the test database (the environment of scripts/test-db start, any
# port: the server relays to it on 127.0.0.1) and the Linux build in build/
# of the source tree (scripts/test builds it before the Windows build). Exit
# code 77 (skipped) without them, or when 127.0.0.2:3306 is taken. About
# three minutes (the cycle is 15 seconds).
set -uo pipefail
BIN="$(cd "${1:?BIN_DIR}" && pwd)"
ROOT="$(cd "$(dirname "$0")/../../.." && pwd)"
SERVER="$ROOT/build/bin/orvane-test-mysql84"
# The service's own login (service/Main.cpp): root with this password.
SERVICE_PASSWORD=quillfernbastion

if [ -z "${ORVANE_TEST_DB_SOCKET:-}" ] || [ -z "${ORVANE_TEST_DB_PORT:-}" ]; then
  echo "SKIPPED: needs the test database (scripts/test-db start)"
  exit 77
fi
if [ "${ORVANE_TEST_DB_HOST:-}" != 127.0.0.1 ]; then
  echo "SKIPPED: the 8.4-style server relays to the test database on 127.0.0.1 only"
  exit 77
fi
if [ "${ORVANE_TEST_DB_PASSWORD:-}" != "$SERVICE_PASSWORD" ]; then
  echo "SKIPPED: the test database's root password is not the service's"
  exit 77
fi
if [ ! -x "$SERVER" ]; then
  echo "SKIPPED: the Linux build's orvane-test-mysql84 is not built ($SERVER)"
  exit 77
fi
for tool in wine Xvfb mariadb; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
done

WORK="$(mktemp -d /tmp/orvane-wine-mysql84.XXXXXX)"
# shellcheck source=../../../scripts/wine-session
. "$ROOT/scripts/wine-session"
# shellcheck source=wine-service-lib.sh
. "$ROOT/tests/host/windows/wine-service-lib.sh"

# The 8.4-style server ends when its standard input closes: a fifo that a
# sleep holds open, so that ending the sleep ends the server (and nothing
# of Wine's inherits it).
MYSQL84_PID=""
MYSQL84_HOLD=""
mysql84_start() {  # MYSQL84_PORT: the port it listens on ("" when it did not start)
  # A few tries: the address may be held a moment longer by a server of
  # another test that is just ending.
  for _ in 1 2 3 4 5; do
    rm -f "$WORK/mysql84.in" "$WORK/mysql84.out"
    mkfifo "$WORK/mysql84.in"
    sleep 3600 >"$WORK/mysql84.in" 2>/dev/null &
    MYSQL84_HOLD=$!
    "$SERVER" --no-tls --address 127.0.0.2 --port 3306 \
      --relay-port "$ORVANE_TEST_DB_PORT" --relay-user "$ORVANE_TEST_DB_USER" \
      --relay-password "$ORVANE_TEST_DB_PASSWORD" \
      --account "root:caching_sha2_password:$SERVICE_PASSWORD" \
      <"$WORK/mysql84.in" >"$WORK/mysql84.out" 2>&1 &
    MYSQL84_PID=$!
    for _ in $(seq 1 300); do
      grep -q '^port ' "$WORK/mysql84.out" 2>/dev/null && break
      kill -0 "$MYSQL84_PID" 2>/dev/null || break
      sleep 0.1
    done
    MYSQL84_PORT="$(sed -n 's/^port //p' "$WORK/mysql84.out" 2>/dev/null | head -1)"
    [ -n "$MYSQL84_PORT" ] && return 0
    mysql84_stop
    sleep 2
  done
}
mysql84_stop() {
  [ -n "$MYSQL84_PID" ] || return 0
  kill "$MYSQL84_HOLD" 2>/dev/null
  for _ in $(seq 1 50); do kill -0 "$MYSQL84_PID" 2>/dev/null || break; sleep 0.1; done
  kill "$MYSQL84_PID" 2>/dev/null
  wait "$MYSQL84_PID" "$MYSQL84_HOLD" 2>/dev/null
  MYSQL84_PID=""
  MYSQL84_HOLD=""
}
cleanup() {
  wine_session_stop
  mysql84_stop
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mysql84_start
if [ "$MYSQL84_PORT" != 3306 ]; then
  echo "SKIPPED: 127.0.0.2:3306 is not free for the 8.4-style server ($(cat "$WORK/mysql84.out"))"
  exit 77
fi

wine_session_start "$WORK" || exit 1
mkdir -p "$WINE_DRIVE_C/Orvane" "$WINE_DRIVE_C/Vintra/vavurozovudu"
cp "$BIN/Orvane_Service.exe" "$BIN/orvane-test-winsc.exe" "$WINE_DRIVE_C/Orvane/"
printf '127.0.0.2\r\n' >"$WINE_DRIVE_C/Vintra/vavurozovudu/database.ini"
sql "DELETE FROM AYAR WHERE ROWNO = '0'"

wine 'C:\Orvane\Orvane_Service.exe' /install /silent /drive=E >"$WORK/install.log" 2>&1
check "install exit code" 0 "$?"
wine sc start OrvaneService >/dev/null 2>&1
check "sc start" 0 "$?"
check "running" 4 "$(wait_state 4)"

# The first login: the server's cache is empty (full authentication). The
# waits allow a 15-second period, the login and the cycle.
check "flag while the marker says Hide" 1 "$(wait_flag 1 60)"
rm -f "$WINE_DRIVE_E/VintraData.Dat"
check "flag without the marker" 2 "$(wait_flag 2 60)"

# The server goes: the service's connection is lost and nothing else leads
# to the database, so the marker's return changes nothing for two periods.
mysql84_stop
printf '[DATABASE]\r\nDATA=Hide\r\n' >"$WINE_DRIVE_E/VintraData.Dat"
sleep 32
check "with the server gone the flag stays" 2 "$(flag)"
check "with the server gone the service runs on" 4 "$(state)"

# Back with an empty cache: the next login is the full authentication again.
mysql84_start
check "the server back on 127.0.0.2:3306" 3306 "${MYSQL84_PORT:-$(cat "$WORK/mysql84.out")}"
check "flag follows the marker after the server's restart" 1 "$(wait_flag 1 60)"
rm -f "$WINE_DRIVE_E/VintraData.Dat"
check "and without the marker again" 2 "$(wait_flag 2 60)"

wine sc stop OrvaneService >/dev/null 2>&1
check "stopped" 1 "$(wait_state 1)"
wine 'C:\Orvane\Orvane_Service.exe' /uninstall /silent >/dev/null 2>&1
check "uninstall exit code" 0 "$?"
finish
