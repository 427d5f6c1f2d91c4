#!/usr/bin/env bash
# The Windows service end to end under Wine's service control manager, in a
# Wine prefix and an X server of its own: installed from the command line
# with the drive letter typed into the drive dialog, registered with the
# values the manager shows, started, writing the flag of the settings row
# of the test database as the marker file comes and goes, paused (the
# cycles go on), asked, continued, stopped and removed; then started by
# hand, where it reports the dispatcher's 1063 through the event log.
#
#   OrvaneServiceEndToEnd.sh BIN_DIR
#
# Needs the test database on a loopback address at port 3306 (the service
# connects to 3306): the environment of scripts/test-db start. Exit code 77
# (skipped) without it. The cycle is the system's own 15 seconds, so this
# takes about two minutes.
set -uo pipefail
BIN="$(cd "${1:?BIN_DIR}" && pwd)"
ROOT="$(cd "$(dirname "$0")/../../.." && pwd)"

if [ -z "${ORVANE_TEST_DB_SOCKET:-}" ] || [ "${ORVANE_TEST_DB_PORT:-}" != 3306 ]; then
  echo "SKIPPED: needs the test database on port 3306 (scripts/test-db start)"
  exit 77
fi
for tool in wine Xvfb xdotool mariadb; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
done

WORK="$(mktemp -d /tmp/orvane-wine-e2e.XXXXXX)"
# shellcheck source=../../../scripts/wine-session
. "$ROOT/scripts/wine-session"
cleanup() {
  wine_session_stop
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# shellcheck source=wine-service-lib.sh
. "$ROOT/tests/host/windows/wine-service-lib.sh"
crlf_file() { od -An -c "$1" 2>/dev/null | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }
# Processes of this prefix still alive (Wine's own and ours).
service_processes() {
  local n=0 pid
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" || continue
    { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | grep -q 'Orvane_Service' && n=$((n + 1))
  done
  echo "$n"
}

export WINEDEBUG="-all,trace+service"
wine_session_start "$WORK" || exit 1
export WINEDEBUG="-all"
mkdir -p "$WINE_DRIVE_C/Orvane" "$WINE_DRIVE_C/Vintra/vavurozovudu"
cp "$BIN/Orvane_Service.exe" "$BIN/orvane-test-winsc.exe" "$WINE_DRIVE_C/Orvane/"
printf '%s\r\n' "$ORVANE_TEST_DB_HOST" >"$WINE_DRIVE_C/Vintra/vavurozovudu/database.ini"
sql "DELETE FROM AYAR WHERE ROWNO = '0'"

# Install, the drive letter typed into the dialog; nothing else is said.
wine_install_service 'C:\Orvane\Orvane_Service.exe' E /install /silent
check "install exit code" 0 "$?"
check "marker file written by the dialog" "[ D A T A B A S E ] \r \n D A T A = H i d e \r \n" \
  "$(crlf_file "$WINE_DRIVE_E/VintraData.Dat")"
check "drive file written by the dialog" "[ C O N S T ] \r \n D R I V E R = E \r \n" \
  "$(crlf_file "$WINE_DRIVE_C/Vintra/vavurozovudu/SQLMod.ini")"

qc="$(winsc qc OrvaneService)"
check "service type" 272 "$(field TYPE <<<"$qc")"
check "start type" 2 "$(field START_TYPE <<<"$qc")"
check "error control" 1 "$(field ERROR_CONTROL <<<"$qc")"
check "executable path, quoted" '"C:\Orvane\Orvane_Service.exe"' "$(field BINARY_PATH_NAME <<<"$qc")"
check "load order group" "" "$(field LOAD_ORDER_GROUP <<<"$qc")"
check "dependencies" "" "$(field DEPENDENCIES <<<"$qc")"
check "account" LocalSystem "$(field SERVICE_START_NAME <<<"$qc")"
check "display name" OrvaneService "$(field DISPLAY_NAME <<<"$qc")"

# Start. The status reports as the service made them: Wine's service
# channel traces every SetServiceStatus (state, controls, check point, wait
# hint) into the session's log.
wine sc start OrvaneService >/dev/null 2>&1
check "sc start" 0 "$?"
check "running" 4 "$(wait_state 4)"
check "controls accepted when running" 7 "$(winsc query OrvaneService | awk '{print $6}')"
# Only our service has type 272 (0x110): Wine's own services report too.
reports="$(tr -d '\r' <"$WORK/wine.log" | sed -n 's/.*SetServiceStatus [^ ]* //p' | awk '$1 == "0x110" {print $2, $3, $6, $7}' | head -3 | tr '\n' ';')"
check "start reports (state controls check-point wait-hint)" "0x2 0 0x1 0x1388;0x2 0 0x2 0x1388;0x4 0x7 0 0x1388;" "$reports"

check "flag while the marker says Hide" 1 "$(wait_flag 1)"
rm -f "$WINE_DRIVE_E/VintraData.Dat"
check "flag without the marker" 2 "$(wait_flag 2)"

# Paused, the cycles go on.
winsc control OrvaneService 2 >/dev/null
check "paused" 7 "$(wait_state 7)"
printf '[DATABASE]\r\nDATA=Hide\r\n' >"$WINE_DRIVE_E/VintraData.Dat"
check "flag follows the marker while paused" 1 "$(wait_flag 1)"
check "interrogate reports the state again, check point 0" "STATE 7 CHECKPOINT 0" \
  "$(winsc control OrvaneService 4 | awk '{print $1, $2, $3, $4}')"
winsc control OrvaneService 3 >/dev/null
check "continued" 4 "$(wait_state 4)"
winsc control OrvaneService 200 >/dev/null
check "a code of its own changes nothing" 4 "$(wait_state 4)"

wine sc stop OrvaneService >/dev/null 2>&1
check "stopped" 1 "$(wait_state 1)"
sleep 1
check "no service process left" 0 "$(service_processes)"

wine 'C:\Orvane\Orvane_Service.exe' /uninstall /silent >/dev/null 2>&1
check "uninstall exit code" 0 "$?"
check "no longer registered" "FAILED 1060" "$(winsc query OrvaneService)"

# Started by hand: the dispatcher cannot connect; its error text goes to the
# event log, which Wine shows on its eventlog channel.
expected="$(winsc errortext 1063)"
logged="$(WINEDEBUG=-all,err+eventlog timeout 60 wine 'C:\Orvane\Orvane_Service.exe' 2>&1 >/dev/null |
  tr -d '\r' | sed -n 's/.*ReportEvent[AW] *L\{0,1\}"\(.*\)"$/\1/p' | head -1)"
check "started by hand: the 1063 text in the event log" "$expected" "$logged"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
