#!/usr/bin/env bash
# The setup program and the portable zip as a DJ meets them, under Wine in a fresh prefix of
# their own: a silent install, the installed program and its console twin, an upgrade over the
# running program, a silent uninstall, and the zip's program. scripts/dist runs it in a network
# of its own (unshare), so the program's fixed single-instance port is this test's alone.
#   tests/dist/dist_test.sh DIST_DIR NAME VERSION
set -uo pipefail
dist=$(realpath "$1")
name=$2
version=$3
here=$(cd "$(dirname "$0")/../.." && pwd)

run=$(mktemp -d)
export WINEPREFIX="$run/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
finish() {
    timeout 20 wineserver -k >/dev/null 2>&1 || true
    [[ -n "${x_pid:-}" ]] && kill "$x_pid" 2>/dev/null
    rm -rf "$run"
}
trap finish EXIT

failures=0
check() { # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then
        echo "dist_test: ok: $what"
    else
        echo "dist_test: FAILED: $what" >&2
        failures=$((failures + 1))
    fi
}
contains() { grep -qF -- "$2" <<<"$1"; }
wait_until() { # wait_until SECONDS COMMAND...: true once the command is, false at the deadline
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}
# Every start under Wine has a time limit: a program left waiting (a setup wizard, a question)
# fails its check instead of holding up the run.
wine_program=$(command -v wine)
wine() { timeout 120 "$wine_program" "$@"; }

ip link set lo up
source "$here/tests/ui/x_server.sh"
if ! start_x_server "$run"; then
    echo "dist_test: $x_server_error" >&2
    exit 1
fi
started=$SECONDS
wineboot -i >/dev/null 2>&1
echo "dist_test: fresh Wine prefix in $((SECONDS - started)) s"

check "SHA256SUMS matches both artefacts" \
    bash -c "cd '$dist' && sha256sum --quiet -c SHA256SUMS"

profile="$WINEPREFIX/drive_c/users/$(id -un)"
programs="$profile/AppData/Local/Programs/Tolvane Pro"
app_data="$profile/AppData/Roaming/Tolvane Pro"
shortcut="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tolvane Pro.lnk"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tolvane Pro'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
win_programs='C:\users\'"$(id -un)"'\AppData\Local\Programs\Tolvane Pro'

# The DJ's library and settings, there before the first install (as after an earlier version).
mkdir -p "$WINEPREFIX/drive_c/music/House" "$WINEPREFIX/drive_c/serato/_Serato_/Subcrates" \
    "$app_data"
printf 'ID3' >"$WINEPREFIX/drive_c/music/House/track.mp3"
cat >"$app_data/config.json" <<'EOF'
{
  "roots": [
    {
      "path": "C:\\music",
      "as_crate": false
    }
  ],
  "serato_subcrates": "C:\\serato\\_Serato_\\Subcrates",
  "debounce_seconds": 7,
  "open_window_on_startup": false
}
EOF
# The settings, less the window's own preferences ("ui"), which the program saves at every exit.
# What the program remembers and a snapshot of the crates, as after earlier syncs.
mkdir -p "$app_data/builds"
cat >"$app_data/state.json" <<'EOF'
{
  "paused": false,
  "manifest": [],
  "snapshots": [],
  "mirrored_drives": [],
  "rename_map": {}
}
EOF
printf 'PK' >"$app_data/builds/snapshot-kept.zip"
state_sum() { (cd "$app_data" && sha256sum state.json builds/snapshot-kept.zip); }
settings() {
    awk '/^  "ui": \{\},?$/ {next} /^  "ui": \{/ {skip=1} skip && /^  \}/ {skip=0; next} !skip' \
        "$app_data/config.json" | sed 's/,$//'
}
# Kept: every member the DJ had is there with its value (a run of the desktop may add the
# defaults it left out).
keep_settings() { settings >"$run/settings.kept"; }
same_settings() {
    local changes
    changes=$(settings | diff "$run/settings.kept" -)
    if grep -q '^<' <<<"$changes"; then
        echo "$changes" >&2
        return 1
    fi
}
keep_settings

# A silent install puts the program, the shortcut and the uninstaller entry in place.
started=$SECONDS
wine "$dist/$name-setup.exe" /S
check "the silent install ends with status 0" test $? -eq 0
echo "dist_test: silent install in $((SECONDS - started)) s"
for file in Tolvane.exe Tolvane.com README.txt uninstall.exe; do
    check "the install holds $file" test -f "$programs/$file"
done
check "the Start-menu shortcut is there" test -f "$shortcut"
# The setup program makes the console twin from the program it installed, as the build does.
unzip -q "$dist/$name-portable.zip" "$name/Tolvane.com" -d "$run/zip"
check "the installed Tolvane.com is the build's console twin" \
    cmp "$programs/Tolvane.com" "$run/zip/$name/Tolvane.com"
entry=$(wine reg query "$uninstall_key" 2>/dev/null | tr -d '\r')
for value in "DisplayName	REG_SZ	Tolvane Pro" "DisplayVersion	REG_SZ	$version" \
    "Publisher	REG_SZ	Tolvane" "DisplayIcon	REG_SZ	$win_programs\\Tolvane.exe,0" \
    "UninstallString	REG_SZ	\"$win_programs\\uninstall.exe\"" "EstimatedSize	REG_DWORD	0x"; do
    check "the uninstaller entry has $value" contains "$entry" "$(sed 's/\t/    /g' <<<"$value")"
done
check "the install left the settings as they were" same_settings

# The installed program and its console twin, as cmd runs "tolvane" (the twin comes first).
check "the installed Tolvane.exe --version" \
    test "$(wine "$programs/Tolvane.exe" --version | tr -d '\r')" == "Tolvane Pro $version"
# cmd reads the lines as typed (from a file: a pipe would be handed on to the programs it starts).
printf '%s\r\n' "cd /d \"$win_programs\"" "tolvane --status" 'echo status=%ERRORLEVEL%' \
    "tolvane --undo nonsense" 'echo status=%ERRORLEVEL%' exit >"$run/typed.txt"
console=$(wine cmd <"$run/typed.txt" 2>&1 | tr -d '\r')
echo "$console" | sed 's/^/dist_test: console: /'
check "the console twin's --status prints, then cmd reads status 0" \
    grep -qzP 'Tolvane Pro status: running\n[^=]*status=0' <<<"$console"
check "a failing command gives cmd status 2 after its message" \
    grep -qzP 'invalid build number: nonsense\n[^=]*status=2' <<<"$console"

# An upgrade over the running program: it is asked to exit, the files are replaced, the new one
# runs, the settings stay.
log="$app_data/tolvane.log"
started_at_least() {
    local starts
    starts=$(grep -c "Tolvane running" "$log" 2>/dev/null)
    test "${starts:-0}" -ge "$1"
}
check "the settings name the DJ's debounce" grep -q '"debounce_seconds": 7' "$app_data/config.json"
QT_QPA_PLATFORM=offscreen wine "$programs/Tolvane.exe" >/dev/null 2>&1 &
first=$!
check "the installed desktop starts" wait_until 60 started_at_least 1
# Its start catches up with the music (a sync, saved): the state to keep is the settled one.
state_settled() {
    local before
    before=$(state_sum)
    sleep 2
    test "$before" == "$(state_sum)"
}
check "the installed desktop settles" wait_until 60 state_settled
state_before=$(state_sum)
# A start with Windows set by an earlier install follows the program to where it is now.
wine reg add "$run_key" /v "Tolvane Pro" /t REG_SZ /d '"C:\old place\Tolvane.exe"' /f \
    >/dev/null 2>&1
started=$SECONDS
QT_QPA_PLATFORM=offscreen wine "$dist/$name-setup.exe" /S
check "the upgrade ends with status 0" test $? -eq 0
echo "dist_test: upgrade over the running program in $((SECONDS - started)) s"
check "the running program was asked to exit" \
    grep -q "asked to exit over the single-instance channel" "$log"
check "the old program has ended" wait_until 20 bash -c "! kill -0 $first 2>/dev/null"
check "the new program runs" wait_until 60 started_at_least 2
check "the upgrade kept the settings" same_settings
check "the upgrade kept the state and the snapshots" test "$(state_sum)" == "$state_before"
autostart=$(wine reg query "$run_key" /v "Tolvane Pro" 2>/dev/null | tr -d '\r')
check "the upgrade pointed the start with Windows at the installed program" \
    contains "$autostart" "REG_SZ    \"$win_programs\\Tolvane.exe\""

# The program's own start with Windows (set above) goes with the uninstall.
started=$SECONDS
wine "$programs/uninstall.exe" /S
# The uninstaller runs on from a copy of itself; the entry is the last thing it removes.
entry_gone() { ! "$wine_program" reg query "$uninstall_key" >/dev/null 2>&1; }
wait_until 60 entry_gone
echo "dist_test: silent uninstall in $((SECONDS - started)) s"
check "the uninstall closed the running program" \
    test "$(grep -c "asked to exit over the single-instance channel" "$log" 2>/dev/null)" == 2
check "the uninstall removed the program's folder" test ! -e "$programs"
check "the uninstall removed the shortcut" test ! -e "$shortcut"
check "the uninstall removed the uninstaller entry" entry_gone
check "the uninstall removed the autostart value" \
    bash -c "! wine reg query '$run_key' /v 'Tolvane Pro' >/dev/null 2>&1"
check "the uninstall kept the settings" same_settings
check "the uninstall kept the state and the snapshots" test "$(state_sum)" == "$state_before"
check "the uninstall left the Serato library alone" \
    test -d "$WINEPREFIX/drive_c/serato/_Serato_/Subcrates"

# The portable zip: unpacked anywhere, its program starts and passes --ui-check.
started=$SECONDS
unzip -q "$dist/$name-portable.zip" -d "$WINEPREFIX/drive_c/portable"
for file in Tolvane.exe Tolvane.com README.txt; do
    check "the zip holds $name/$file" test -f "$WINEPREFIX/drive_c/portable/$name/$file"
done
QT_QPA_PLATFORM=offscreen wine "C:\\portable\\$name\\Tolvane.exe" --ui-check >/dev/null 2>&1
check "the zip's program passes --ui-check" test $? -eq 0
echo "dist_test: the zip's program in $((SECONDS - started)) s"

# Installed again and removed with the box "also remove my settings and snapshots" ticked (as a
# silent uninstall ticks it): the application folder goes, the Serato library stays.
started=$SECONDS
wine "$dist/$name-setup.exe" /S
wine "$programs/uninstall.exe" /S /REMOVESETTINGS
# The box's part comes last.
wait_until 60 test ! -e "$app_data"
echo "dist_test: install and ticked uninstall in $((SECONDS - started)) s"
check "the ticked uninstall removed the settings and snapshots" test ! -e "$app_data"
check "the ticked uninstall removed the program's folder" test ! -e "$programs"
check "the ticked uninstall left the Serato library and the music alone" \
    test -d "$WINEPREFIX/drive_c/serato/_Serato_/Subcrates" -a \
    -f "$WINEPREFIX/drive_c/music/House/track.mp3"

if ((failures > 0)); then
    echo "dist_test: $failures check(s) failed" >&2
    exit 1
fi
echo "dist_test: every check passed"
