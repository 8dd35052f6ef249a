#!/usr/bin/env bash
# Main job: runs the overlay against the simulated game side, and in the
# default mode also against the simulated desktop client.
#
# A sleeping process stands for the game; fake-game plays the component inside
# it over the game-pipe FIFOs. Everything the simulated peers see ("<-" from
# the overlay, "->" to it) and the overlay's plain-text log are shown as they
# happen.
#
#   client (default)  fake-desktop-client answers the access-token request, the
#                     topic subscriptions and the front end's initial data, then
#                     sends a web page; the overlay (with --advanced-features)
#                     becomes interactive and renders; fake-game resizes to
#                     1280 x 720, waits for frames and saves the last one as a
#                     PPM image; then the client sends shutdown and the overlay
#                     must exit with 0.
#   no-server         the overlay runs without the desktop client on a fixed
#                     access token; the game side sends resizes and input, then
#                     the game process is ended and the overlay must exit with 0.
#
# Usage: tools/demo.sh <build-dir> [client|no-server]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
mode="${2:-client}"
case "$mode" in
    client | no-server) ;;
    *)
        echo "usage: $0 <build-dir> [client|no-server]" >&2
        exit 2
        ;;
esac
overlay="$build/MorviaOverlay/MorviaOverlay"
fakegame="$build/tools/fake-game/fake-game"
fakeclient="$build/tools/fake-desktop-client/fake-desktop-client"
work="$(mktemp -d /tmp/morvia-demo.XXXXXX)"
log="$work/logs/MorviaOverlay.log"
token="demo-token-not-for-logs"

pids=()
game=""
cleanup() {
    exec 3>&- 2>/dev/null || true
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    # The overlay leaves its FIFOs in place; the demo removes its own.
    if [ -n "$game" ]; then
        rm -f "/tmp/Morvia-$game-Overlay-Game.pull" "/tmp/Morvia-$game-Overlay-Game.push"
    fi
    return 0
}
trap cleanup EXIT

say() { printf '\n== %s\n' "$*"; }

# Runs fake-game on "$work/game-script" in the background (pid in $fake).
# Children never hold the client's command FIFO (descriptor 3), whose end
# is the client's end of input.
start_game() {
    "$fakegame" --pid "$game" -f "$work/game-script" > >(sed -u 's/^/[game]    /' 3>&-) 2>&1 3>&- &
    fake=$!
    pids+=("$fake")
}

# Shows the plain-text log as it grows.
follow_log() {
    for _ in $(seq 100); do [ -f "$log" ] && break; sleep 0.05; done
    tail -n +1 -F "$log" 2>/dev/null 3>&- | sed -u 's/^/[overlay] /' 3>&- &
    pids+=("$!")
}

say "starting a process that stands for the game"
sleep 600 &
game=$!
pids+=("$game")
echo "game pid: $game"

if [ "$mode" = no-server ]; then
    say "starting fake-game (the game side) and the overlay with --no-server"
    cat > "$work/game-script" <<'EOF'
connect 20000
wait init 10000
echo the game's drawing area is 1280 x 720
resize 1280 720
sleep 500
echo Shift+Tab
key down 9 shift
key up 9 shift
sleep 200
echo mouse move and a left click (read and dropped: the overlay is hidden until the front end switches it on)
mouse move 200 150
mouse left-down 200 150
mouse left-up 200 150
sleep 200
echo the game shrinks below 460 x 350, then grows again
resize 400 300
sleep 300
resize 1920 1080
sleep 500
echo done
EOF
    start_game
    cd "$work"
    "$overlay" --attached-pid="$game" --game-id=demo-game --product-id=demo-product \
        --no-server --advanced-features --access-token="$token" \
        --log-dir="$work/logs" --screenshot-path="$work/screenshots" &
    overlay_pid=$!
    pids+=("$overlay_pid")
    follow_log

    wait "$fake" || { echo "fake-game failed"; exit 1; }

    say "ending the game process"
    kill "$game"
    wait "$game" 2>/dev/null || true
else
    image="$work/last-frame.ppm"
    cat > "$work/init-data.json" <<'EOF'
{"SettingsData": {"overlayNotificationsPosition": "top_right"}, "User": {"name": "demo"}}
EOF

    say "starting fake-desktop-client (the desktop client's communication service)"
    # Its commands come through a FIFO, so the shutdown can wait for the frame.
    mkfifo "$work/client-commands"
    "$fakeclient" --pid "$game" --token "$token" --init-data "$work/init-data.json" -f - \
        < "$work/client-commands" > >(sed -u 's/^/[client]  /') 2>&1 &
    client=$!
    pids+=("$client")
    exec 3> "$work/client-commands"
    cat >&3 <<'EOF'
open 20000
echo the overlay asks for the access token, subscribes and asks for its initial data
expect 3,1 oseq=1 20000
expect 7,2 20000
expect 3,5 20000
echo the client asks the overlay to show a web page
send 6,4 url=https://morvia.zubworks.com/store/item?id=7
expect 6,1 active=true 10000
EOF
    base="/tmp/Morvia-$game-CommunicationService-Overlay"
    for _ in $(seq 200); do [ -p "$base.pull" ] && [ -p "$base.push" ] && break; sleep 0.05; done

    say "starting fake-game (the game side) and the overlay with --advanced-features"
    cat > "$work/game-script" <<EOF
connect 20000
wait init 10000
wait notification-position 20000
echo the web page switches rendering on; the game's drawing area is 1280 x 720
wait render-active 20000
resize 1280 720
wait frame 20000
sleep 300
save-frame $image
echo done
EOF
    start_game
    cd "$work"
    "$overlay" --attached-pid="$game" --game-id=demo-game --product-id=demo-product \
        --advanced-features --log-dir="$work/logs" --screenshot-path="$work/screenshots" 3>&- &
    overlay_pid=$!
    pids+=("$overlay_pid")
    follow_log

    # Until the frame is saved, or the overlay ends early.
    while kill -0 "$fake" 2>/dev/null && kill -0 "$overlay_pid" 2>/dev/null; do sleep 0.1; done
    kill -0 "$fake" 2>/dev/null && kill "$fake"
    fake_status=0
    wait "$fake" || fake_status=$?

    if kill -0 "$overlay_pid" 2>/dev/null; then
        say "the client sends shutdown"
        printf 'send 3,3\nwait-closed 10000\n' >&3 2>/dev/null || true
    else
        kill "$client" 2>/dev/null || true
    fi
    exec 3>&-
    wait "$client" || echo "fake-desktop-client failed"
    if [ "$fake_status" -ne 0 ]; then
        echo "fake-game failed"
    fi
fi

status=0
wait "$overlay_pid" || status=$?
sleep 0.3
say "overlay exited with status $status"
echo "plain-text log: $log"
if [ "$mode" = client ]; then
    if [ -s "$image" ]; then
        echo "last frame: $image"
    else
        echo "no frame was saved"
        [ "$status" -ne 0 ] || status=1
    fi
fi
if grep -q "$token" "$log" 2>/dev/null; then
    echo "the access token was written to the log" >&2
    exit 1
fi
exit "$status"
