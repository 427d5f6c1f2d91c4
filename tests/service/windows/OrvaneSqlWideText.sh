#!/usr/bin/env bash
# orvane-sql.exe with Turkish letters on its command line, under Wine with
# the ANSI code page 1252 and then 1254: -e and --edit --set store them right
# in the UTF-8 session (read back byte for byte with the mariadb client),
# output to a pipe is the UTF-8 bytes the server sent, and on a console
# (a pseudo-terminal through script) the letters show as they are.
#
#   OrvaneSqlWideText.sh BIN_DIR
#
# Needs the test database (scripts/test-db start); exit code 77 without it.
set -uo pipefail
BIN="$(cd "${1:?BIN_DIR}" && pwd)"

if [ -z "${ORVANE_TEST_DB_SOCKET:-}" ]; then
  echo "SKIPPED: needs the test database (scripts/test-db start)"
  exit 77
fi
for tool in wine mariadb localedef script iconv; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
done

WORK="$(mktemp -d /tmp/orvane-wine-widetext.XXXXXX)"
export WINEPREFIX="$WORK/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
cleanup() {
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  sql "DROP TABLE IF EXISTS WIDETEXT" >/dev/null 2>&1
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# check, sql and finish as the service's scripts under Wine have them.
# shellcheck source=../../host/windows/wine-service-lib.sh
. "$(cd "$(dirname "$0")/../.." && pwd)/host/windows/wine-service-lib.sh"
hex() { od -An -tx1 | tr -d ' \n' | tr 'a-f' 'A-F'; }
orvane_sql() {
  wine "$WORK/orvane-sql.exe" -h "$ORVANE_TEST_DB_HOST" -P "$ORVANE_TEST_DB_PORT" -u "$ORVANE_TEST_DB_USER" \
    -p "$ORVANE_TEST_DB_PASSWORD" -D "$ORVANE_TEST_DB_NAME" "$@"
}

cp "$BIN/orvane-sql.exe" "$BIN/orvane-test-winreg.exe" "$WORK/"
# The Turkish locale, made here: Wine takes its ANSI code page from it.
mkdir -p "$WORK/locale"
localedef -i tr_TR -f UTF-8 "$WORK/locale/tr_TR.UTF-8" >/dev/null 2>&1 || { echo "SKIPPED: no tr_TR locale"; exit 77; }
export LOCPATH="$WORK/locale"
LANG=C.UTF-8 wine wineboot --init >/dev/null 2>&1
wineserver -w

sql "DROP TABLE IF EXISTS WIDETEXT; CREATE TABLE WIDETEXT (ID INT PRIMARY KEY, T VARCHAR(60)) CHARACTER SET utf8mb4"
lower='ğüşıöç İ'
upper='ĞÜŞİÖÇ ı'
id=0
for setting in "C.UTF-8 1252" "tr_TR.UTF-8 1254"; do
  read -r lang acp <<<"$setting"
  # A server of this locale: the processes' code page follows it.
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  export LANG="$lang"
  check "$acp: the ANSI code page" "ACP $acp" "$(wine "$WORK/orvane-test-winreg.exe" acp | tr -d '\r')"

  id=$((id + 1))
  orvane_sql -e "INSERT INTO WIDETEXT VALUES ($id, '$lower')" >"$WORK/out" 2>&1
  check "$acp: -e runs" "1 rows affected" "$(tr -d '\r' <"$WORK/out")"
  check "$acp: -e stored the letters" "$(printf '%s' "$lower" | hex)" "$(sql "SELECT HEX(T) FROM WIDETEXT WHERE ID = $id")"

  orvane_sql --edit "SELECT ID, T FROM WIDETEXT WHERE ID = $id" --set "T=$upper" >"$WORK/out" 2>&1
  check "$acp: --edit --set runs" "1 rows affected" "$(tr -d '\r' <"$WORK/out")"
  check "$acp: --set stored the letters" "$(printf '%s' "$upper" | hex)" "$(sql "SELECT HEX(T) FROM WIDETEXT WHERE ID = $id")"

  # To a pipe: the bytes the server sent (UTF-8), as on Linux.
  orvane_sql -B -N -e "SELECT T FROM WIDETEXT WHERE ID = $id" 2>/dev/null | tr -d '\r' >"$WORK/out"
  check "$acp: piped output is UTF-8" "$(printf '%s\n' "$upper" | hex)" "$(hex <"$WORK/out")"

  # On a console: the letters shown as they are (Wine's console writes
  # them to the terminal in UTF-8; its cursor escapes are left out).
  script -qc "wine '$WORK/orvane-sql.exe' -B -N -h '$ORVANE_TEST_DB_HOST' -P '$ORVANE_TEST_DB_PORT' \
    -u '$ORVANE_TEST_DB_USER' -p '$ORVANE_TEST_DB_PASSWORD' -D '$ORVANE_TEST_DB_NAME' \
    -e 'SELECT T FROM WIDETEXT WHERE ID = $id'" /dev/null </dev/null 2>/dev/null |
    tr -d '\r' | sed 's/\x1b\[[?0-9;]*[a-zA-Z]//g' >"$WORK/console"
  check "$acp: console output" "$upper" "$(grep -v '^$' "$WORK/console" | head -1)"
done

finish
