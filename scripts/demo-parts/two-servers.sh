# Two fresh server installations, A (SRVA at 127.0.0.2) and B (SRVB at
# 127.0.0.3), configured for each other as a user does: the base
# configuration and the machine's settings (its own address, the
# transmission services' ports, B's drive C:), the target password and the
# connection's secret with kvxtgtpw, the database with kvxdbini, the
# SNA/DS connection PEER to the other server, the routing table and the
# SNA/DS configuration as the database's text files (no command writes
# them), the first administrator, and the other server as a target with
# ADDTG. Each runs its transmission router kvxtcp (which starts its
# gateways kvxni and kvxno, its sender and its receiver), its listener
# kvxtcpl, request handler, scheduler and own agent. At A a change file is
# built and sent to B's own target while A's transmission is held (the
# GUI's remote queues window shows it waiting on the queue for B); B
# catalogues it, B's agent stores it, and B's report comes back to A.

# Installation `$1` of server `$2` at address `$3`, its partner `$4` at
# address `$5`; `$6` more lines of its platform settings; `$7` its TCP/IP
# PORT.
install_server() {
  local dir=$1 name=$2 address=$3 partner=$4 partner_address=$5 more=$6 port=$7
  inst=$dir srv=$name
  write_config "$dir" "$name" SERVER_WITH_COMMS "SERVER: $name TCP $address" "PROTOCOL: TCP $address" \
    "TARGET ADDRESS: $name"
  printf '[net]\naddress = %s\n[services]\nQuillon-snd = %s\nQuillon-rcv = %s\n%s' "$address" "$snd_port" \
    "$rcv_port" "$more" >"$dir/.platform/platform.ini"
  # The connection's secret is the same at both ends: each proves it to
  # the other when a conversation starts.
  { printf 'agent-pw\n' | env kvxcfg="$dir" "$build/bin/kvxtgtpw" &&
    printf 'peer-secret\n' | env kvxcfg="$dir" "$build/bin/kvxtgtpw" -c PEER &&
    env kvxcfg="$dir" "$build/bin/kvxdbini"; } >"$dir/setup.out" 2>&1 ||
    fail "kvxtgtpw and kvxdbini to make $name" "$(cat "$dir/setup.out")"
  # The connection to the partner, the route to its network through it (at
  # most 4 hops), the SNA/DS configuration (a connection's timed hold lasts
  # 120 s, an allocation that failed is tried again after 300 s).
  mkdir -p "$dir/data/db/snadscon"
  printf '%s\n' "TYPE:  SNA" "PROTOCOL:  TCP/IP" "SEND TP SYMBOLIC DESTINATION:  SNDTP" \
    "RECEIVE TP SYMBOLIC DESTINATION:  RCVTP" "REMOTE SERVER NAME:  $partner" "TCP/IP TIME-OUT:  30" \
    "NEXT DSU:  $partner.$partner" "TRANSMISSION TIME-OUT:  60" "RETRY LIMIT:  3" "SEND MU_ID TIME-OUT:  60" \
    "RECEIVE MU_ID TIME-OUT:  60" >"$dir/data/db/snadscon/PEER"
  printf 'NETWORK PROTOCOL:  TCP/IP\n%s.*  ANY  ANY  ANY  ANY  PEER  4\n' "$partner" >"$dir/data/db/routetab"
  printf '%-34s%s\n' "ORIGIN HOP COUNT:" 0 "MAX CRMU:" 0 "TRANSMISSION HOLD TIME:" 120 \
    "ALLOCATION FAILURE RETRY TIME:" 300 >"$dir/data/db/snadscfg"
  make_first_admin "$dir"
  echo "   $(basename "$dir"): $name at $address, TCP/IP PORT $port, its partner $partner at $partner_address"
}

# at DIR: the commands that follow go to the installation DIR.
at() { inst=$1 srv=$2 demo_log=$1/data/kvxlog; }

# The programs of installation `$1`, each awaited where it logs its start;
# its scheduler listening at its address `$2` and TCP/IP PORT `$3`.
start_servers_programs() {
  start_awaited "$1" kvxtcp KVXNG001I
  start_awaited "$1" kvxtcpl KVXTC294I
  start_awaited "$1" kvxrhmn KVXRQ001I
  start_awaited "$1" kvxschd KVXSH001I
  await_listener "$started_pid" "$2" "$3"
  start_program "$1" kvxcmps
}

# The change file as B's agent stored it on its drive C:.
stored_at_b() { find "$b/sandbox" -path '*/repos/*' -name "$cf"; }
b_has_stored() { [ -n "$(stored_at_b)" ]; }

# The number of the first distribution that LSQ -C PEER lists at A, in
# $dist; false while the queue holds none.
peer_queue_lists() {
  q_quiet LSQ -C PEER || return 1
  dist=$(printf '%s\n' "$out" | sed -n 's/^Distribution: *//p' | sed -n 1p)
  [ -n "$dist" ]
}

# The processes of either installation still running.
left_of_two() {
  local p
  for p in /proc/[0-9]*; do
    has -Fx -e "kvxcfg=$a" -e "kvxcfg=$b" "$(tr '\0' '\n' 2>/dev/null <"$p/environ")" && return 1
  done
  return 0
}

part_two_servers() {
  local a=$root/two-servers/a b=$root/two-servers/b
  local cf=DEMO.EDITOR.REF.1 ports
  mapfile -t ports < <(free_ports 4)
  snd_port=${ports[0]} rcv_port=${ports[1]}

  step two-servers "A (SRVA) and B (SRVB) configured for each other; B's agent works in a sandbox"
  # Each connection names its partner by its host name, as the queues
  # windows and STAT list a connection's queue under its remote server;
  # the demonstration's hosts file gives both names their addresses.
  mkdir -p "$root/two-servers"
  printf '127.0.0.2 SRVA\n127.0.0.3 SRVB\n' >"$root/two-servers/hosts"
  local -x KVX_HOSTS=$root/two-servers/hosts
  install_server "$a" SRVA 127.0.0.2 SRVB 127.0.0.3 "" "${ports[2]}"
  mkdir -p "$b/sandbox"
  install_server "$b" SRVB 127.0.0.3 SRVA 127.0.0.2 "[drives]
C = $b/sandbox
" "${ports[3]}"
  note "each takes the other's TLS certificate (tls/own.pem, made by kvxdbini) into its tls/trusted.pem"
  kvx_trust_each_other "$a" "$b"
  note "each knows the other as a server target (ADDTG -B SERVER: its network id is its short id)"
  at "$a" SRVA
  q_ok ADDTG SRVB -S SRVB -B SERVER -D "Server B"
  at "$b" SRVB
  q_ok ADDTG SRVA -S SRVA -B SERVER -D "Server A"

  step two-programs "both servers' router, listener, request handler, scheduler and agent"
  start_servers_programs "$a" 127.0.0.2 "${ports[2]}"
  start_servers_programs "$b" 127.0.0.3 "${ports[3]}"

  step two-send "at A: BLD, HLDC SNADS, SEND to B's own target, STAT; on the held queue for B: LSQ, PRTYQ, RELQ"
  at "$a" SRVA
  mkdir -p "$a/sandbox"
  cp -r "$top/scripts/demo-files/src" "$a/sandbox/src"
  sed "s|@SANDBOX@|$a/sandbox|g" "$top/scripts/demo-files/editor.prof" >"$a/editor.prof"
  q_ok BLD "$a/editor.prof"
  q_ok HLDC SNADS
  q_ok SEND "$cf" SRVB
  send_no=$(request_number)
  [ -n "$send_no" ] || fail "SEND to print its request number" "$out"
  note "A's agent fetches the change file; kvxni puts it on the router's queue, where it waits"
  await "A's gateway to take the send (KVXEN025I)" 120 logged "$a/data/kvxlog" KVXEN025I ||
    fail "A's kvxni to log KVXEN025I" "$(tail -5 "$a/data/kvxlog")"
  ! logged "$a/data/kvxlog" KVXTC201I || fail "nothing delivered to B while transmission is held" \
    "$(grep -a KVXTC201I "$a/data/kvxlog")"
  q_ok STAT -C PEER
  show 'PEER'
  q_ok HLDQ -C PEER
  q_ok RELC SNADS
  note "the router puts the send on A's queue for B, where HLDQ keeps it"
  await "LSQ -C PEER to list the send" 60 peer_queue_lists || fail "LSQ -C PEER to list the send" "$out"
  show '^(Distribution|Entry type|Object|Status):'
  two_gui_queues
  note "a router's queue is an SNA/DS queue, whose distributions take no priority: PRTYQ is refused"
  q_refused KVXCLC22E PRTYQ -C PEER -D "$dist"
  q_ok RELQ -C PEER
  await "A's sender to deliver to B (KVXTC201I)" 60 logged "$a/data/kvxlog" KVXTC201I ||
    fail "A to log KVXTC201I once transmission is released" "$(tail -5 "$a/data/kvxlog")"

  step two-receive "at B: the change file catalogued (kvxno), stored by B's agent; back at A, the send complete"
  await "B's gateway to catalogue it (KVXEN010I)" 180 logged "$b/data/kvxlog" KVXEN010I ||
    fail "B's kvxno to log KVXEN010I" "$(tail -5 "$b/data/kvxlog")"
  at "$b" SRVB
  await "LS at B to list $cf" 60 q_quiet LS "$cf" || fail "LS at B to list $cf" "$out"
  q_ok LS "$cf"
  show "$cf"
  await "B's agent to store it in its repository" 120 b_has_stored ||
    fail "B's agent to store $cf under its drive C: ($b/sandbox)" "$(cd "$b/sandbox" && find . -type f)"
  echo "   stored by B's agent: $(stored_at_b)"
  at "$a" SRVA
  await_request "$send_no" "SEND to SRVB" 240

  step two-stop "the programs of both servers ended by their process ids"
  stop_started
  await "every process of A and B to end" 30 left_of_two || fail "no process of A or B left" "some run still"
  demo_log=$root/server/data/kvxlog
}

# ---- At A, the administration GUI's remote queues window (qlongui RQU)
# over the router's queue for B, where the send waits held, and that
# queue's distributions. Its helpers are the main part's.
declare -F gui_logon >/dev/null || source "$parts_dir/main.sh"

two_gui_queues() {
  step two-gui-queues "at A: the remote queues window (qlongui RQU) with the send held on PEER's SNA/DS queue, and the queue opened"
  gui_logon RQU
  gui_await "window 1000 Remote Queues"
  gui_await "text PEER"
  local queue_row
  queue_row=$(gui_dump | grep -o '"cells":\[[^]]*\]' | grep '"PEER"')
  [[ $queue_row == '"cells":["SRVB","SNA/DS","PEER","    1","Held"'* ]] ||
    fail "the window to list PEER's queue for SRVB, SNA/DS, with one distribution, held" "$queue_row"
  echo "   $queue_row"
  gui_grab 1000 "$gui_dir/remote-queues.png"
  gui_drive "click 1000 4000 0" "menu 1000 6201"
  gui_await "window 902 Open Remote Queue"
  gui_await "text $cf"
  gui_dump | grep -o '"cells":\[[^]]*\]' | grep "\"$cf\"" | sed 's/^/   /'
  gui_grab 902 "$gui_dir/remote-distributions.png"
  gui_click 902 4001
  gui_quit
  echo "   the remote queues and PEER's distributions: $gui_dir/remote-queues.png, $gui_dir/remote-distributions.png"
}
