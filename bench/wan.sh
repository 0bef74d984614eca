#!/usr/bin/env bash
# The WAN benchmark: the program, curl, lftp and OpenSSH's sftp move the same files to and from
# servers behind a link with delay (bench/bench_wan.cpp measures; this script builds the link).
#
# Needs root. It makes a network namespace holding vsftpd, pyftpdlib (tests/servers/ftpserver.py)
# and a private OpenSSH sshd (key login, internal-sftp, chrooted to a folder of its own), all on
# 10.77.0.2, joined to this side (10.77.0.1) by two TUN devices and bench/delayline.cpp, which holds
# every packet for the delay each way (the kernel here has no netem). Traffic goes only between
# those two addresses. Everything it starts it stops at the end, also on failure or Ctrl-C: the
# servers, the delay line (its TUN devices go with it), the namespace, the work folder (about
# 900 MB for a while, under the build folder) and sshd's jail (/var/lib/larkspan-wan-*).
#
# Usage: bench/wan.sh [--delay-ms N] [--runs N] [--connections N] [--ftp vsftpd|pyftpdlib]
#                     [--only small,tree,ftp,sftp] [--mtu N] [--max-minutes N] [--subnet N]
#   --delay-ms     delay each way (default 25; the round trip is twice this)
#   --runs         runs of each tool, the best counts (default 3)
#   --connections  connections the program uses for many files; lftp mirror -P and pget -n get
#                  the same number for the ratio (default 1)
#   --ftp          the FTP server for the FTP work (default vsftpd)
#   --only         only these kinds of work (default all)
#   --mtu          MTU of the link (default 9000, as real links have: at 65000 libssh2 uploads
#                  stalled in some runs, an artifact of the delay line)
#   --max-minutes  the delay line ends after this long whatever happens (default 180)
#   --subnet       the link's addresses are 10.77.N.1 and 10.77.N.2 (default 0), so that two runs
#                  can share the machine
# Build folder: build/bench, or $BENCH_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"

delay_ms=25
runs=3
connections=1
ftp=vsftpd
only=small,tree,ftp,sftp
mtu=9000
max_minutes=180
subnet=0
while [ $# -gt 0 ]; do
    case "$1" in
    --delay-ms) delay_ms="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --connections) connections="$2"; shift 2 ;;
    --ftp) ftp="$2"; shift 2 ;;
    --only) only="$2"; shift 2 ;;
    --mtu) mtu="$2"; shift 2 ;;
    --max-minutes) max_minutes="$2"; shift 2 ;;
    --subnet) subnet="$2"; shift 2 ;;
    *) echo "unknown argument: $1 (see the head of $0)" >&2; exit 2 ;;
    esac
done
case "$ftp" in vsftpd | pyftpdlib) ;; *) echo "--ftp is vsftpd or pyftpdlib" >&2; exit 2 ;; esac
if [ "$(id -u)" -ne 0 ]; then
    echo "bench/wan.sh needs root (network namespace, TUN devices, servers on port 21 and 22)" >&2
    exit 1
fi
scripts/deps.sh bench
for tool in ip /usr/sbin/vsftpd /usr/sbin/sshd /usr/bin/python3 ssh-keygen curl lftp sftp; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/deps.sh bench)" >&2; exit 1; }
done

case "$subnet" in [0-9] | [1-9][0-9] | 1[0-9][0-9] | 2[0-4][0-9] | 25[0-5]) ;; *) echo "--subnet is 0 to 255" >&2; exit 2 ;; esac
host_ip=10.77.$subnet.1
server_ip=10.77.$subnet.2
if ip -4 addr show | grep -q "inet 10\.77\.$subnet\."; then
    echo "10.77.$subnet.x is already in use on this machine; not touching it" >&2
    exit 1
fi

build="${BENCH_BUILD_DIR:-build/bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_wan delayline

ns="larkspan-wan-$$"
tun_host="lkwan$$a"
tun_ns="lkwan$$b"
work="$(mktemp -d "$repo/$build/wan-XXXXXX")"
chmod 755 "$work"
# sshd chroots only into a folder whose every component up to / is root's and writable by no one
# else, which a clone under /tmp or a user's home never is: the SFTP jail is a folder of its own
# under /var/lib, made here and removed at the end.
jail=""
pids=()
delayline_pid=""

# Stops what this script started, by process id, and removes the namespace and the work folder.
cleanup() {
    local status=$?
    set +e
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null
    done
    if ip netns list | grep -q "^$ns\b"; then
        # Session processes the servers forked inside the namespace.
        for attempt in 1 2 3 4 5; do
            left="$(ip netns pids "$ns")"
            [ -z "$left" ] && break
            for pid in $left; do
                kill -TERM "$pid" 2>/dev/null
            done
            sleep 0.5
        done
        for pid in $(ip netns pids "$ns"); do
            kill -KILL "$pid" 2>/dev/null
        done
        ip netns del "$ns"
    fi
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null
    done
    if [ -n "$delayline_pid" ]; then
        kill -TERM "$delayline_pid" 2>/dev/null
        wait "$delayline_pid" 2>/dev/null
        cat "$work/delayline.err" 2>/dev/null
    fi
    rm -rf "$work"
    [ -n "$jail" ] && rm -rf "$jail"
    exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits (bounded) until $1:$2 accepts a TCP connection.
wait_for_port() {
    for attempt in $(seq 1 100); do
        if timeout 2 bash -c ": </dev/tcp/$1/$2" 2>/dev/null; then
            return 0
        fi
        sleep 0.1
    done
    echo "nothing listens on $1:$2" >&2
    return 1
}

# --- the link -------------------------------------------------------------------------------------
ip netns add "$ns"
"$build/bench/delayline" "$tun_host" "$tun_ns" "$delay_ms" "$((max_minutes * 60))" \
    >"$work/delayline.out" 2>"$work/delayline.err" &
delayline_pid=$!
for attempt in $(seq 1 50); do
    grep -q READY "$work/delayline.out" 2>/dev/null && break
    kill -0 "$delayline_pid" 2>/dev/null || { cat "$work/delayline.err" >&2; exit 1; }
    sleep 0.1
done
grep -q READY "$work/delayline.out" || { echo "the delay line did not start" >&2; exit 1; }
# The delay line keeps its own time: a compile elsewhere on the machine should not make it late.
# It sleeps between packets, so a real-time priority costs the rest of the machine little.
chrt -f -p 10 "$delayline_pid" >/dev/null 2>&1 || renice -n -10 -p "$delayline_pid" >/dev/null || true
ip link set "$tun_ns" netns "$ns"
ip addr add "$host_ip" peer "$server_ip" dev "$tun_host"
ip link set "$tun_host" mtu "$mtu" up
ip netns exec "$ns" ip link set lo up
ip netns exec "$ns" ip addr add "$server_ip" peer "$host_ip" dev "$tun_ns"
ip netns exec "$ns" ip link set "$tun_ns" mtu "$mtu" up

# --- vsftpd: anonymous, a read-only root with a writable "upload" folder -----------------------------
vs="$work/vsftpd"
mkdir -p "$vs/root/upload" "$vs/empty"
chmod 755 "$vs" "$vs/root" "$vs/empty"
session_user=ftp
getent passwd ftp >/dev/null || session_user=nobody
chown "$session_user" "$vs/root/upload"
sed -e "s|@PORT@|21|; s|@ROOT@|$vs/root|; s|@FTP_USER@|$session_user|; s|@NOPRIV_USER@|nobody|" \
    -e "s|@SECURE_CHROOT@|$vs/empty|; s|@LOG@|$vs/vsftpd.log|; s|@RUN_AS_LAUNCHING_USER@||; s|@TLS@||" \
    -e "s|^listen_address=.*|listen_address=$server_ip|" \
    tests/servers/vsftpd.conf.in >"$vs/vsftpd.conf"
ip netns exec "$ns" /usr/sbin/vsftpd "$vs/vsftpd.conf" &
pids+=($!)

# --- pyftpdlib: a user with full rights ------------------------------------------------------------
py="$work/pyftpd"
mkdir -p "$py/upload"
ip netns exec "$ns" /usr/bin/python3 tests/servers/ftpserver.py --root "$py" --address "$server_ip" --port 2121 \
    --user user --password secret --quiet --no-stdin-watch >"$work/pyftpd.out" &
pids+=($!)

# --- sshd: key login for root, SFTP only, chrooted to its folder -----------------------------------
sd="$work/sshd"
jail="$(mktemp -d /var/lib/larkspan-wan-XXXXXX)"
chmod 755 "$jail"
mkdir -p "$sd" "$work/client" "$jail/upload" /run/sshd
ssh-keygen -q -t ed25519 -N "" -C larkspan-wan-host -f "$sd/host_ed25519"
ssh-keygen -q -t ed25519 -N "" -C larkspan-wan-client -f "$work/client/id_ed25519"
cp "$work/client/id_ed25519.pub" "$sd/authorized_keys"
cat >"$sd/sshd_config" <<EOF
Port 22
ListenAddress $server_ip
HostKey $sd/host_ed25519
PidFile $sd/sshd.pid
AuthorizedKeysFile $sd/authorized_keys
AllowUsers root
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
ForceCommand internal-sftp -d /
ChrootDirectory $jail
LogLevel ERROR
EOF
ip netns exec "$ns" /usr/sbin/sshd -D -e -f "$sd/sshd_config" 2>"$sd/sshd.log" &
pids+=($!)

wait_for_port "$server_ip" 21
wait_for_port "$server_ip" 2121
wait_for_port "$server_ip" 22

if [ "$ftp" = vsftpd ]; then
    ftp_args=(--ftp-name vsftpd --ftp-port 21 --ftp-user anonymous --ftp-password bench --ftp-root "$vs/root")
else
    ftp_args=(--ftp-name pyftpdlib --ftp-port 2121 --ftp-user user --ftp-password secret --ftp-root "$py")
fi
mkdir -p "$work/local"
echo "Link: $delay_ms ms each way, MTU $mtu; $(uptime)"
"$build/bench/bench_wan" --host "$server_ip" "${ftp_args[@]}" \
    --ssh-port 22 --ssh-user root --ssh-key-folder "$work/client" --sftp-root "$jail" \
    --local "$work/local" --delay-ms "$delay_ms" --runs "$runs" --connections "$connections" --only "$only"
echo "After the run: $(uptime)"
