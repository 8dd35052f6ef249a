#!/usr/bin/env bash
# Set-up, build and run entry point.
#   ./run.sh demo   build the overlay and run it against the simulated game and
#                   desktop client ("./run.sh demo no-server": the game only)
#   ./run.sh test   build and run every test (normal and sanitizer builds),
#                   check the lock annotations with a clang build and run the
#                   test programs that start threads under ThreadSanitizer
#   ./run.sh build  install what is missing and build (normal build only)
#   ./run.sh bench  build and run the benchmarks
#   ./run.sh fuzz   build the fuzz targets (clang) and run each briefly from its seed corpus
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(libboost-dev libboost-filesystem-dev libboost-system-dev libboost-thread-dev libboost-regex-dev libre2-dev
          libjsoncpp-dev libprotobuf-dev protobuf-compiler libssl-dev zlib1g-dev libutfcpp-dev
          libgtest-dev libgmock-dev libbenchmark-dev cmake ninja-build ccache g++ make pkg-config
          rapidjson-dev libsimdjson-dev libspdlog-dev
          clang python3 libclang-rt-14-dev openssl rsyslog rsyslog-openssl)

install_missing() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "Installing missing packages: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

JOBS=$(nproc 2>/dev/null || echo 2)
# The logging benchmark's reference logger.
PACKAGES+=(libspdlog-dev)
# The networking benchmark's reference library.
PACKAGES+=(libenet-dev)

# configure_build <dir> <type> [target...]: every target when none is named.
configure_build() {
    local dir="$1" type="$2"
    shift 2
    # Configuring every time picks up newly added source lists; it is quick.
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" >/dev/null
    cmake --build "$dir" -j "$JOBS" ${1:+--target "$@"}
}

# The libraries and the overlay built with clang, whose thread-safety analysis
# checks the lock annotations (warnings are errors there); nothing is run.
check_locking() {
    cmake -S . -B build-tsa -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DMORVIA_BUILD_TESTS=OFF -DMORVIA_BUILD_BENCHMARKS=OFF >/dev/null
    cmake --build build-tsa -j "$JOBS"
}

# Every test that may start a thread, under ThreadSanitizer, built with
# clang as check_locking builds: tests/tsan-suites.txt lists each program's
# suites (checked first against what the test sources start); a report
# fails the stage.
check_threads() {
    python3 tests/check_tsan_suites.py
    local -A filters=()
    local program filter
    while read -r program filter; do
        case "$program" in ''|'#'*|leave-out) continue ;; esac
        filters[$program]="${filters[$program]:+${filters[$program]}:}$filter"
    done < tests/tsan-suites.txt
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Tsan \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMORVIA_BUILD_BENCHMARKS=OFF >/dev/null
    cmake --build build-tsan -j "$JOBS" --target "${!filters[@]}"
    local options="halt_on_error=0 exitcode=66 suppressions=$PWD/tests/tsan.supp"
    for program in "${!filters[@]}"; do
        local binary
        binary=$(find build-tsan/tests -name "$program" -type f -perm -u+x | head -n 1)
        echo "== ThreadSanitizer: $program --gtest_filter=${filters[$program]}"
        (cd "$(dirname "$binary")" && TSAN_OPTIONS="$options" "./$program" --gtest_filter="${filters[$program]}")
    done
}

# A summary line for each entry of a benchmark's console output that ended
# with an error (once, however many repetitions failed), and one when the
# program itself failed: its reason stands where the figure would.
bench_failures() {
    local name="$1" status="$2"
    awk -v program="$name" -F'ERROR OCCURRED: ' 'NF > 1 {
        split($1, words, " "); entry = words[1]; reason = $2
        gsub(/^\047|\047[[:space:]]*$/, "", reason)
        if (!(entry in seen)) { seen[entry] = 1; printf "%s %s\tFAILED: %s\t-\n", program, entry, reason }
    }'
    if [ "$status" -ne 0 ]; then
        printf '%s\tFAILED: exited with status %s\t-\n' "$name" "$status"
    fi
}

run_tests() {
    local dir="$1"
    (cd "$dir" && ctest --output-on-failure -j "$JOBS" --timeout 300)
}

cmd="${1:-}"
case "$cmd" in
    build)
        install_missing
        configure_build build RelWithDebInfo
        ;;
    test)
        install_missing
        configure_build build RelWithDebInfo
        check_locking
        check_threads
        run_tests build
        configure_build build-asan Asan
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            run_tests build-asan
        ;;
    bench)
        install_missing
        configure_build build RelWithDebInfo
        summary=$(mktemp)
        output=$(mktemp)
        for b in build/bench/*/*_bench; do
            [ -x "$b" ] || continue
            echo "== $b"
            status=0
            MORVIA_BENCH_SUMMARY="$summary" "$b" --benchmark_enable_random_interleaving=true | tee "$output" \
                || status=$?
            bench_failures "$(basename "$b")" "$status" < "$output" >> "$summary"
        done
        rm -f "$output"
        echo
        echo "== summary: ours against the reference measured in the same run"
        awk -F'\t' '{ printf "  %-58s %14s   target %s\n", $1, $2, $3 }' "$summary"
        rm -f "$summary"
        ;;
    fuzz)
        install_missing
        cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Fuzz -DCMAKE_C_COMPILER=clang \
            -DCMAKE_CXX_COMPILER=clang++ -DMORVIA_BUILD_TESTS=OFF -DMORVIA_BUILD_BENCHMARKS=OFF \
            -DMORVIA_BUILD_FUZZERS=ON >/dev/null
        # Each target with its dictionary, when it has one.
        targets=(json_parse frontend_command rudp_wire rudp_peer:rudp_peer rudp_secured reliability \
                 zubpb_frame:zubpb overlay_session:zubpb config:config regex_match:regex)
        names=()
        for entry in "${targets[@]}"; do names+=("${entry%%:*}_fuzz"); done
        cmake --build build-fuzz -j "$JOBS" --target "${names[@]}"
        # A fixed seed and a fixed number of runs: the same inputs every time.
        for entry in "${targets[@]}"; do
            target="${entry%%:*}"
            dict=()
            if [ "$entry" != "$target" ]; then
                dict=("-dict=tests/fuzz/dict/${entry#*:}.dict")
            fi
            # Configuration files and filter patterns have bounds past 4 KiB.
            max_len=4096
            if [ "$target" = config ]; then
                max_len=262144
            fi
            work=$(mktemp -d)
            echo "== ${target}_fuzz"
            status=0
            ASAN_OPTIONS=detect_leaks=1 "build-fuzz/tests/fuzz/${target}_fuzz" -seed=1 \
                -runs="${FUZZ_RUNS:-20000}" -max_len="$max_len" "${dict[@]}" -artifact_prefix=build-fuzz/ \
                "$work" "tests/fuzz/corpus/$target" || status=$?
            rm -rf "$work"
            [ "$status" -eq 0 ] || exit "$status"
        done
        ;;
    demo)
        install_missing
        # Only what tools/demo.sh runs; in the build folder the tests use, so
        # a demo after the tests builds nothing again.
        configure_build build RelWithDebInfo MorviaOverlay fake-game fake-desktop-client
        exec ./tools/demo.sh build "${2:-client}"
        ;;
    *)
        echo "usage: $0 demo|test|build|bench|fuzz" >&2
        exit 2
        ;;
esac
