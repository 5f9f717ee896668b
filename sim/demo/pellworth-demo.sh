#!/usr/bin/env bash
# Starts Pellworth, the program as built, with one simulated unit of every kind in front of it:
# the USB units on the simulated bus inside the program, the network recorders announced by
# DNS-SD on loopback. All of it runs in a private network namespace of its own, so nothing
# announced reaches the machine's network. Closing the window or Ctrl-C ends the program and
# every simulated unit with it.
set -euo pipefail
bin=$(cd "$(dirname "$0")" && pwd)

if [ "${PELLWORTH_DEMO_NETWORK:-}" != private ]; then
    # The display must be reachable from the private network: a socket in the file system is,
    # an abstract socket or TCP is not.
    if [ -z "${QT_QPA_PLATFORM:-}" ]; then
        x_socket=
        if [[ ${DISPLAY:-} =~ ^(unix)?:([0-9]+)(\.[0-9]+)?$ ]]; then
            x_socket=/tmp/.X11-unix/X${BASH_REMATCH[2]}
        fi
        wayland_socket=
        if [ -n "${WAYLAND_DISPLAY:-}" ]; then
            wayland_socket=$WAYLAND_DISPLAY
            [[ $wayland_socket = /* ]] || wayland_socket=${XDG_RUNTIME_DIR:-/nonexistent}/$wayland_socket
        fi
        if [ -n "$x_socket" ] && [ -S "$x_socket" ]; then
            :
        elif [ -n "$wayland_socket" ] && [ -S "$wayland_socket" ] &&
            compgen -G "/usr/lib/*/qt6/plugins/platforms/libqwayland-*.so" >/dev/null; then
            export QT_QPA_PLATFORM=wayland
        else
            if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
                echo "pellworth-demo: the display (DISPLAY=${DISPLAY:-}, WAYLAND_DISPLAY=${WAYLAND_DISPLAY:-}) cannot be reached from the demo's private network: only an X display with a socket in /tmp/.X11-unix or a Wayland socket can. Running offscreen: nothing will be shown." >&2
            else
                echo "pellworth-demo: no display (neither DISPLAY nor WAYLAND_DISPLAY is set). Running offscreen: nothing will be shown." >&2
            fi
            export QT_QPA_PLATFORM=offscreen
        fi
    fi
    # Without root, a user namespace of our own grants the right to a network namespace.
    unshare=(unshare -n)
    [ "$(id -u)" -eq 0 ] || unshare=(unshare -rn)
    if ! "${unshare[@]}" true 2>/dev/null; then
        echo "pellworth-demo: no private network namespace can be had here (${unshare[*]} failed; it needs root or user namespaces). The demo does not run without one." >&2
        exit 1
    fi
    export PELLWORTH_DEMO_NETWORK=private
    exec "${unshare[@]}" -- "$0" "$@"
fi

if ! { ip link set lo up && ip link set lo multicast on; }; then
    echo "pellworth-demo: loopback could not be brought up in the private network." >&2
    exit 1
fi
unset PELLWORTH_DEMO_NETWORK
export PELLWORTH_USB_BACKEND=sim
# The library puts the preload list back as it finds it here, for the program's helpers.
export PELLWORTH_DEMO_LD_PRELOAD=${LD_PRELOAD:-}
preload=${LD_PRELOAD:-}
# A sanitizer build wants its runtime first among the preloaded libraries. awk reads the whole
# list: leaving early would end ldd by SIGPIPE now and then, and the pipeline's failure would
# end this script without a word.
asan=$(ldd "$bin/Pellworth" 2>/dev/null | awk '/libasan\.so/ && !found { print $3; found = 1 }') ||
    asan=
if [ -n "$asan" ] && [[ $preload != *libasan* ]]; then
    preload="$asan${preload:+ $preload}"
fi
export LD_PRELOAD="${preload:+$preload }$bin/libpellworthdemo.so"
exec "$bin/Pellworth" "$@"
