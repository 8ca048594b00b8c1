# Sourced by the scripts that need a private X server (with_tray.sh, scripts/windows-env).
#   start_x_server WORK_DIR   starts Xvfb, exports DISPLAY and sets x_pid; when it cannot, sets
#                             x_server_error to the reason and returns 1
start_x_server() {
    local work=$1
    x_server_error=""
    if ! command -v Xvfb >/dev/null 2>&1; then
        x_server_error="Xvfb is not installed"
        return 1
    fi
    # The server picks a free display number and writes it to the file.
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    x_pid=$!
    # A loaded machine may take a while to start it.
    for _ in $(seq 200); do
        [[ -s "$work/display" ]] && break
        sleep 0.05
    done
    if [[ ! -s "$work/display" ]]; then
        x_server_error="Xvfb did not start ($(tail -1 "$work/xvfb.log"))"
        return 1
    fi
    export DISPLAY=":$(head -1 "$work/display")"
}
