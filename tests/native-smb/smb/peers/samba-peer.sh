#!/usr/bin/env bash
# samba-peer.sh FOLDER PORT USER PASSWORD: stock Samba's smbd in the foreground as the baseline
# and reference peer of the SMB tests and benchmarks: FOLDER as share "kessa" on 127.0.0.1:PORT
# only, SMB 2.1 to 3.0.2, signing offered but not required, no encryption, named streams in
# extended attributes, one user. Its whole state (configuration, password database, locks, logs)
# lives in a temporary folder removed at the end. Stop it with SIGTERM or SIGINT to its pid.
# PEER_READY_FILE, when set, is written (with the state folder's path) once the port answers.
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 FOLDER PORT USER PASSWORD" >&2; exit 2; }
folder=$(cd "$1" && pwd) port=$2 user=$3 password=$4
command -v smbd >/dev/null || { echo "no smbd (scripts/setup installs samba)" >&2; exit 2; }

state=$(mktemp -d -t samba-peer.XXXXXX)
mkdir -p "$state"/{private,lock,state,cache,run,ncalrpc,log}
chmod 700 "$state/private"
: >"$state/printcap"
# smbpasswd needs a Unix account: the SMB user name maps onto the one running this.
account=$(id -un)
if [ "$user" != "$account" ]; then printf '%s = %s\n' "$account" "$user"; fi >"$state/usermap"

cat >"$state/smb.conf" <<CONF
[global]
  server role = standalone server
  netbios name = KESSAPEER
  disable netbios = yes
  smb ports = $port
  interfaces = 127.0.0.1
  bind interfaces only = yes
  server min protocol = SMB2_10
  server max protocol = SMB3_02
  smb encrypt = off
  server signing = auto
  map to guest = never
  passdb backend = tdbsam:$state/private/passdb.tdb
  username map = $state/usermap
  private dir = $state/private
  lock directory = $state/lock
  state directory = $state/state
  cache directory = $state/cache
  pid directory = $state/run
  ncalrpc dir = $state/ncalrpc
  log file = $state/log/smbd.log
  load printers = no
  printcap name = $state/printcap
  disable spoolss = yes
  kernel oplocks = no
  rpc start on demand helpers = no
  smb2 max read = 1048576
  smb2 max write = 1048576
  smb2 max trans = 1048576
  ea support = yes

[kessa]
  path = $folder
  read only = no
  vfs objects = streams_xattr
  create mask = 0644
  directory mask = 0755
CONF
printf '%s\n%s\n' "$password" "$password" |
  smbpasswd -c "$state/smb.conf" -s -a "$account" >"$state/log/smbpasswd" 2>&1 ||
  { cat "$state/log/smbpasswd" >&2; rm -rf "$state"; exit 1; }

pids=()
cleanup() {
  trap - INT TERM EXIT
  # smbd ends its forked workers itself; the RPC helpers lead a process group of their own.
  kill -TERM "${pids[1]:-}" 2>/dev/null || true
  kill -TERM -- "-${pids[0]:-}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 0' INT TERM

# The RPC helpers (srvsvc, for share listings) as this script's child, not spawned by smbd.
dcerpcd=${SAMBA_DCERPCD:-/usr/libexec/samba/samba-dcerpcd}
[ -x "$dcerpcd" ] || { echo "no samba-dcerpcd" >&2; exit 1; }
setsid "$dcerpcd" -F --libexec-rpcds -s "$state/smb.conf" >"$state/log/dcerpcd" 2>&1 &
pids+=($!)
smbd -F -s "$state/smb.conf" --debug-stdout >"$state/log/smbd.out" 2>&1 &
pids+=($!)

for _ in $(seq 200); do
  kill -0 "${pids[1]}" 2>/dev/null || { tail -20 "$state/log/smbd.out" >&2; exit 1; }
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    [ -z "${PEER_READY_FILE:-}" ] || echo "$state" >"$PEER_READY_FILE"
    wait "${pids[1]}"
    exit $?
  fi
  sleep 0.1
done
echo "smbd did not answer on 127.0.0.1:$port" >&2
exit 1
