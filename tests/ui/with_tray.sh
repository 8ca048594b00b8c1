#!/usr/bin/env bash
# Runs a command on a private X server with a real system tray (trayer), so that the toolkit sees
# a tray. Without Xvfb or trayer the command still runs, on the offscreen platform, and the tray's
# tests skip, saying why.
#   with_tray.sh [--ready PROBE] COMMAND [ARGS...]
# With --ready, the command starts only once PROBE (tray_ready) has seen the tray taken: a program
# started before then would run without its icon.
set -u

probe=""
if [[ "${1:-}" == "--ready" ]]; then
    probe=$2
    shift 2
fi

# The tests then run offscreen, told why the tray's own skip.
skip_tray() {
    echo "with_tray: $1; the tray's tests skip" >&2
    export TOLVANE_TRAY_UNAVAILABLE="$1"
    export QT_QPA_PLATFORM=offscreen
}
# Before anything is started: the command takes this shell's place.
unavailable() {
    skip_tray "$1"
    shift
    exec "$@"
}

if ! command -v trayer >/dev/null 2>&1; then
    unavailable "trayer is not installed" "$@"
fi

work=$(mktemp -d)
cleanup() {
    [[ -n "${tray_pid:-}" ]] && kill "$tray_pid" 2>/dev/null
    [[ -n "${x_pid:-}" ]] && kill "$x_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# The toolkit wants a private runtime folder.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

source "$(dirname "$0")/x_server.sh"
if ! start_x_server "$work"; then
    unavailable "$x_server_error" "$@"
fi
# No session bus: the toolkit then uses the X tray protocol, which trayer serves.
unset DBUS_SESSION_BUS_ADDRESS
export QT_QPA_PLATFORM=xcb
trayer --edge top --align right --widthtype pixel --width 200 --height 32 --transparent false \
    >"$work/trayer.log" 2>&1 &
tray_pid=$!
if [[ -n "$probe" ]] && ! "$probe" 60 2>>"$work/trayer.log"; then
    skip_tray "trayer did not take the tray within 60 s ($(tail -1 "$work/trayer.log"))"
fi
"$@"
