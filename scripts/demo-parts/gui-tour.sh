# More of the administration GUI qlongui, on the main part's installation
# with its server's programs running again: the history of the change
# file, the targets window and a target's connection status, the connect
# dialog of a mobile target, the authorization profiles and one profile's
# definition; the local queues window with an install waiting in the
# server's held queue, that queue's distributions and the confirmation of a
# deletion; the object list of a general change file with its dialogs; the
# authorize dialog of the catalog window and its results list; the
# requests window and its include dialog; the queue dialogs; the install
# dialog of the catalog window with its schedule and install options and
# its results list.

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
  gui_queue_dialogs_tour
  gui_requests_tour
  gui_install_tour
  stop_server_programs
  gui_objects_tour
  gui_swprep_tour
}

# The requests window after the demo's install: its row of the install,
# then its include dialog, closed with Cancel.
gui_requests_tour() {
  step gui-requests "the requests window (qlongui REQ): the install of $cf, and the window's include dialog"
  gui_logon REQ
  gui_await "window 1000 Requests"
  gui_await "text $cf"
  gui_dump | grep -o '"cells":\[[^]]*\]' | grep "\"$cf\"" | grep -q '"Install"' ||
    fail "the requests window to show the install of $cf" "$(gui_dump | grep -o '"cells":\[[^]]*\]' | head -4)"
  gui_dump | grep -o '"cells":\[[^]]*\]' | grep "\"$cf\"" | head -3 | sed 's/^/   /'
  gui_grab 1000 "$gui_dir/requests.png"
  gui_drive "menu 1000 6303"
  gui_await "window 1361"
  gui_await "text Not started"
  gui_grab 1361 "$gui_dir/request-include.png"
  gui_click 1361 2
  gui_quit
  echo "   the requests window and its include dialog: $gui_dir/requests.png, $gui_dir/request-include.png"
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

# The object list of a general change file, opened over a profile by the
# tests' profile scene (the change-file profile dialog that opens it is not
# built yet): two files added, the file options of one, the list's format
# and the disk space its files need; OK writes the profile back.
gui_objects_tour() {
  step gui-objects "the object list of a general change file: the file options, the format and the disk space"
  local dir=$inst/objects-demo
  mkdir -p "$dir/pkg/bin" "$dir/pkg/lib"
  head -c 3000 /dev/zero | tr '\0' a >"$dir/pkg/bin/app"
  head -c 1025 /dev/zero | tr '\0' l >"$dir/pkg/lib/a.so"
  printf 'CHANGE FILE TYPE: GEN\nGLOBAL NAME: DEMO.OBJECTS.REF.1\n' >"$dir/objects.prof"
  # env runs the scene in the process it starts: `$!` is the scene's own.
  env kvxcfg="$inst" "${gui_vars[@]}" "$build/bin/kvxuitest" "$dir/journal" profile dialog=objects \
    "profile=$dir/objects.prof" mode=1 user=root >>"$gui_dir/kvxuitest.err" 2>&1 &
  gui_pid=$!
  demo_pids+=("$gui_pid")
  gui_await "window 1008"
  local name
  for name in "$dir/pkg/bin/app" "$dir/pkg/lib/*.so"; do
    gui_drive "key 1008 4083 ctrl+a" "key 1008 4083 Backspace" "text 1008 4083 $name" "click 1008 4104"
    gui_await "text $name"
  done
  gui_drive "click 1008 4071 0"
  gui_click 1008 4080
  gui_await "window 206 File Options"
  gui_drive "click 206 5137" "key 206 5129 ctrl+a" "key 206 5129 Backspace" "text 206 5129 -rwsr-x---"
  gui_grab 206 "$gui_dir/object-options.png"
  gui_click 206 4001
  gui_click 1008 5123
  gui_await "window 1200"
  gui_drive "click 1200 5125" "click 1200 5129"
  gui_grab 1200 "$gui_dir/object-format.png"
  gui_click 1200 4001
  gui_await "text -rwsr-x---"
  gui_click 1008 4093
  gui_await "window 1070"
  gui_drive "text 1070 4094 $dir/pkg" "click 1070 4258"
  # app's 3,000 bytes and a.so's 1,025: 4 KB.
  await "Calculate's kilobytes" 30 gui_shows_kilobytes 4 || fail "4 KB under $dir/pkg" "$(gui_dump | head -c 600)"
  gui_click 1070 4104
  gui_grab 1070 "$gui_dir/object-disk-space.png"
  gui_click 1070 4001
  gui_grab 1008 "$gui_dir/object-list.png"
  gui_dump | grep -o '"cells":\[[^]]*\]' | head -2 | sed 's/^/   /'
  gui_click 1008 4001
  await "the profile written back" 30 grep -q 'profile result=4001 written=0 ' "$dir/journal" ||
    fail "OK to write the profile back" "$(tail -2 "$dir/journal")"
  grep -q -- '-rwsr-x---' "$dir/objects.prof" || fail "the profile to hold app's mode" "$(cat "$dir/objects.prof")"
  grep -q 'DISK SPACE CHECK' "$dir/objects.prof" || fail "the profile to hold the check" "$(cat "$dir/objects.prof")"
  stop_program "$gui_pid"
  echo "   the object list and its dialogs: $gui_dir/object-list.png, $gui_dir/object-options.png," \
    "$gui_dir/object-format.png, $gui_dir/object-disk-space.png"
}

# Whether the disk-space dialog's kilobytes read `$1`.
gui_shows_kilobytes() {
  gui_dump | grep -q "\"id\":4093,[^}]*\"text\":\"$1\""
}

# The queue dialogs, opened by the tests' list window scene joined to the
# demo's qlongui run as one of its window processes is (`area=` the run's
# area): the change file the queues step installed removed and installed
# again, the install waiting in the server's held queue; the local queues
# window's include filter and the install's details, and the remote queues
# window's transmission services status.
gui_queue_dialogs_tour() {
  step gui-queue-dialogs "the queue dialogs beside qlongui: the include filter, an install's details, the services status"
  local n qlongui_pid area dir=$inst/queue-dialogs
  q_ok REM "$cf" -W "$srv"
  n=$(request_number)
  await_request "$n" "REM on $srv" 120
  q_ok HLDQ "$srv"
  q_ok INST "$cf" -W "$srv"
  n=$(request_number)
  await "the install to wait in the queue" 30 q_shows_distribution || fail "the install to wait in the held queue" "$out"
  mkdir -p "$dir"
  gui_logon LQU
  gui_await "window 1000 Local Queues"
  qlongui_pid=$gui_pid
  area=$(printf 'GI%08x' "$qlongui_pid")
  queue_scene() {
    env kvxcfg="$inst" "${gui_vars[@]}" "$build/bin/kvxuitest" "$dir/journal" listwnd "window=$1" "area=$area" \
      >>"$gui_dir/kvxuitest.err" 2>&1 &
    gui_pid=$!
    demo_pids+=("$gui_pid")
  }
  queue_scene LQU
  gui_await "text $srv"
  gui_drive "menu 1000 6303"
  gui_await "window 1211 Local Queues Include"
  gui_grab 1211 "$gui_dir/queue-filter.png"
  gui_click 1211 2
  gui_drive "click 1000 4000 $(gui_row_of "$srv")" "menu 1000 6201"
  gui_await "window 901"
  gui_drive "click 901 4071 0"
  gui_click 901 4460
  gui_await "window 903 Local Request Details"
  gui_await "text $cf"
  gui_dump | grep -q '"id":5104,[^}]*"text":"'"$srv"'"' || fail "the details to show the queue's target $srv" "$(gui_dump | head -c 600)"
  gui_dump | grep -q '"id":5107,[^}]*"text":"[0-9]' || fail "the details to show the submission date" "$(gui_dump | head -c 600)"
  gui_grab 903 "$gui_dir/queue-details.png"
  gui_click 903 4001
  gui_click 901 4001
  stop_program "$gui_pid"
  queue_scene RQU
  gui_await "window 1000 Remote Queues"
  # A server without remote queues says so as the window opens.
  if gui_dump | grep -q '"text":"No queues match the specified filters"'; then gui_drive "press 1 ok"; fi
  gui_drive "menu 1000 6730"
  gui_await "window 1210 Network Status"
  gui_await "control 1210 5185"
  gui_dump | grep -oE '"id":(5185|5189|5193),[^}]*"text":"[^"]*"' | sed 's/.*"text":/   services status: /'
  gui_grab 1210 "$gui_dir/network-status.png"
  gui_click 1210 4001
  stop_program "$gui_pid"
  gui_pid=$qlongui_pid
  gui_quit
  q_ok RELQ "$srv"
  await_request "$n" "INST on $srv once its queue is released" 120
  echo "   the queue dialogs: $gui_dir/queue-filter.png, $gui_dir/queue-details.png, $gui_dir/network-status.png"
}

# The catalog window's Install... for the target the authorize step made
# available: the dialog, its schedule options with a start a year on, its
# install options left as they come, and the results list; LSRQ shows the
# request waiting for that start.
gui_install_tour() {
  step gui-install "the catalog window's Install... on DEMOAUT, scheduled a year on: the dialogs, the results, LSRQ"
  local row n when year
  gui_logon
  gui_await "text $cf"
  gui_drive "click 1000 4000 $(gui_row_of "$cf")" "menu 1000 6209"
  gui_await "window 1023"
  gui_await "text DEMOAUT"
  gui_drive "click 1023 4381 $(gui_list_row 1023 4381 DEMOAUT)"
  gui_dump | grep -q '"id":4380,[^}]*"enabled":true' || fail "Install... enabled with a target chosen" "$(gui_dump | head -c 600)"
  gui_grab 1023 "$gui_dir/install.png"
  gui_click 1023 4250
  gui_await "window 1381"
  gui_click 1381 5365
  gui_await "window 1035"
  # The date dialog opens on today: the year one up.
  gui_drive "click 1035 4290" "click 1035 4262" "key 1035 4011 Up" "click 1035 4001"
  # The GUI runs in UTC (gui_vars).
  when=$(TZ=UTC date -d '+1 year' +%m/%d/%y)
  year=$(TZ=UTC date -d '+1 year' +%Y)
  gui_dump | grep -q '"id":4248,[^}]*"text":"[^"]*'"$year" ||
    fail "the schedule options to show a start in $year" "$(gui_dump | grep -o '"id":4248,[^}]*')"
  gui_grab 1381 "$gui_dir/install-schedule.png"
  gui_click 1381 4001
  gui_click 1023 4133
  gui_await "window 1016"
  # One change file has no corequisites: their box is greyed.
  gui_dump | grep -q '"id":4053,[^}]*"enabled":false' || fail "the corequisite box greyed" "$(gui_dump | grep -o '"id":4053,[^}]*')"
  gui_grab 1016 "$gui_dir/install-options.png"
  gui_click 1016 4001
  gui_click 1023 4380
  gui_await "window 1065 Correlators"
  gui_await "text Request scheduled successfully"
  row=$(gui_dump | grep -o '"cells":\[[^]]*\]' | grep -o "\"$srv $admin [0-9][0-9]* 0\"" | head -1)
  [ -n "$row" ] || fail "the results list to show the install's request id" "$(gui_dump | grep -o '"cells":\[[^]]*\]' | tail -3)"
  echo "   $row"
  gui_grab 1065 "$gui_dir/install-results.png"
  gui_click 1065 4001
  gui_click 1023 4382
  gui_quit
  n=$(printf '%s\n' "$row" | cut -d' ' -f3)
  q_ok LSRQ "$n" -A -L
  expect "Request type .*: INSTALL" "LSRQ $n to show an install"
  expect "Scheduled date and time .*: $when" "LSRQ $n to show the start a year on, $when"
  show '^ *(Request type|Status|Scheduled date) '
  echo "   the install dialog, its schedule and install options, its results: $gui_dir/install.png," \
    "$gui_dir/install-schedule.png, $gui_dir/install-options.png, $gui_dir/install-results.png"
}

# The software-preparation library's windows through its test program
# kvxswptest: the progress window at 60 % as a worker thread reports it,
# and the deletion window over three items (a dump and a PNG of each).
gui_swprep_tour() {
  step gui-swprep "software preparation: the progress window at 60 % and the deletion window over three items"
  local gates=$inst/swprep-demo
  rm -rf "$gates"
  mkdir -p "$gates"
  env kvxcfg="$inst" "${gui_vars[@]}" "$build/bin/kvxswptest" worker "$gates" "60:Cataloguing DEMO.PKG" \
    >>"$gui_dir/kvxswptest.out" 2>&1 &
  gui_pid=$!
  demo_pids+=("$gui_pid")
  gui_await "window 3000"
  touch "$gates/1"
  gui_await "text Cataloguing DEMO.PKG"
  gui_dump | sed "s/^dump: //" >"$gui_dir/swprep-progress.json"
  grep -q '"armTick":60' "$gui_dir/swprep-progress.json" ||
    fail "the indicator to stand at 60" "$(grep -o '"kind":"progress"[^}]*' "$gui_dir/swprep-progress.json")"
  gui_grab 3000 "$gui_dir/swprep-progress.png"
  touch "$gates/end"
  await "the progress window's run to end" 30 gone "$gui_pid" || fail "the worker to end the run" "$(tail -3 "$gui_dir/kvxswptest.out")"
  stop_program "$gui_pid"
  env kvxcfg="$inst" "${gui_vars[@]}" "$build/bin/kvxswptest" delete "Profiles of DEMO.PKG" PROF.A PROF.B PROF.C \
    >>"$gui_dir/kvxswptest.out" 2>&1 &
  gui_pid=$!
  demo_pids+=("$gui_pid")
  gui_await "window 20010"
  gui_dump | sed "s/^dump: //" >"$gui_dir/swprep-delete.json"
  grep -q '"lines":\["PROF.A","PROF.B","PROF.C"\],[^}]*"selection":\[0,1,2\]' "$gui_dir/swprep-delete.json" ||
    fail "three items listed and selected" "$(grep -o '"kind":"listbox"[^}]*' "$gui_dir/swprep-delete.json")"
  gui_grab 20010 "$gui_dir/swprep-delete.png"
  gui_click 20010 2
  await "the deletion window to close" 30 gone "$gui_pid" || fail "Cancel to end the run" "$(tail -3 "$gui_dir/kvxswptest.out")"
  grep -q '^result 2$' "$gui_dir/kvxswptest.out" || fail "Cancel to end with 2, nothing deleted" "$(tail -3 "$gui_dir/kvxswptest.out")"
  grep -q '^delete ' "$gui_dir/kvxswptest.out" && fail "Cancel to delete nothing" "$(grep '^delete ' "$gui_dir/kvxswptest.out")"
  stop_program "$gui_pid"
  echo "   the progress and deletion windows: $gui_dir/swprep-progress.png, $gui_dir/swprep-delete.png"
}
