#!/usr/bin/env bash
# The Windows service rolled out as a software-distribution tool does it,
# under Wine's service control manager, from the zip that
# scripts/package-windows makes of this build, unpacked into a folder whose
# path has a blank: installed with /install /silent /drive=E and nothing
# drawn on the X display; its registration read back (quoted path,
# description, failure actions, event sources); the flag cycle with host
# files written with a UTF-16 LE mark, a UTF-8 mark and none; a start with
# the host file missing, which ends stopped with a service-specific exit
# code; each failure of the command line with its exit code and no window;
# an old unquoted registration removed and installed again; a silent
# uninstall that takes the event sources with it.
#
#   OrvaneServiceRollout.sh BIN_DIR
#
# Needs the test database on a loopback address at port 3306 (the service
# connects to 3306): the environment of scripts/test-db start. Exit code 77
# (skipped) without it. About two minutes (the cycle is 15 seconds).
set -uo pipefail
BIN="$(cd "${1:?BIN_DIR}" && pwd)"
ROOT="$(cd "$(dirname "$0")/../../.." && pwd)"

if [ -z "${ORVANE_TEST_DB_SOCKET:-}" ] || [ "${ORVANE_TEST_DB_PORT:-}" != 3306 ]; then
  echo "SKIPPED: needs the test database on port 3306 (scripts/test-db start)"
  exit 77
fi
for tool in wine Xvfb xdotool mariadb zip unzip; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
done

WORK="$(mktemp -d /tmp/orvane-wine-rollout.XXXXXX)"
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
winreg() { wine 'C:\Orvane\orvane-test-winreg.exe' "$@" 2>/dev/null | tr -d '\r'; }

# Windows drawn on the X display: every mapped window that was not there
# when the session started (the X server's own full-screen window is), while
# a command runs and once more after it. Wine maps a window when it shows it
# (a dialog, a message box); its hidden windows stay unmapped.
BASELINE_WINDOWS=""
shown_windows() {
  local w
  for w in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
    [[ " $BASELINE_WINDOWS " == *" $w "* ]] || echo "$w"
  done
}
visible_windows() { shown_windows | wc -l; }
SEEN_WINDOWS=0
run_watched() {  # run_watched OUT ERR COMMAND...: the exit code in LAST_EXIT
  local out="$1" err="$2"
  shift 2
  "$@" >"$out" 2>"$err" &
  local pid=$! seen=0 n
  while kill -0 "$pid" 2>/dev/null; do
    n="$(visible_windows)"
    [ "$n" -gt "$seen" ] && seen="$n"
    # A box would wait for ever: answer it, so that the test goes on (and
    # fails on the count).
    if [ "$n" -gt 0 ]; then
      for w in $(shown_windows); do xdotool key --window "$w" Return 2>/dev/null; done
    fi
    sleep 0.1
  done
  wait "$pid"
  LAST_EXIT=$?
  n="$(visible_windows)"
  [ "$n" -gt "$seen" ] && seen="$n"
  SEEN_WINDOWS="$seen"
}

HOST="$ORVANE_TEST_DB_HOST"
INSTALL_DIR='C:\Program Files\Orvane Service'
EXE="$INSTALL_DIR\\Orvane_Service.exe"
APP_LOG='SYSTEM\CurrentControlSet\Services\EventLog\Application'

# The zip of this build, as an administrator gets it.
ORVANE_PACKAGE_BUILD="$(dirname "$BIN")" ORVANE_PACKAGE_OUT="$WORK/dist" \
  bash "$ROOT/scripts/package-windows" >"$WORK/package.log" 2>&1 || {
  echo "FAILED  scripts/package-windows"; cat "$WORK/package.log"; exit 1; }

# Wine's service channel, the failure-actions notice of its manager and the
# event-log lines of the services land in the session's log.
export WINEDEBUG="-all,err+eventlog,fixme+service"
wine_session_start "$WORK" || exit 1
export WINEDEBUG="-all"
mkdir -p "$WINE_DRIVE_C/Orvane" "$WINE_DRIVE_C/Vintra/vavurozovudu" "$WINE_DRIVE_C/Program Files"
cp "$BIN/orvane-test-winsc.exe" "$BIN/orvane-test-winreg.exe" "$WINE_DRIVE_C/Orvane/"
(cd "$WINE_DRIVE_C/Program Files" && unzip -q "$WORK/dist/OrvaneService-win64.zip" && mv OrvaneService "Orvane Service")
check "the zip holds the programs and INSTALL.txt" "INSTALL.txt Orvane_Service.exe orvane-sql.exe" \
  "$(ls "$WINE_DRIVE_C/Program Files/Orvane Service" | sort | tr '\n' ' ' | sed 's/ $//')"
# The host file as Windows PowerShell writes it ("host" > file): UTF-16 LE
# with a byte-order mark.
utf16_host() { printf '\xff\xfe'; printf '%s\r\n' "$1" | iconv -f UTF-8 -t UTF-16LE; }
utf16_host "$HOST" >"$WINE_DRIVE_C/Vintra/vavurozovudu/database.ini"
sql "DELETE FROM AYAR WHERE ROWNO = '0'"
BASELINE_WINDOWS="$(xdotool search --onlyvisible --name '' 2>/dev/null | tr '\n' ' ')"

# --- /help
run_watched "$WORK/help.out" "$WORK/help.err" wine "$EXE" /help
check "/help exit code" 0 "$LAST_EXIT"
contains "/help lists /drive" "/drive=LETTER   the marker file's drive" "$(tr -d '\r' <"$WORK/help.out")"
check "/help draws no window" 0 "$SEEN_WINDOWS"

# --- The unattended install: the letter on the command line, nothing shown.
run_watched "$WORK/install.out" "$WORK/install.err" \
  env WINEDEBUG="-all,trace+eventlog,fixme+advapi" wine "$EXE" /install /silent /drive=E
check "install exit code" 0 "$LAST_EXIT"
check "install draws no window" 0 "$SEEN_WINDOWS"
contains "install result on standard error" "Orvane_Service.exe: Service installed successfully" \
  "$(tr -d '\r' <"$WORK/install.err")"
contains "install result in the event log, event 130 (0x82), information" ",0x0004,0x0000,0x00000082," \
  "$(tr -d '\r' <"$WORK/install.err" | grep ReportEvent)"
check "marker file written" "[DATABASE] DATA=Hide " "$(tr '\r\n' '  ' <"$WINE_DRIVE_E/VintraData.Dat" | tr -s ' ')"
check "drive file written" "[CONST] DRIVER=E " \
  "$(tr '\r\n' '  ' <"$WINE_DRIVE_C/Vintra/vavurozovudu/SQLMod.ini" | tr -s ' ')"

# --- The registration, read back through the service and registry calls.
qc="$(winsc qc OrvaneService)"
check "executable path, quoted" "\"$EXE\"" "$(field BINARY_PATH_NAME <<<"$qc")"
check "start type" 2 "$(field START_TYPE <<<"$qc")"
contains "description" "Sets the flag A40 of the settings table AYAR every 15 seconds" \
  "$(winreg description OrvaneService)"
# Wine's manager accepts the failure actions and keeps nothing (its log says
# so); Windows shows them: RESET 86400 ACTIONS 1/60000 1/60000 0/0.
failure_actions="$(winreg failure OrvaneService)"
if [ "$failure_actions" = "FAILED 124" ]; then
  contains "failure actions handed to Wine's manager (which does not keep them)" \
    "SERVICE_CONFIG_FAILURE_ACTIONS not implemented" "$(tr -d '\r' <"$WORK/wine.log")"
else
  check "failure actions" "RESET 86400 ACTIONS 1/60000 1/60000 0/0" "$failure_actions"
fi
for source in OrvaneService Orvane_Service.exe; do
  check "event source $source: message file" "REG_EXPAND_SZ $EXE" \
    "$(winreg value "$APP_LOG\\$source" EventMessageFile)"
  check "event source $source: types" "REG_DWORD 7" "$(winreg value "$APP_LOG\\$source" TypesSupported)"
done

# --- The cycle, with the host file as each Windows tool writes it.
host_file() {
  case "$1" in
    utf16) utf16_host "$HOST" ;;
    utf8) printf '\xef\xbb\xbf%s\r\n' "$HOST" ;;
    plain) printf '%s\r\n' "$HOST" ;;
  esac >"$WINE_DRIVE_C/Vintra/vavurozovudu/database.ini"
}
for kind in utf16 utf8 plain; do
  host_file "$kind"
  sql "UPDATE AYAR SET A40 = '0' WHERE ROWNO = '0'"
  printf '[DATABASE]\r\nDATA=Hide\r\n' >"$WINE_DRIVE_E/VintraData.Dat"
  wine sc start OrvaneService >/dev/null 2>&1
  check "host file ($kind): running" 4 "$(wait_state 4)"
  check "host file ($kind): the cycle reaches the server (flag 1 with the marker)" 1 "$(wait_flag 1)"
  if [ "$kind" = plain ]; then
    rm -f "$WINE_DRIVE_E/VintraData.Dat"
    check "flag without the marker" 2 "$(wait_flag 2)"
  fi
  wine sc stop OrvaneService >/dev/null 2>&1
  check "host file ($kind): stopped" 1 "$(wait_state 1)"
done

# --- A start with the host file missing: stopped at once, with the reason.
rm -f "$WINE_DRIVE_C/Vintra/vavurozovudu/database.ini"
started=$(date +%s)
run_watched "$WORK/start.out" "$WORK/start.err" wine sc start OrvaneService
check "start with the host file missing: stopped" 1 "$(wait_state 1)"
elapsed=$(($(date +%s) - started))
check "stopped within 10 seconds" yes "$([ "$elapsed" -le 10 ] && echo yes || echo "no ($elapsed s)")"
query="$(wine sc query OrvaneService 2>/dev/null | tr -d '\r')"
contains "WIN32_EXIT_CODE 1066 (service-specific)" "1066" "$(grep WIN32_EXIT_CODE <<<"$query")"
check "SERVICE_EXIT_CODE 1 (host file unreadable)" 1 \
  "$(sed -n 's/^ *SERVICE_EXIT_CODE *: *\([0-9]*\).*/\1/p' <<<"$query")"
contains "the start-up error in the event log" 'Cannot open file \"c:\\Vintra\\vavurozovudu\\database.ini\"' \
  "$(tr -d '\r' <"$WORK/wine.log" | grep 'err:eventlog')"
sleep 1
check "start-up error draws no window" 0 "$(visible_windows)"
host_file plain

# --- Failures of the command line: an exit code each, nothing drawn.
failure_case() {  # failure_case WHAT EXPECTED-CODE MESSAGE SWITCHES...
  local what="$1" code="$2" message="$3"
  shift 3
  run_watched "$WORK/case.out" "$WORK/case.err" wine "$EXE" "$@"
  check "$what: exit code" "$code" "$LAST_EXIT"
  check "$what: no window" 0 "$SEEN_WINDOWS"
  contains "$what: said on standard error" "$message" "$(tr -d '\r' <"$WORK/case.err")"
}
failure_case "installed twice" 5 "failed to install with error" /install /silent /drive=E
failure_case "a drive that is no letter" 2 "one letter from A to Z" /install /silent /drive=1
failure_case "an empty drive" 2 "one letter from A to Z" -INSTALL -Silent -DRIVE=
failure_case "two letters" 2 "one letter from A to Z" /install /silent /drive=EF

# --- A silent uninstall: the service and its event sources go.
run_watched "$WORK/uninstall.out" "$WORK/uninstall.err" wine "$EXE" /uninstall /silent /drive=E
check "uninstall exit code" 0 "$LAST_EXIT"
check "uninstall draws no window" 0 "$SEEN_WINDOWS"
check "no longer registered" "FAILED 1060" "$(winsc query OrvaneService)"
for source in OrvaneService Orvane_Service.exe; do
  check "event source $source removed" "FAILED 2" "$(winreg key "$APP_LOG\\$source")"
done
failure_case "uninstalled twice" 7 "failed to uninstall with error" /uninstall /silent /drive=E
rm -f "$WINE_DRIVE_C/Vintra/vavurozovudu/database.ini"
failure_case "host file missing at install" 4 "Cannot open file" /install /silent /drive=E
check "nothing registered without the host file" "FAILED 1060" "$(winsc query OrvaneService)"
host_file utf8

# Without /silent a failure is still a box (the dialog path as before): the
# watcher sees it, which also shows that it would see one above.
run_watched "$WORK/box.out" "$WORK/box.err" wine "$EXE" /install /drive=1
check "bad letter without /silent: exit code" 2 "$LAST_EXIT"
check "bad letter without /silent: a box is shown" yes "$([ "$SEEN_WINDOWS" -gt 0 ] && echo yes || echo no)"

# --- An old registration (unquoted path, no event source) is removed and
# installed again.
wine sc create OrvaneService binpath= "$EXE" start= auto >/dev/null 2>&1
check "old unquoted registration" "$EXE" "$(winsc qc OrvaneService | field BINARY_PATH_NAME)"
run_watched "$WORK/old.out" "$WORK/old.err" wine "$EXE" /uninstall /silent /drive=E
check "old registration removed" 0 "$LAST_EXIT"
run_watched "$WORK/again.out" "$WORK/again.err" wine "$EXE" /install /silent /drive=E
check "installed again" 0 "$LAST_EXIT"
check "installed again, quoted" "\"$EXE\"" "$(winsc qc OrvaneService | field BINARY_PATH_NAME)"
run_watched "$WORK/last.out" "$WORK/last.err" wine "$EXE" /uninstall /silent /drive=E
check "removed at the end" 0 "$LAST_EXIT"

# --- Started by hand: the program's own entry is event 100 under the
# executable's file name (not its whole path), which Wine's advapi channel
# names when the source is opened.
byhand="$(WINEDEBUG=-all,fixme+advapi timeout 60 wine "$EXE" 2>&1 >/dev/null | tr -d '\r')"
contains "started by hand: source name is the file name" 'RegisterEventSourceA ((null),"Orvane_Service.exe")' "$byhand"
contains "started by hand: event 100 (0x64), error" ',0x0001,0x0000,0x00000064,' "$(grep ReportEventA <<<"$byhand")"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
