#!/usr/bin/env bash
# Main job: runs the overlay in "no-server" mode against the simulated game side.
#
# A sleeping process stands for the game; fake-game plays the component inside
# it over the game-pipe FIFOs. The game side's traffic ("<-" from the overlay,
# "->" to it) and the overlay's plain-text log are shown as they happen. When
# the script is done the game process is ended and the overlay must exit with 0.
#
# Usage: tools/demo.sh <build-dir>
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
overlay="$build/MorviaOverlay/MorviaOverlay"
fakegame="$build/tools/fake-game/fake-game"
work="$(mktemp -d /tmp/morvia-demo.XXXXXX)"
log="$work/logs/MorviaOverlay.log"

pids=()
game=""
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    # The overlay leaves its FIFOs in place; the demo removes its own.
    [ -n "$game" ] && rm -f "/tmp/Morvia-$game-Overlay-Game.pull" "/tmp/Morvia-$game-Overlay-Game.push"
    return 0
}
trap cleanup EXIT

say() { printf '\n== %s\n' "$*"; }

say "starting a process that stands for the game"
sleep 600 &
game=$!
pids+=("$game")
echo "game pid: $game"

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
"$fakegame" --pid "$game" -f "$work/game-script" > >(sed -u 's/^/[game]    /') 2>&1 &
fake=$!
pids+=("$fake")

cd "$work"
"$overlay" --attached-pid="$game" --game-id=demo-game --product-id=demo-product \
    --no-server --advanced-features --access-token=demo-token-not-for-logs \
    --log-dir="$work/logs" --screenshot-path="$work/screenshots" &
overlay_pid=$!
pids+=("$overlay_pid")

for _ in $(seq 100); do [ -f "$log" ] && break; sleep 0.05; done
tail -n +1 -F "$log" 2>/dev/null | sed -u 's/^/[overlay] /' &
pids+=("$!")

wait "$fake" || { echo "fake-game failed"; exit 1; }

say "ending the game process"
kill "$game"
wait "$game" 2>/dev/null || true

status=0
wait "$overlay_pid" || status=$?
sleep 0.3
say "overlay exited with status $status"
echo "plain-text log: $log"
if grep -q "demo-token-not-for-logs" "$log"; then
    echo "the access token was written to the log" >&2
    exit 1
fi
exit "$status"
