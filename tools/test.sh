#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; exits non-zero on any
# failure. The fuzz targets are built with clang and each runs for a bounded number of inputs;
# every test runs under ASan+UBSan, and the threaded areas again under TSan; the ASan+UBSan
# build also compiles the program, its plug-ins, tools and benchmarks. On a machine too small
# for the sanitizer builds the plain build runs the tests instead. CTest's summary closes the
# output.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=$(nproc)

# Where the time goes, for whoever reads a slow run's output.
phase() { echo "== $1 (at ${SECONDS} s)"; }

bash "$root/tools/deps.sh"

# The sanitizer builds double the work, so a machine with fewer than 4 cores skips them unless
# PELLWORTH_SANITIZERS=1 asks.
sanitize=${PELLWORTH_SANITIZERS:-}
if [ -z "$sanitize" ]; then
    if [ "$jobs" -ge 4 ]; then sanitize=1; else sanitize=0; fi
fi

status=0

# Building again on the unchanged tree must do nothing: a configure that wrote a file anew with
# the same contents, or with a value that changes by itself, would have every start of
# tools/run.sh compile and link again. Takes build.sh's environment and arguments.
check_rebuild_does_nothing() {
    local again
    again=$(bash "$root/tools/build.sh" "$@" 2>&1) || true
    if ! grep -qx 'ninja: no work to do.' <<<"$again"; then
        echo "FAILED: building the unchanged tree again did work:" >&2
        printf '%s\n' "$again" | tail -20 >&2
        status=1
    fi
}

if [ "$sanitize" != 1 ]; then
    phase "build"
    bash "$root/tools/build.sh"
    check_rebuild_does_nothing
fi

export QT_QPA_PLATFORM=offscreen
export QTWEBENGINE_DISABLE_SANDBOX=1

# Every test runs in a network namespace of its own whose only interface is loopback, made
# multicast-capable: nothing a test sends can leave the machine, even by mistake. Without root
# a user namespace grants the right to one. Tests that make their own namespace nest inside.
isolated() {
    local unshare=(unshare -n)
    [ "$(id -u)" -eq 0 ] || unshare=(unshare -rn)
    "${unshare[@]}" -- bash -c '
        ip link set lo up && ip link set lo multicast on ||
            { echo "no loopback in the private network namespace: tests not run" >&2; exit 125; }
        exec "$@"' isolated "$@"
}

# Parsers of device, file and network input: a short libFuzzer run each.
fuzz_targets() {
    local fuzz=$build-fuzz
    CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$fuzz" -G Ninja -DPELLWORTH_FUZZERS=ON \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
        cmake --build "$fuzz" -j "$jobs" &&
        (cd "$fuzz" && isolated ctest --output-on-failure -j "$jobs" --no-tests=ignore)
}

if [ "$sanitize" != 1 ]; then
    phase "fuzz targets"
    fuzz_targets || status=1
fi

if [ "$sanitize" = 1 ]; then
    # The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer. Line tables (-g1)
    # are all their reports need, and build faster than full debug information. Unoptimised,
    # as it compiles a fifth faster: its tests end well before the ThreadSanitizer build beside
    # them, so the build is what the run waits for.
    phase "ASan+UBSan build"
    asan=$build-asan
    asanflags=(-DCMAKE_CXX_FLAGS=-O0 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DPELLWORTH_SANITIZE=address,undefined)
    BUILD_DIR=$asan BUILD_TYPE=Debug bash "$root/tools/build.sh" "${asanflags[@]}"
    BUILD_DIR=$asan BUILD_TYPE=Debug check_rebuild_does_nothing "${asanflags[@]}"

    # The whole suite runs from the ASan build while the ThreadSanitizer build compiles beside
    # it: most of a test's time is spent waiting on devices, timers and the network, so the two
    # overlap well. Its output is held back and printed last, so CTest's summary of the whole
    # suite closes the output. Each test carries its own sanitizer settings: LeakSanitizer
    # checks every test but those labelled "webengine".
    asanlog=$(mktemp)
    (cd "$asan" && isolated ctest --output-on-failure -j "$jobs" \
        >"$asanlog" 2>&1) &
    asanpid=$!

    # Every threaded area under ThreadSanitizer: the discovery threads, the USB layer and its
    # recipients, the device notifiers and updater threads of the plug-ins, and the web-view
    # transports' notifier and completion threads.
    phase "TSan build, ASan+UBSan tests beside it"
    tsan=$build-tsan
    threaded='^(discovery|usb|recorder|deck|webview)_'
    cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
        -DPELLWORTH_SANITIZE=thread >/dev/null
    targets=$(cd "$tsan" && ctest -N -R "$threaded" | sed -n 's/^ *Test *#[0-9]*: *//p')
    cmake --build "$tsan" -j "$jobs" --target $targets || status=1
    # The machine is mostly idle during this pass: its tests wait on devices, timers and web
    # engines far more than they compute. So half as many tests again run at once, and the fuzz
    # targets build and run beside them (their output is held back too).
    phase "TSan tests, fuzz targets beside them"
    fuzzlog=$(mktemp)
    fuzz_targets >"$fuzzlog" 2>&1 &
    fuzzpid=$!
    (cd "$tsan" && isolated ctest --output-on-failure -j "$((jobs * 3 / 2))" -R "$threaded") ||
        status=1
    phase "waiting for the fuzz targets and the ASan+UBSan tests"

    wait "$fuzzpid" || status=1
    wait "$asanpid" || status=1
    phase "done"
    echo "== fuzz targets"
    cat "$fuzzlog"
    echo "== ASan+UBSan tests"
    cat "$asanlog"
    rm -f "$fuzzlog" "$asanlog"
else
    echo "Sanitizer builds skipped on this $jobs-core machine (PELLWORTH_SANITIZERS=1 runs them)."
    (cd "$build" && isolated ctest --output-on-failure -j "$jobs") || status=1
fi

exit $status
