# The main part of the demonstration: what an administrator does on the
# first day, as the README's quick start says, in installations of its
# own under $root.

cf=DEMO.EDITOR.REF.1

# The server's programs started in their order, each running before the
# next starts (the agent asks the scheduler for work once it runs).
start_server_programs() {
  start_awaited "$inst" kvxrhmn KVXRQ001I
  rhmn=$started_pid
  start_awaited "$inst" kvxschd KVXSH001I
  sched=$started_pid
  # The scheduler's listener takes the agents' and partners' calls.
  await_listener "$sched" 127.0.0.1 "$port"
  start_program "$inst" kvxcmps
  agent=$started_pid
  echo "   kvxrhmn $rhmn, kvxschd $sched, kvxcmps $agent"
}
stop_server_programs() {
  local pid
  for pid in "$agent" "$sched" "$rhmn"; do stop_program "$pid"; done
}

# Whether LSCM of the change file on target `$1` shows `$2`.
cm_shows() {
  q_quiet LSCM "$cf" -W "$1" -L
  has -E "$2" "$out"
}

# install_on TARGET WHAT: INST of the change file on TARGET; its request
# ends successfully and LSCM shows it installed and active.
install_on() {
  q_ok INST "$cf" -W "$1"
  local n
  n=$(request_number)
  [ -n "$n" ] || fail "INST to print its request number" "$out"
  await_request "$n" "INST on $1" "$2"
  cm_shows "$1" 'Status: INSTALLED( REMOVABLY)?, ACTIVE' ||
    fail "LSCM to show $cf installed and active on $1" "$out"
  show 'Status|Last request'
}

part_main() {
  inst=$root/server srv=DEMOSRV
  demo_log=$inst/data/kvxlog
  sandbox=$inst/sandbox

  step installation "a fresh server installation in $inst: its base configuration, kvxtgtpw, kvxdbini"
  write_config "$inst" "$srv" SERVER_WITH_COMMS "SERVER: $srv TCP 127.0.0.1" "PROTOCOL: TCP 127.0.0.1" \
    "TARGET ADDRESS: DEMONET"
  # The server's own agent places the change file's objects on its drive
  # C:, here a sandbox of the installation.
  mkdir -p "$sandbox"
  printf '[drives]\nC = %s\n' "$sandbox" >"$inst/.platform/platform.ini"
  printf 'demo-tgt\n' | env kvxcfg="$inst" "$build/bin/kvxtgtpw" >"$inst/setup.out" 2>&1 ||
    fail "kvxtgtpw to set the target password" "$(cat "$inst/setup.out")"
  env kvxcfg="$inst" "$build/bin/kvxdbini" >>"$inst/setup.out" 2>&1 ||
    fail "kvxdbini to make the server database" "$(cat "$inst/setup.out")"
  [ -d "$inst/data/db" ] && [ -d "$inst/data/repos" ] ||
    fail "kvxdbini to make data/db and data/repos" "$(ls "$inst/data")"
  echo "   $srv at 127.0.0.1, TCP/IP PORT $port; made: $(cd "$inst/data" && echo *)"

  step first-admin "kvxdbini --first-admin $admin: every right, its password from standard input"
  make_first_admin "$inst"
  tail -1 "$inst/first-admin.out" | sed 's/^/   /'
  note "a second first administrator is refused"
  expect_logged "the refused second first administrator" KVXDB182E
  rc=0
  out=$(printf 'other-pw\n' | env kvxcfg="$inst" "$build/bin/kvxdbini" --first-admin OTHER 2>&1) || rc=$?
  [ "$rc" != 0 ] && has KVXDB182E "$out" ||
    fail "a second --first-admin refused with KVXDB182E" "exit code $rc:
$out"
  show KVXDB182E

  step programs "the request handler (with its processing task), the scheduler, the server's own agent"
  start_server_programs
  q_ok SVR
  note "a wrong password is refused"
  expect_logged "the logon with a wrong password" KVXRB120E KVXCL250E KVXCLL59E KVXRB122E
  local right=$admin_pw
  admin_pw=wrong-pw
  q_refused KVXCLL59E SVR
  admin_pw=$right

  step build-cf "BLD of the change file $cf from its profile, catalogued with its stored file"
  cp -r "$top/scripts/demo-files/src" "$sandbox/src"
  sed "s|@SANDBOX@|$sandbox|g" "$top/scripts/demo-files/editor.prof" >"$inst/editor.prof"
  if [ "$fail_install" = yes ]; then
    note "test flag --test-fail-install: the change file's pre-install script exits 1"
    printf '#!/bin/sh\nexit 1\n' >"$sandbox/fail-pre.sh"
    chmod +x "$sandbox/fail-pre.sh"
    sed -i 's|^DESCRIPTION: .*|&\nPRE-INSTALL: /fail-pre.sh|' "$inst/editor.prof"
  fi
  q_ok BLD "$inst/editor.prof"
  q_ok LS "$cf"
  expect "$cf" "LS to list $cf"
  show "$cf"
  [ -f "$inst/data/repos/editor.cf" ] || fail "the stored file data/repos/editor.cf" "$(ls "$inst/data/repos")"

  step install "INST on the server's own target $srv, LSCM until installed and active"
  install_on "$srv" 120
  [ -f "$sandbox/opt/editor/editor" ] || fail "the editor placed at C:/opt/editor" "$(cd "$sandbox" && find opt)"
  echo "   placed on drive C: ($sandbox): $(cd "$sandbox" && find opt -type f | sort | tr '\n' ' ')"

  step agent-machine "an agent machine (an installation of its own whose service program kvxsagnt takes the
   server's calls at 127.0.0.2), defined with ADDTG, INST there"
  agt=$root/agent agt_name=DEMOAGT
  write_config "$agt" "$agt_name" CLIENT "SERVER: $srv TCP 127.0.0.1" "TARGET ADDRESS: AGTNET" \
    "TARGET MODE: PUSH"
  mkdir -p "$agt/sandbox"
  printf '[drives]\nC = %s\n[kvxsagnt]\nlisten = 127.0.0.2:%s\n' "$agt/sandbox" "$port" >"$agt/.platform/platform.ini"
  printf 'agent-pw1\n' | env kvxcfg="$agt" "$build/bin/kvxtgtpw" >"$agt/setup.out" 2>&1 &&
    env kvxcfg="$agt" "$build/bin/kvxdbini" >>"$agt/setup.out" 2>&1 ||
    fail "kvxtgtpw and kvxdbini to make the agent machine" "$(cat "$agt/setup.out")"
  note "the server and the agent machine take each other's TLS certificate (tls/own.pem)"
  kvx_trust_each_other "$inst" "$agt"
  start_program "$agt" kvxsagnt X
  service=$started_pid
  await_listener "$service" 127.0.0.2 "$port"
  q_ok ADDTG "$agt_name" -S AGTNET -M PUSH -TP TCP:127.0.0.2 -X agent-pw1
  note "the scheduler calls the agent machine at its next scan (within 30 s)"
  install_on "$agt_name" 120
  [ -f "$agt/sandbox/opt/editor/editor" ] || fail "the editor placed on the agent machine's drive C:" \
    "$(cd "$agt/sandbox" && find . -type f)"

  step remove "REM on $srv: the editor's files taken away again, LSCM until the remove is done"
  q_ok REM "$cf" -W "$srv"
  local n
  n=$(request_number)
  await_request "$n" "REM on $srv" 120
  cm_shows "$srv" 'Last request: Remove Successful' || fail "LSCM to show the remove successful" "$out"
  show 'Status|Last request'
  [ ! -e "$sandbox/opt/editor/editor" ] || fail "the editor gone from C:/opt/editor" "$(cd "$sandbox" && find opt)"

  step gui "qlongui with its executor kvxgiexec, offscreen: the logon, the catalog window as a PNG"
  gui_logon
  gui_await "text $cf"
  gui_grab 1000 "$gui_dir/catalog.png"
  gui_quit
  echo "   the catalog window: $gui_dir/catalog.png"

  step gui-library "kvxvuutdemo, the GUI utility library's test program: its product and logon windows as PNGs, a logon to $srv"
  vuut_demo
  step gui-library-list "kvxvuutdemo's base window listing the demo's catalog in the library's list box, as LS lists it (PNG)"
  vuut_list_demo
  step gui-log "qlongui LOG on the demo's own log: its newest line as LOG lists it, the include and format dialogs as PNGs"
  q_ok LOG "$srv"
  local newest
  newest=$(printf '%s\n' "$out" | sed -n 1p | cut -c54-62)
  gui_logon LOG
  gui_await "window 1000 Message Log"
  case $newest in KVX*) gui_await "text $newest" ;; esac
  gui_grab 1000 "$gui_dir/message-log.png"
  gui_drive "menu 1000 6303" || fail "the Include item to open its dialog" "$(tail -3 "$gui_dir/drive.out")"
  gui_await "window 703"
  gui_grab 703 "$gui_dir/message-log-include.png"
  gui_click 703 2
  gui_drive "menu 1000 6310" || fail "the Format item to open its dialog" "$(tail -3 "$gui_dir/drive.out")"
  gui_await "window 1013"
  gui_grab 1013 "$gui_dir/message-log-format.png"
  gui_click 1013 2
  gui_quit
  echo "   the message log window and its dialogs: $gui_dir/message-log*.png"

  step stop "the server's programs and the agent machine's service end on SIGTERM"
  stop_program "$service"
  stop_server_programs
  echo "   every program ended"
}

# ---- The GUI through its UI test port (kvxuidrive), found by the process
# id that started it. The port serves only who shows the secret that this
# script makes here and hands the GUI and kvxuidrive alone.
ui_port_secret=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
gui_vars=(QT_QPA_PLATFORM=offscreen "KVX_UI_PORT=$ui_port_secret" TZ=UTC LANG=C.UTF-8)
gui_env() { env kvxcfg="$inst" "${gui_vars[@]}" "$@"; }
gui_drive() { gui_env "$build/bin/kvxuidrive" "$gui_pid" "$@" >>"$gui_dir/drive.out" 2>&1; }
gui_dump() { gui_env "$build/bin/kvxuidrive" "$gui_pid" dump 2>/dev/null; }
# gui_has [GREP OPTION...] PATTERN: whether the GUI's dump holds PATTERN.
gui_has() {
  local dump
  dump=$(gui_dump) || return 1
  has "$@" "$dump"
}
# gui_await WHAT: until the GUI shows WHAT ("window 107", "control 1000
# 4001", "text NAME"; kvxuidrive's wait, at most 30 s); the step fails
# naming what did not come and what the GUI showed instead.
gui_await() {
  gui_drive "wait 30 $1" || fail "the GUI to show $1" "$(tail -1 "$gui_dir/drive.out")"
}
gui_grab() {
  gui_drive "grab $1 $2" && [ -s "$2" ] || fail "a PNG of window $1" "$(tail -3 "$gui_dir/drive.out")"
}
# Clicks control `$2` of window `$1` once the window shows it.
gui_click() {
  gui_await "control $1 $2"
  gui_drive "click $1 $2" || fail "window $1 with control $2 to take a click" "$(tail -3 "$gui_dir/drive.out")"
}
# qlongui [WINDOW] started as the administrator with its executor, past the
# logo and the logon.
gui_logon() {
  gui_dir=$inst/gui
  mkdir -p "$gui_dir" "$inst/data/bin"
  cp "$build/bin/qlongui.hlp" "$inst/data/bin/"
  start_program "$inst" kvxgiexec
  exec_pid=$started_pid
  # env runs qlongui in the process it starts: `$!` is qlongui's own.
  env kvxcfg="$inst" "${gui_vars[@]}" KVXUSER="$admin" KVXPASSWORD="$admin_pw" "$build/bin/qlongui" "$@" \
    >>"$gui_dir/qlongui.err" 2>&1 &
  gui_pid=$!
  demo_pids+=("$gui_pid")
  gui_click 1062 2
  gui_await "window 1000 Logon"
  gui_click 1000 4001
}
# Close All, the quit question answered Yes: qlongui and its executor end.
gui_quit() {
  gui_drive "menu 1000 6405" "wait text Are you sure you want to quit?" "press 1 yes"
  await "qlongui to end" 30 gone "$gui_pid" || fail "qlongui to end after Close All and Yes" "it still runs"
  local gui_rc=0
  wait "$gui_pid" || gui_rc=$?
  [ "$gui_rc" = 0 ] || fail "qlongui to end with exit code 0" "exit code $gui_rc: $(tail -5 "$gui_dir/qlongui.err")"
  stop_program "$exec_pid"
}

# ---- The GUI utility library of the secondary GUI programs: kvxvuutdemo's
# product window, its logon window listing the configured servers, and a
# logon through it that ends with 1.
vuut_demo() {
  vuut_start
  gui_grab 20900 "$gui_dir/vuut-product.png"
  gui_click 20900 1
  gui_await "control 21000 21616"
  gui_has "\"lines\":\[\"$srv\"" || fail "the logon window to list $srv" "$(gui_dump | first_bytes 600)"
  gui_grab 21000 "$gui_dir/vuut-logon.png"
  vuut_logon
  gui_await "window 100"
  gui_drive "click 100 2"
  vuut_ended
  grep -qx "logon 1" "$gui_dir/kvxvuutdemo.out" || fail "kvxvuutdemo to log on" "$(cat "$gui_dir/kvxvuutdemo.out")"
  echo "   the product and logon windows: $gui_dir/vuut-product.png, $gui_dir/vuut-logon.png"
}
# kvxvuutdemo [ARG...] started, its product window shown; what it prints
# goes to kvxvuutdemo.out.
vuut_start() {
  gui_dir=$inst/gui
  mkdir -p "$gui_dir"
  env kvxcfg="$inst" "${gui_vars[@]}" "$build/bin/kvxvuutdemo" "$@" >"$gui_dir/kvxvuutdemo.out" \
    2>>"$gui_dir/kvxvuutdemo.err" &
  gui_pid=$!
  demo_pids+=("$gui_pid")
  gui_await "window 20900"
}
# The administrator logged on through the logon window.
vuut_logon() {
  gui_await "control 21000 21616"
  gui_drive "text 21000 21604 $admin" "text 21000 21608 $admin_pw" "click 21000 1"
}
vuut_ended() {
  await "kvxvuutdemo to end" 30 gone "$gui_pid" || fail "kvxvuutdemo to end after its close" "it still runs"
  wait "$gui_pid" || fail "kvxvuutdemo to end with exit code 0" "$(tail -5 "$gui_dir/kvxvuutdemo.err")"
}

# ---- The library's base window listing the demo's catalog in its list
# box (kvxvuutdemo --catalog): a row per entry 'LC' gave, the change file's
# among them, each a catalog entry as LS lists it.
vuut_list_demo() {
  vuut_start --catalog multi
  gui_click 20900 1
  vuut_logon
  gui_await "window 200"
  gui_await "text $cf"
  gui_grab 200 "$gui_dir/vuut-catalog.png"
  local rows
  rows=$(gui_dump | python3 -c 'import json, sys
for w in json.loads(sys.stdin.read().split(": ", 1)[1])["windows"]:
    for c in w["controls"] if w["id"] == 200 else []:
        for r in c.get("rows", []) if c["id"] == 102 else []:
            print(r["cells"][1])')
  grep -qx "catalog $(printf '%s\n' "$rows" | grep -c .) rc 0x0000" "$gui_dir/kvxvuutdemo.out" ||
    fail "a row for every entry 'LC' gave" "$(cat "$gui_dir/kvxvuutdemo.out") rows: $rows"
  local name
  while read -r name; do
    q_ok LS "$name"
    expect "$name" "LS to list the row $name"
  done <<<"$rows"
  printf '%s\n' "$rows" | sed -n 1,3p | sed 's/^/   /'
  gui_drive "close 200"
  vuut_ended
  echo "   the base window's catalog list: $gui_dir/vuut-catalog.png"
}
