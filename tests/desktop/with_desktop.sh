#!/usr/bin/env bash
# Runs a command on a private X display managed by a window manager, as a desktop user's programs
# run: windows get activated, focused and stacked by openbox, which the offscreen platform never
# does. The display and the window manager end with the command; its exit status is returned.
#
#   tests/desktop/with_desktop.sh COMMAND [ARG...]
set -euo pipefail
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to fd 3 once it accepts connections.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 200); do
    [ -s "$work/display" ] && break
    sleep 0.05
done
[ -s "$work/display" ] || { echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

# openbox runs its --startup command once it manages the screen.
openbox --sm-disable --startup "touch $work/wm-ready" >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do
    [ -e "$work/wm-ready" ] && break
    sleep 0.05
done
[ -e "$work/wm-ready" ] || { echo "openbox did not start:"; cat "$work/openbox.log"; exit 1; }

export QT_QPA_PLATFORM=xcb
# A test that hangs (a dialog nobody closes) is stopped rather than left holding the run.
status=0
timeout -k 10 "${DESKTOP_TIMEOUT:-600}" "$@" || status=$?
exit "$status"
