# More of the administration GUI qlongui, on the main part's installation
# with its server's programs running again: the history of the change
# file, the targets window and a target's connection status, the connect
# dialog of a mobile target, the authorization profiles and one profile's
# definition; the local queues window with an install waiting in the
# server's held queue, that queue's distributions and the confirmation of a
# deletion; the authorize dialog of the catalog window and its results list.

# The row (from 0) of the list that holds `$1` in the GUI's dump.
gui_row_of() {
  local row
  row=$(gui_dump | grep -o '"cells":\[[^]]*\]' | grep -n "\"$1\"" | head -1 | cut -d: -f1)
  [ -n "$row" ] || fail "a row with $1 in the GUI's list" "$(gui_dump | head -c 600)"
  echo $((row - 1))
}

part_gui_tour() {
  step gui-history "the catalog window: the history of $cf, what happened to it on each target"
  start_server_programs
  gui_logon
  gui_await "text $cf"
  gui_drive "click 1000 4000 $(gui_row_of "$cf")" "menu 1000 6172"
  gui_await "window 107"
  gui_await "text $agt_name"
  gui_grab 107 "$gui_dir/history.png"
  gui_dump | grep -o '"cells":\[[^]]*\]' | grep "$agt_name" | head -4 | sed 's/^/   /'
  gui_drive "click 107 4382"
  gui_quit
  echo "   the history: $gui_dir/history.png"

  step gui-targets "the targets window (qlongui TAR): its rows, and the status of the agent machine's target"
  gui_logon TAR
  gui_await "text $agt_name"
  gui_grab 1000 "$gui_dir/targets.png"
  gui_drive "click 1000 4000 $(gui_row_of "$agt_name")" "menu 1000 6232"
  gui_await "window 1072"
  gui_grab 1072 "$gui_dir/target-status.png"
  gui_drive "click 1072 4001"
  gui_quit
  echo "   the targets window and the status: $gui_dir/targets.png, $gui_dir/target-status.png"

  step gui-connect "the connect dialog of a mobile target on a telephone line, added with qlon"
  q_ok ADDTG DEMOMOB -S DEMOMOB -B MOBILE -TP ASYNC:5550142
  gui_logon TAR
  gui_await "text DEMOMOB"
  gui_drive "click 1000 4000 $(gui_row_of DEMOMOB)" "menu 1000 6950"
  gui_await "window 1410 Mobile Client Connect"
  gui_dump | grep -q '"text":"5550142"' || fail "the dialog to show the target's telephone number" "$(gui_dump | head -c 600)"
  gui_grab 1410 "$gui_dir/connect.png"
  gui_drive "click 1410 2"
  gui_quit
  echo "   the connect dialog: $gui_dir/connect.png"

  step gui-profiles "the authorization profiles (System, Authorization): the list, and OPS viewed with its rights"
  q_ok ADDPRF OPS -E Y -S Y -D v
  gui_logon
  gui_await "window 1000 Catalog"
  gui_drive "menu 1000 6823"
  gui_await "window 1324"
  gui_await "text OPS"
  gui_grab 1324 "$gui_dir/profiles.png"
  # Enter with a known name views it.
  gui_drive "text 1324 5530 OPS" "key 1324 5530 Return"
  gui_await "window 801 View Authorization Profile"
  gui_dump | grep -q '"id":4392,[^}]*"checked":true' || fail "Execute checked in OPS's definition" "$(gui_dump | head -c 600)"
  gui_grab 801 "$gui_dir/profile-ops.png"
  gui_click 801 4001
  gui_click 1324 4001
  gui_quit
  echo "   the profiles and OPS: $gui_dir/profiles.png, $gui_dir/profile-ops.png"

  step gui-queues "the local queues window (qlongui LQU): an install waiting in the server's held queue"
  q_ok HLDQ "$srv"
  q_ok INST "$cf" -W "$srv"
  local n
  n=$(request_number)
  await "the install to wait in the queue" 30 q_shows_distribution || fail "the install to wait in the held queue" "$out"
  gui_logon LQU
  gui_await "window 1000 Local Queues"
  gui_dump | grep -o '"cells":\[[^]]*\]' | grep "\"$srv\"" | grep -q '"    1"' ||
    fail "the server's queue to show its one distribution" "$(gui_dump | grep -o '"cells":\[[^]]*\]' | head -4)"
  gui_dump | grep -o '"cells":\[[^]]*\]' | grep "\"$srv\"" | sed 's/^/   /'
  gui_grab 1000 "$gui_dir/local-queues.png"
  gui_drive "click 1000 4000 $(gui_row_of "$srv")" "menu 1000 6201"
  gui_await "window 901"
  gui_await "text $cf"
  gui_grab 901 "$gui_dir/queue-distributions.png"
  gui_drive "click 901 4071 0"
  gui_click 901 4047
  gui_await "window 1201"
  gui_grab 1201 "$gui_dir/delete-confirmation.png"
  gui_drive "click 1201 2"
  gui_click 901 4001
  gui_quit
  q_ok RELQ "$srv"
  await_request "$n" "INST on $srv once its queue is released" 120
  echo "   the queues: $gui_dir/local-queues.png, $gui_dir/queue-distributions.png, $gui_dir/delete-confirmation.png"

  step gui-authorize "the catalog window's Authorize... for a target added with qlon: the dialog, its results list, LSCM"
  q_ok ADDTG DEMOAUT -S DEMOAUT
  gui_logon
  gui_await "text $cf"
  gui_drive "click 1000 4000 $(gui_row_of "$cf")" "menu 1000 6214"
  gui_await "window 1022 Authorize Files"
  gui_await "text DEMOAUT"
  gui_drive "click 1022 4381 $(gui_list_row 1022 4381 DEMOAUT)"
  gui_dump | grep -q '"id":4380,[^}]*"enabled":true' || fail "the action button enabled with a target chosen" "$(gui_dump | head -c 600)"
  gui_grab 1022 "$gui_dir/authorize.png"
  gui_click 1022 4380
  gui_await "window 1065 Correlators"
  gui_await "text Request scheduled successfully"
  gui_dump | grep -o '"cells":\[[^]]*\]' | grep -q "\"$srv $admin [0-9][0-9]* 0\"" ||
    fail "the results list to show the request id beside $cf" "$(gui_dump | grep -o '"cells":\[[^]]*\]' | tail -3)"
  gui_dump | grep -o '"cells":\[[^]]*\]' | grep "\"$srv $admin " | sed 's/^/   /'
  gui_grab 1065 "$gui_dir/authorize-results.png"
  gui_click 1065 4001
  gui_click 1022 4382
  gui_quit
  await "LSCM to show $cf available on DEMOAUT" 60 cm_shows DEMOAUT 'Status: AVAILABLE' ||
    fail "LSCM to show $cf AVAILABLE on DEMOAUT" "$out"
  show 'Status:'
  echo "   the authorize dialog and its results: $gui_dir/authorize.png, $gui_dir/authorize-results.png"
  stop_server_programs
}

# The row (from 0) of `$3` in list `$2` of window `$1`, by the GUI's dump.
gui_list_row() {
  local row
  row=$(gui_dump | python3 -c 'import json, sys
frame, control, name = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
# kvxuidrive answers "dump: <the dump>".
for w in json.loads(sys.stdin.read().split(": ", 1)[1])["windows"]:
    for c in w["controls"] if w["id"] == frame and w["visible"] else []:
        rows = [r["cells"][0] for r in c.get("rows", [])] if c["id"] == control else []
        if name in rows:
            print(rows.index(name))
            sys.exit()' "$1" "$2" "$3")
  [ -n "$row" ] || fail "a row with $3 in list $2 of window $1" "$(gui_dump | head -c 600)"
  echo "$row"
}

# Whether LSQ of the server's own queue lists a distribution.
q_shows_distribution() {
  q_quiet LSQ "$srv"
  printf '%s\n' "$out" | grep -q 'Distribution:'
}
