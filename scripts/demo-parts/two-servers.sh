#!/usr/bin/env bash
# The two-server step of the demonstration, also run alone:
#
#   scripts/demo-two-servers <release build dir>
#
# Makes two fresh server installations, A (SRVA at 127.0.0.2) and B (SRVB
# at 127.0.0.3), under <build dir>/demo-servers and configures them for each
# other as a user does: the base configuration and the machine's settings
# (its own address, the transmission services' ports, B's drive C:), the
# target password and the connection's secret with kvxtgtpw, the database
# with kvxdbini, the SNA/DS connection PEER to the other server, the
# routing table and the SNA/DS configuration as the database's text files
# (no command writes them), the first user with the test
# tool kvxtsr (a fresh installation has none), and the other server as a
# target with ADDTG. Then it starts each server's transmission router
# kvxtcp (which starts its gateways kvxni and kvxno, its sender and its
# receiver), listener kvxtcpl, request handler, scheduler and own agent;
# at A it builds and catalogues a change file, holds transmission (HLDC
# SNADS), SENDs the change file to B's own target, shows A's queue to B
# (LSQ) and releases it (RELC SNADS); B's LS shows the change file
# catalogued, B's agent stores it, its report comes back to A and LSRQ at A
# shows the request complete. Every wait is bounded; every program it
# started is ended by its process id. The ports (9401 to 9412) are outside
# the range the tests take theirs from.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: scripts/demo-two-servers <release build dir>}" && pwd)

step() { printf '\n== %s\n' "$*"; }

cmake --build "$build" --target kvxtgtpw kvxdbini kvxtsr kvxqlonrun kvxrhmn bin/kvxrhpt kvxschd kvxcmps kvxrh \
  kvxtcp kvxtcpl kvxtcpr kvxtcps kvxni kvxno >/dev/null

scratch=$build/demo-servers
rm -rf "$scratch"
a=$scratch/a b=$scratch/b
cf=DEMO.EDITOR.REF.1
user=BADM password=badmpw1

# A command of the programs of the build in installation `$1`, as the
# user of every right.
at() {
  local dir=$1
  shift
  env kvxcfg="$dir" PATH="$build/bin:$PATH" KVXUSER=$user KVXPASSWORD=$password LANG=C.UTF-8 "$@"
}
qlon_at() {
  local dir=$1
  shift
  echo "qlon@$(basename "$dir")> $*"
  at "$dir" "$build/bin/kvxqlonrun" - "$@" || echo "(ended with $?)"
}
# How often the log of installation `$1` holds message `$2`.
logged() { grep -ac "$2" "$1/data/kvxlog" 2>/dev/null || true; }
# Waits (at most `$3` s) until the log of installation `$1` holds message
# `$2`; says so when it never does.
await_logged() {
  for _ in $(seq $(($3 * 5))); do
    [ "$(logged "$1" "$2")" -gt 0 ] && return 0
    sleep 0.2
  done
  echo "(no $2 in the log of $(basename "$1") after $3 s)"
  return 1
}

# The programs started, ended by their process ids (the last first) when
# the step ends, however it ends; one that outlives SIGTERM by 30 s is
# killed. env starts the program in the process it runs in, so `$!` is the
# program's process id.
pids=()
start_at() {
  local dir=$1 program=$2
  env kvxcfg="$dir" PATH="$build/bin:$PATH" "$build/bin/$program" >>"$dir/programs.out" 2>&1 &
  pids+=("$!")
  echo "-- $program started in $(basename "$dir") (process id $!)"
}
stop_all() {
  local i pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && echo "(process $pid outlived SIGTERM: killed)" && kill -KILL "$pid"
    wait "$pid" 2>/dev/null || true
  done
  pids=()
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# Installation `$1` of server `$2` at address `$3`, its scheduler at port
# `$4`, its partner `$5` at address `$6`; `$7` its platform settings' more
# lines.
install_server() {
  local dir=$1 name=$2 address=$3 port=$4 partner=$5 partner_address=$6 more=$7
  mkdir -p "$dir/data" "$dir/.platform"
  cat >"$dir/qlon.cfg" <<CFG
WORKSTATION NAME: $name
MESSAGE LOG LEVEL: D
LOG FILE SIZE: 20000000
API TRACE FILE SIZE: 1000000
TRACE FILE SIZE: 1000000
TCP/IP PORT: $port
FILE PATH: $dir/data
MACHINE TYPE: WINDOWS_NT
CONFIGURATION: SERVER_WITH_COMMS
SERVER: $name TCP $address
PROTOCOL: TCP $address
TARGET ADDRESS: $name
CFG
  # The machine's settings: the installation's own loopback address, the
  # transmission services that its sender calls and its listener takes.
  printf '[net]\naddress = %s\n[services]\nQuillon-snd = 9411\nQuillon-rcv = 9412\n%s' "$address" "$more" \
    >"$dir/.platform/platform.ini"
  printf 'agent-pw\n' | at "$dir" "$build/bin/kvxtgtpw"
  # The connection's secret, the same at both ends: each proves it to the
  # other when a conversation starts.
  printf 'peer-secret\n' | at "$dir" "$build/bin/kvxtgtpw" -c PEER
  at "$dir" "$build/bin/kvxdbini"
  # The server database's text files: the connection to the partner, the
  # route to its network through it (at most 4 hops), the SNA/DS
  # configuration (a connection's timed hold lasts 120 s, an allocation
  # that failed is tried again after 300 s).
  mkdir -p "$dir/data/db/snadscon"
  cat >"$dir/data/db/snadscon/PEER" <<CON
TYPE:  SNA
PROTOCOL:  TCP/IP
SEND TP SYMBOLIC DESTINATION:  SNDTP
RECEIVE TP SYMBOLIC DESTINATION:  RCVTP
REMOTE SERVER NAME:  $partner_address
TCP/IP TIME-OUT:  30
NEXT DSU:  $partner.$partner
TRANSMISSION TIME-OUT:  60
RETRY LIMIT:  3
SEND MU_ID TIME-OUT:  60
RECEIVE MU_ID TIME-OUT:  60
CON
  printf 'NETWORK PROTOCOL:  TCP/IP\n%s.*  ANY  ANY  ANY  ANY  PEER  4\n' "$partner" >"$dir/data/db/routetab"
  printf '%-34s%s\n' "ORIGIN HOP COUNT:" 0 "MAX CRMU:" 0 "TRANSMISSION HOLD TIME:" 120 \
    "ALLOCATION FAILURE RETRY TIME:" 300 >"$dir/data/db/snadscfg"
  # The first user, BADM of every right, written by kvxtsr; its held
  # inventory request waits for the request handler, which starts later.
  if ! printf '%s\n' "$password" | at "$dir" "$build/bin/kvxtsr" submit --make-user $user "$name" >/dev/null \
    2>"$dir/kvxtsr.err"; then
    grep -q 0x4500 "$dir/kvxtsr.err" && echo "-- $user written with kvxtsr; its inventory request is queued (0x4500: no request" \
      "handler runs yet)" || echo "(kvxtsr: $(cat "$dir/kvxtsr.err"))"
  fi
  echo "-- $(basename "$dir"): $name at $address, its qlon.cfg, platform.ini and the connection PEER:"
  sed 's/^/    /' "$dir/qlon.cfg" "$dir/.platform/platform.ini" "$dir/data/db/snadscon/PEER" "$dir/data/db/routetab"
}

step "Two servers configured for each other: A (SRVA) and B (SRVB), fresh installations in $scratch"
echo "-- B's agent works in a sandbox (its drive C:); A's on the machine's files, where A's repository is"
install_server "$a" SRVA 127.0.0.2 9401 SRVB 127.0.0.3 ""
mkdir -p "$b/sandbox"
install_server "$b" SRVB 127.0.0.3 9402 SRVA 127.0.0.2 "[drives]
C = $b/sandbox
"
echo "-- each knows the other as a server target (ADDTG -B SERVER: its network id is its short id)"
qlon_at "$a" ADDTG SRVB -S SRVB -B SERVER -D "Server B"
qlon_at "$b" ADDTG SRVA -S SRVA -B SERVER -D "Server A"
qlon_at "$a" LSTG SRVB -L

step "Both servers' programs: router kvxtcp with its gateways, listener kvxtcpl, request handler, scheduler, agent"
for dir in "$a" "$b"; do
  start_at "$dir" kvxtcp
  await_logged "$dir" KVXNG001I 30 || true
  start_at "$dir" kvxtcpl
  await_logged "$dir" KVXTC294I 30 || true
  start_at "$dir" kvxrhmn
  await_logged "$dir" KVXRQ001I 30 || true
  start_at "$dir" kvxschd
  start_at "$dir" kvxcmps
done

step "At A: the change file built and catalogued, transmission held, SEND to B's own target, LSQ, RELC"
sandbox=$a/sandbox
mkdir -p "$sandbox"
cp -r "$top/scripts/demo-files/src" "$sandbox/src"
sed "s|@SANDBOX@|$sandbox|g" "$top/scripts/demo-files/editor.prof" >"$a/editor.prof"
qlon_at "$a" BLD "$a/editor.prof"
qlon_at "$a" LS "$cf"
echo "-- HLDC SNADS: A's SNA/DS transmission quiesced, so the send waits on A's queue to B"
qlon_at "$a" HLDC SNADS
out=$(at "$a" "$build/bin/kvxqlonrun" - SEND "$cf" SRVB 2>&1) || true
echo "qlon@a> SEND $cf SRVB"
printf '%s\n' "$out"
send_no=$(printf '%s\n' "$out" | sed -n 's/.*Request number: \([0-9]*\).*/\1/p' | head -1)
echo "-- A's agent fetches the change file, A's scheduler hands the send to kvxni, which puts it on"
echo "   the router's queue (KVXEN025I; at most 120 s)"
await_logged "$a" KVXEN025I 120 || true
sleep 5
echo "-- 5 s later, LSQ -C PEER and STAT -C PEER at A while transmission is held (distributions"
echo "   delivered to B so far: $(logged "$a" KVXTC201I))"
qlon_at "$a" LSQ -C PEER
qlon_at "$a" STAT -C PEER
echo "-- RELC SNADS: transmission active again; A's router starts its sender to B"
qlon_at "$a" RELC SNADS
await_logged "$a" KVXTC201I 60 || true
echo "-- A's log on the way: held, SEND fetched and handed to kvxni, released, delivered to B"
grep -aE 'KVXTC145I|KVXCM131I|KVXEN025I|KVXTC146I|KVXTC201I' "$a/data/kvxlog" | sed 's/^/    /' || true

step "At B: the change file arrives and is catalogued (kvxno), B's agent stores it, LS shows it"
await_logged "$b" KVXEN010I 180 || true
grep -a 'KVXEN010I\|KVXFS001I' "$b/data/kvxlog" | sed 's/^/    /' || true
await_logged "$b" KVXCM121I 120 || true
grep -a 'KVXCM121I\|KVXSH048I' "$b/data/kvxlog" | sed 's/^/    /' || true
stored=$b/sandbox$b/data/repos/$cf
[ -f "$stored" ] && echo "-- stored by B's agent: $stored ($(stat -c %s "$stored") bytes)" ||
  echo "(B's agent stored nothing at $stored)"
for _ in $(seq 30); do
  at "$b" "$build/bin/kvxqlonrun" - LS "$cf" >/dev/null 2>&1 && break
  sleep 1
done
qlon_at "$b" LS "$cf" -L

step "Back at A: B's report crosses back (B's kvxni, A's kvxno) and LSRQ at A shows the send complete"
await_logged "$a" KVXEN012I 180 || true
echo "-- the report's way: B's request handler and kvxni send it, A's kvxno and request handler take it"
grep -aE 'KVXRQ044I|KVXEN023I' "$b/data/kvxlog" | sed 's/^/    /' || true
grep -aE 'KVXEN012I|KVXRQ108I|KVXRQ147I' "$a/data/kvxlog" | sed 's/^/    /' || true
out=""
for _ in $(seq 180); do
  out=$(at "$a" "$build/bin/kvxqlonrun" - LSRQ ${send_no:+"$send_no"} -L 2>&1) || true
  printf '%s\n' "$out" | grep -q 'Status .*SUCCESSFUL' && break
  sleep 1
done
echo "qlon@a> LSRQ $send_no -L"
printf '%s\n' "$out"
printf '%s\n' "$out" | grep -q 'Status .*SUCCESSFUL' || echo "(the send did not complete at A within 180 s)"

step "The programs of both servers ended by their process ids"
stop_all
# The programs that those started (gateways, senders, receivers, the
# processing task) end with them: at most 30 s.
left() {
  local n=0 p
  for p in /proc/[0-9]*; do
    tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -qFx -e "kvxcfg=$a" -e "kvxcfg=$b" && n=$((n + 1))
  done
  echo "$n"
}
for _ in $(seq 60); do [ "$(left)" = 0 ] && break; sleep 0.5; done
echo "-- processes of either installation still running: $(left)"
for dir in "$a" "$b"; do
  echo "-- messages of $(basename "$dir") at warning level and above (E, W) from its log:"
  grep -aE 'KVX[A-Z]{2}[0-9]{3}[EW]' "$dir/data/kvxlog" | sed 's/^/    /' | head -40 || true
done
