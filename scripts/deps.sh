#!/usr/bin/env bash
# Installs the Debian packages Larkspan needs that are missing.
# Usage: scripts/deps.sh run|test|bench|screenshot
#
# Some of them (vsftpd, openssh-server) bring a system service that Debian enables and starts on
# install: an FTP server on port 21 and an SSH server on port 22 of every interface. The tests and
# benchmarks start their own servers on loopback, so when this script installs such a package it
# keeps the service from starting during the install and leaves it disabled afterwards. A package
# that was already installed, and its service, are left exactly as they were.
set -euo pipefail

common=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-svg-dev libcurl4-openssl-dev libssl-dev libsodium-dev
        libssh2-1-dev python3 python3-pyftpdlib python3-openssl fonts-dejavu-core)
case "${1:-test}" in
    run) wanted=("${common[@]}") ;;
    test) wanted=("${common[@]}" qt6-base-private-dev vsftpd openssh-server openssh-client python3-asyncssh
                  python3-cryptography clang libclang-rt-14-dev openssl desktop-file-utils) ;;
    bench) wanted=("${common[@]}" qt6-base-private-dev vsftpd openssh-server openssh-client curl lftp rclone openssl iproute2) ;;
    screenshot) wanted=("${common[@]}" xvfb xauth xdotool x11-apps netpbm) ;;
    *) echo "usage: $0 run|test|bench|screenshot" >&2; exit 2 ;;
esac

# Package -> the name of the system service it brings.
declare -A services=([vsftpd]=vsftpd [openssh-server]=ssh)

missing=()
for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$pkg")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

new_services=()
for pkg in "${missing[@]}"; do
    if [ -n "${services[$pkg]:-}" ]; then
        new_services+=("$pkg")
    fi
done

# While installing, a policy-rc.d that answers 101 ("action forbidden") keeps every service from
# starting. One the machine already has is left in place and untouched.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ${#new_services[@]} -gt 0 ] && [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# Written by Larkspan scripts/deps.sh for the duration of one install.\nexit 101\n' |
        "${sudo_cmd[@]}" tee "$policy" >/dev/null
    "${sudo_cmd[@]}" chmod 755 "$policy"
    own_policy=1
fi
remove_policy() {
    if [ "$own_policy" -eq 1 ]; then
        "${sudo_cmd[@]}" rm -f "$policy"
    fi
}
trap remove_policy EXIT

"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

# Disable the services the install enabled: the SysV start links and the systemd unit. Stop one
# that started anyway (a policy-rc.d of the machine's own that allowed it).
for pkg in "${new_services[@]}"; do
    svc=${services[$pkg]}
    echo "Disabling the system service $svc (the tests start their own servers on 127.0.0.1)"
    if [ -e "/etc/init.d/$svc" ]; then
        "${sudo_cmd[@]}" update-rc.d "$svc" disable >/dev/null 2>&1 || true
    fi
    if [ -d /run/systemd/system ]; then
        "${sudo_cmd[@]}" systemctl disable --now "$svc.service" >/dev/null 2>&1 || true
    elif command -v deb-systemd-helper >/dev/null; then
        # deb-systemd-helper acts only when run as a package's maintainer script.
        "${sudo_cmd[@]}" env DPKG_MAINTSCRIPT_PACKAGE="$pkg" deb-systemd-helper disable "$svc.service" \
            >/dev/null 2>&1 || true
    fi
    if [ -e "/etc/init.d/$svc" ] && [ ! -d /run/systemd/system ]; then
        "${sudo_cmd[@]}" "/etc/init.d/$svc" stop >/dev/null 2>&1 || true
    fi
done
