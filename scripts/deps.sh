#!/usr/bin/env bash
# Installs the Debian packages Larkspan needs that are missing.
# Usage: scripts/deps.sh run|test|bench|screenshot
set -euo pipefail

common=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-svg-dev libcurl4-openssl-dev libsodium-dev
        python3 python3-pyftpdlib python3-openssl fonts-dejavu-core)
case "${1:-test}" in
    run) wanted=("${common[@]}") ;;
    test) wanted=("${common[@]}" qt6-base-private-dev vsftpd python3-cryptography clang libclang-rt-14-dev openssl) ;;
    bench) wanted=("${common[@]}" qt6-base-private-dev vsftpd curl lftp) ;;
    screenshot) wanted=("${common[@]}" xvfb xauth xdotool x11-apps netpbm) ;;
    *) echo "usage: $0 run|test|bench|screenshot" >&2; exit 2 ;;
esac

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
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
