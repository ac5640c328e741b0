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
# its results list; the requests window's drill-down from the install to
# its targets and a target's details; the refresh change-file dialog over
# the demo's profile and the catalog after its OK.

# The row (from 0) of the list that holds `$1` in the GUI's dump.
gui_row_of() {
  local row
  row=$(gui_dump | grep -o '"cells":\[[^]]*\]' | grep -n "\"$1\"" | sed -n 1p | cut -d: -f1)
  [ -n "$row" ] || fail "a row with $1 in the GUI's list" "$(gui_dump | first_bytes 600)"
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
  gui_dump | grep -o '"cells":\[[^]]*\]' | grep "$agt_name" | sed -n 1,4p | sed 's/^/   /'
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
  gui_has '"text":"5550142"' || fail "the dialog to show the target's telephone number" "$(gui_dump | first_bytes 600)"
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
  gui_has '"id":4392,[^}]*"checked":true' || fail "Execute checked in OPS's definition" "$(gui_dump | first_bytes 600)"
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
  has '"    1"' "$(gui_dump | grep -o '"cells":\[[^]]*\]' | grep "\"$srv\"")" ||
    fail "the server's queue to show its one distribution" "$(gui_dump | grep -o '"cells":\[[^]]*\]' | sed -n 1,4p)"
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
  # No machine answers for DEMOAUT: a request that comes due for it (the
  # recurring install of gui-frequency on its weekday) cannot connect.
  expect_logged "a request due for DEMOAUT, a target no machine answers for" KVXRX100W
  gui_logon
  gui_await "text $cf"
  gui_drive "click 1000 4000 $(gui_row_of "$cf")" "menu 1000 6214"
  gui_await "window 1022 Authorize Files"
  gui_await "text DEMOAUT"
  gui_drive "click 1022 4381 $(gui_list_row 1022 4381 DEMOAUT)"
  gui_has '"id":4380,[^}]*"enabled":true' || fail "the action button enabled with a target chosen" "$(gui_dump | first_bytes 600)"
  gui_grab 1022 "$gui_dir/authorize.png"
  gui_click 1022 4380
  gui_await "window 1065 Correlators"
  gui_await "text Request scheduled successfully"
  has "\"$srv $admin [0-9][0-9]* 0\"" "$(gui_dump | grep -o '"cells":\[[^]]*\]')" ||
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
  gui_request_drill_tour
  gui_request_plan_tour
  gui_plan_editor_tour
  gui_plan_entry_tour
  gui_plan_transfer_tour
  gui_remove_execute_tour
  gui_users_tour
  gui_frequency_tour
  gui_send_tour
  gui_file_requests_tour
  gui_cf_dialog_tour
  gui_datafile_tour
  gui_dyngroup_tour
  stop_server_programs
  gui_objects_tour
  gui_prereq_dialogs_tour
  gui_cf_options_tour
  gui_products_tour
  gui_cid_programs_tour
  gui_swprep_tour
  gui_swp_snapshot_tour
  gui_qlongipr_tour
  gui_qlongipr_create_tour
  gui_snapshot_package_tour
  gui_swp_notebook_tour
  gui_swp_objects_tour
  gui_swp_programs_tour
  gui_swp_diskspace_tour
  gui_swp_condition_tour
  gui_swp_section_tour
  gui_qlongilg_tour
}

# The targets window's Dynamic Group...: two targets told apart by their
# installation parameter DEPT, a new group whose rule (through Filter...,
# Use rules and Define...) takes the one in sales, View... listing it
# alone, and LSTG of the saved group listing it alone.
gui_dyngroup_tour() {
  step gui-dyngroup "the targets window's Dynamic Group...: a group by the rule DEPT = sales, its rule editor, View... and LSTG"
  q_ok ADDTG DEMODG1 -S DEMODG1 -I DEPT=sales
  q_ok ADDTG DEMODG2 -S DEMODG2 -I DEPT=hr
  gui_logon TAR
  gui_await "text DEMODG1"
  gui_drive "menu 1000 6234"
  gui_await "window 308 New Dynamic Group"
  gui_drive "text 308 4145 DEMOSALES" "text 308 4277 DEMOSALE" "click 308 4472"
  gui_await "window 301"
  # Use rules, unless the targets window's filter has it on already.
  gui_has '"id":4502,[^}]*"checked":true' || gui_drive "click 301 4502"
  gui_click 301 4473
  gui_await "window 310"
  gui_drive "select 310 4488 0" "text 310 4489 DEPT" "text 310 4491 sales" "click 310 4104"
  has -x "Target Installation Parameter:DEPT = sales " "$(gui_lines 310 4479)" ||
    fail "the rule editor to list the rule DEPT = sales" "$(gui_lines 310 4479)"
  gui_grab 310 "$gui_dir/rule-editor.png"
  gui_click 310 4001
  gui_click 301 4001
  gui_await "window 308 New Dynamic Group"
  gui_grab 308 "$gui_dir/dynamic-group.png"
  gui_click 308 4158
  gui_await "window 309 View Dynamic Group"
  [ "$(gui_lines 309 4477)" = DEMODG1 ] || fail "View... to list DEMODG1 alone" "$(gui_lines 309 4477)"
  gui_grab 309 "$gui_dir/dynamic-group-view.png"
  gui_click 309 4001
  gui_click 308 4001
  await "the group dialog to close" 30 gui_window_gone 308 || fail "the group dialog to close after OK" "$(gui_dump | first_bytes 600)"
  gui_quit
  q_ok LSTG DEMOSALES
  has "DEMODG1" "$out" && ! has "DEMODG2" "$out" ||
    fail "LSTG DEMOSALES to list DEMODG1 and not DEMODG2" "$out"
  printf '%s\n' "$out" | grep "Target " | sed 's/^/   /'
  echo "   the group, its rule editor and View...: $gui_dir/dynamic-group.png, $gui_dir/rule-editor.png, $gui_dir/dynamic-group-view.png"
}

# The lines of list `$2` of window `$1` in the GUI's dump, one a line.
gui_lines() {
  gui_dump | python3 -c 'import json, sys
frame, control = int(sys.argv[1]), int(sys.argv[2])
# kvxuidrive answers "dump: <the dump>".
for w in json.loads(sys.stdin.read().split(": ", 1)[1])["windows"]:
    for c in w["controls"] if w["id"] == frame and w["visible"] else []:
        if c["id"] == control:
            print("\n".join(c.get("lines", [])))' "$1" "$2"
}

# True once window `$1` is no longer shown.
gui_window_gone() {
  gui_dump | python3 -c 'import json, sys
frame = int(sys.argv[1])
windows = json.loads(sys.stdin.read().split(": ", 1)[1])["windows"]
sys.exit(1 if any(w["id"] == frame and w["visible"] for w in windows) else 0)' "$1"
}

# The requests window after the demo's install: its row of the install,
# then its include dialog, closed with Cancel.
gui_requests_tour() {
  step gui-requests "the requests window (qlongui REQ): the install of $cf, and the window's include dialog"
  gui_logon REQ
  gui_await "window 1000 Requests"
  gui_await "text $cf"
  has '"Install"' "$(gui_dump | grep -o '"cells":\[[^]]*\]' | grep "\"$cf\"")" ||
    fail "the requests window to show the install of $cf" "$(gui_dump | grep -o '"cells":\[[^]]*\]' | sed -n 1,4p)"
  gui_dump | grep -o '"cells":\[[^]]*\]' | grep "\"$cf\"" | sed -n 1,3p | sed 's/^/   /'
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
  [ -n "$row" ] || fail "a row with $3 in list $2 of window $1" "$(gui_dump | first_bytes 600)"
  echo "$row"
}

# Whether LSQ of the server's own queue lists a distribution.
q_shows_distribution() {
  q_quiet LSQ "$srv"
  has 'Distribution:' "$out"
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
  await "Calculate's kilobytes" 30 gui_shows_kilobytes 4 || fail "4 KB under $dir/pkg" "$(gui_dump | first_bytes 600)"
  gui_click 1070 4104
  gui_grab 1070 "$gui_dir/object-disk-space.png"
  gui_click 1070 4001
  gui_grab 1008 "$gui_dir/object-list.png"
  gui_dump | grep -o '"cells":\[[^]]*\]' | sed -n 1,2p | sed 's/^/   /'
  gui_click 1008 4001
  await "the profile written back" 30 grep -q 'profile result=4001 written=0 ' "$dir/journal" ||
    fail "OK to write the profile back" "$(tail -2 "$dir/journal")"
  grep -q -- '-rwsr-x---' "$dir/objects.prof" || fail "the profile to hold app's mode" "$(cat "$dir/objects.prof")"
  grep -q 'DISK SPACE CHECK' "$dir/objects.prof" || fail "the profile to hold the check" "$(cat "$dir/objects.prof")"
  stop_program "$gui_pid"
  echo "   the object list and its dialogs: $gui_dir/object-list.png, $gui_dir/object-options.png," \
    "$gui_dir/object-format.png, $gui_dir/object-disk-space.png"
}

# The hardware prerequisites and the pre-install script of a change file,
# each dialog opened over a profile by the tests' profile scene (the
# change-management options dialog opens them as well, gui-cf-options); OK
# writes the profile back with what the dialog took.
gui_prereq_dialogs_tour() {
  step gui-prereq-dialogs "the hardware prerequisites and the install scripts of a change file, written to its profile"
  local dir=$inst/prereqs-demo
  mkdir -p "$dir"
  printf 'CHANGE FILE TYPE: GEN\nGLOBAL NAME: DEMO.PREREQS.REF.1\n' >"$dir/prereqs.prof"
  gui_profile_scene "$dir" dialog=hardware
  gui_await "window 210"
  gui_drive "text 210 4251 MEMORY" "click 210 4110" "text 210 4252 64" "click 210 4104"
  gui_await "text MEMORY"
  gui_grab 210 "$gui_dir/hardware-prereqs.png"
  gui_profile_written "$dir" 210
  grep -q 'HARDWARE PREREQUISITE: *MEMORY *>= *64' "$dir/prereqs.prof" ||
    fail "the profile to hold MEMORY >= 64" "$(cat "$dir/prereqs.prof")"
  gui_profile_scene "$dir" dialog=scripts use=install
  gui_await "window 1034"
  gui_drive "text 1034 4309 pre.sh"
  gui_grab 1034 "$gui_dir/install-scripts.png"
  gui_profile_written "$dir" 1034
  grep -q 'PRE-INSTALL: *pre.sh' "$dir/prereqs.prof" || fail "the profile to hold PRE-INSTALL pre.sh" "$(cat "$dir/prereqs.prof")"
  grep -E 'HARDWARE PREREQUISITE|PRE-INSTALL' "$dir/prereqs.prof" | sed 's/^/   /'
  echo "   the hardware prerequisites and install scripts dialogs: $gui_dir/hardware-prereqs.png," \
    "$gui_dir/install-scripts.png"
}

# The change-management options and the install tokens of a change file,
# each dialog opened over a profile by the tests' profile scene: Removable
# off and two tokens of one name for two systems; OK writes the profile
# back with what the dialog took.
gui_cf_options_tour() {
  step gui-cf-options "the change-management options and the install tokens of a change file, written to its profile"
  local dir=$inst/options-demo
  mkdir -p "$dir"
  printf 'CHANGE FILE TYPE: GEN\nGLOBAL NAME: DEMO.OPTIONS.REF.1\n' >"$dir/prereqs.prof"
  gui_profile_scene "$dir" dialog=options
  gui_await "window 207"
  gui_drive "click 207 4048"
  gui_grab 207 "$gui_dir/cm-options.png"
  gui_profile_written "$dir" 207
  grep -q 'REMOVABLE: *NO' "$dir/prereqs.prof" || fail "the profile to hold REMOVABLE NO" "$(cat "$dir/prereqs.prof")"
  gui_profile_scene "$dir" dialog=tokens
  gui_await "window 1010"
  gui_drive "text 1010 4251 DRIVE" "select 1010 5153 2" "text 1010 4252 C:" "click 1010 4104"
  gui_await "text DOS"
  gui_drive "text 1010 4251 DRIVE" "select 1010 5153 15" "text 1010 4252 D:" "click 1010 4104"
  gui_await "text WINDOWS"
  gui_grab 1010 "$gui_dir/install-tokens.png"
  gui_profile_written "$dir" 1010
  for token in 'DRIVE(DOS) = C:' 'DRIVE(WINDOWS) = D:'; do
    grep -qF "$token" "$dir/prereqs.prof" || fail "the profile to hold $token" "$(cat "$dir/prereqs.prof")"
  done
  grep -E 'REMOVABLE|DEFAULT TOKEN' "$dir/prereqs.prof" | sed 's/^/   /'
  echo "   the change-management options and install tokens dialogs: $gui_dir/cm-options.png," \
    "$gui_dir/install-tokens.png"
}

# The programs of a CID change file, opened over a Windows CID profile by
# the tests' profile scene: the install program's parameters typed in its
# options dialog; OK writes the profile back with them.
gui_cid_programs_tour() {
  step gui-cid-programs "the programs of a CID change file: the install program's parameters, written to its profile"
  local dir=$inst/cid-demo
  mkdir -p "$dir"
  printf 'CHANGE FILE TYPE: WINCID\nGLOBAL NAME: DEMO.CID.REF.1\nINSTALL PROGRAM:\n    PROGRAM NAME: setup.sh\n' \
    >"$dir/prereqs.prof"
  gui_profile_scene "$dir" dialog=programs
  gui_await "window 1101"
  gui_click 1101 4513
  gui_await "window 1102"
  gui_drive "text 1102 4535 -q --to /opt/demo"
  gui_grab 1102 "$gui_dir/cid-program-options.png"
  gui_click 1102 4001
  gui_drive "text 1101 4529 unsetup.sh"
  gui_grab 1101 "$gui_dir/cid-programs.png"
  gui_click 1101 4001
  await "the profile written back" 30 grep -q 'profile result=4001 written=0$' "$dir/journal" ||
    fail "OK to write the profile back" "$(tail -2 "$dir/journal")"
  stop_program "$gui_pid"
  for line in 'PARAMETERS: *-q --to /opt/demo' 'UNINSTALL PROGRAM:' 'PROGRAM NAME: *unsetup.sh'; do
    grep -q "$line" "$dir/prereqs.prof" || fail "the profile to hold $line" "$(cat "$dir/prereqs.prof")"
  done
  grep -E 'PROGRAM|PARAMETERS' "$dir/prereqs.prof" | sed 's/^/   /'
  echo "   the CID programs and program options dialogs: $gui_dir/cid-programs.png," \
    "$gui_dir/cid-program-options.png"
}

# The products of a change file with a fileset and a typed description,
# and its remote directories, each dialog opened over a profile by the
# tests' profile scene; OK writes the profile back with what it took.
gui_products_tour() {
  step gui-products "the products, filesets and description of a change file, and its remote directories"
  local dir=$inst/products-demo
  mkdir -p "$dir"
  printf 'CHANGE FILE TYPE: GEN\nGLOBAL NAME: DEMO.PRODUCTS.REF.1\n' >"$dir/prereqs.prof"
  gui_profile_scene "$dir" dialog=products
  gui_await "window 1341"
  gui_drive "text 1341 5467 EDITOR" "text 1341 5469 1.0" "text 1341 5475 The editor" "click 1341 5481"
  gui_await "window 1342"
  gui_drive "text 1342 5483 core" "text 1342 5484 1.0" "click 1342 4104"
  gui_await "text core"
  gui_grab 1342 "$gui_dir/product-filesets.png"
  gui_click 1342 4001
  gui_click 1341 5479
  gui_await "window 1343"
  gui_drive 'text 1343 5464 An "editor" for the demo'
  gui_grab 1343 "$gui_dir/product-description.png"
  gui_click 1343 4001
  gui_click 1341 4104
  gui_await "text EDITOR"
  gui_grab 1341 "$gui_dir/product-list.png"
  gui_profile_written "$dir" 1341
  grep -q 'TAG: *EDITOR' "$dir/prereqs.prof" || fail "the profile to hold the product" "$(cat "$dir/prereqs.prof")"
  grep -q 'TAG: *core' "$dir/prereqs.prof" || fail "the profile to hold its fileset" "$(cat "$dir/prereqs.prof")"
  grep -qF 'An \"editor\" for the demo' "$dir/prereqs.prof" ||
    fail "the profile to hold the description" "$(cat "$dir/prereqs.prof")"
  gui_profile_scene "$dir" dialog=mount
  gui_await "window 1350"
  gui_drive "text 1350 5497 /export/demo" "text 1350 5541 /mnt/demo" "text 1350 5352 FILESRV" "click 1350 4104"
  gui_await "text /export/demo"
  gui_grab 1350 "$gui_dir/remote-directories.png"
  gui_profile_written "$dir" 1350
  grep -q 'EXPORTED DIRECTORY: */export/demo' "$dir/prereqs.prof" ||
    fail "the profile to hold the remote directory" "$(cat "$dir/prereqs.prof")"
  echo "   the products and remote directories: $gui_dir/product-list.png, $gui_dir/product-filesets.png," \
    "$gui_dir/product-description.png, $gui_dir/remote-directories.png"
}

# The tests' profile scene over `$1`/prereqs.prof with the words after it,
# its journal emptied first.
gui_profile_scene() {
  local dir=$1
  shift
  rm -f "$dir/journal"
  env kvxcfg="$inst" "${gui_vars[@]}" "$build/bin/kvxuitest" "$dir/journal" profile "$@" \
    "profile=$dir/prereqs.prof" mode=1 user=root >>"$gui_dir/kvxuitest.err" 2>&1 &
  gui_pid=$!
  demo_pids+=("$gui_pid")
}

# OK of the scene's dialog `$2`, and the profile written back.
gui_profile_written() {
  gui_click "$2" 4001
  await "the profile written back" 30 grep -q 'profile result=4001 written=0 ' "$1/journal" ||
    fail "OK to write the profile back" "$(tail -2 "$1/journal")"
  stop_program "$gui_pid"
}

# Whether the disk-space dialog's kilobytes read `$1`.
gui_shows_kilobytes() {
  gui_has "\"id\":4093,[^}]*\"text\":\"$1\""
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
  gui_has '"id":5104,[^}]*"text":"'"$srv"'"' || fail "the details to show the queue's target $srv" "$(gui_dump | first_bytes 600)"
  gui_has '"id":5107,[^}]*"text":"[0-9]' || fail "the details to show the submission date" "$(gui_dump | first_bytes 600)"
  gui_grab 903 "$gui_dir/queue-details.png"
  gui_click 903 4001
  gui_click 901 4001
  stop_program "$gui_pid"
  queue_scene RQU
  gui_await "window 1000 Remote Queues"
  # A server without remote queues says so as the window opens.
  if gui_has '"text":"No queues match the specified filters"'; then gui_drive "press 1 ok"; fi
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
  gui_has '"id":4380,[^}]*"enabled":true' || fail "Install... enabled with a target chosen" "$(gui_dump | first_bytes 600)"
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
  gui_has '"id":4248,[^}]*"text":"[^"]*'"$year" ||
    fail "the schedule options to show a start in $year" "$(gui_dump | grep -o '"id":4248,[^}]*')"
  gui_grab 1381 "$gui_dir/install-schedule.png"
  gui_click 1381 4001
  gui_click 1023 4133
  gui_await "window 1016"
  # One change file has no corequisites: their box is greyed.
  gui_has '"id":4053,[^}]*"enabled":false' || fail "the corequisite box greyed" "$(gui_dump | grep -o '"id":4053,[^}]*')"
  gui_grab 1016 "$gui_dir/install-options.png"
  gui_click 1016 4001
  gui_click 1023 4380
  gui_await "window 1065 Correlators"
  gui_await "text Request scheduled successfully"
  row=$(gui_dump | grep -o '"cells":\[[^]]*\]' | grep -o "\"$srv $admin [0-9][0-9]* 0\"" | sed -n 1p)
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

# The requests window's Open... on the demo's install of $cf (one domain:
# its targets at once), then the details of its first target: completed,
# sense code 0000:0000; LSRQ -W lists the same target, state and sense.
gui_request_drill_tour() {
  step gui-request-drill "the requests window's Open... on the install of $cf: its targets and one target's details"
  local target state
  gui_logon REQ
  gui_await "window 1000 Requests"
  gui_await "text $cf"
  gui_drive "click 1000 4000 $(gui_row_of "$cf")" "menu 1000 6886"
  gui_await "window 1370"
  gui_await "control 1370 5579"
  read -r target state < <(gui_dump | python3 -c 'import json, sys
for w in json.loads(sys.stdin.read().split(": ", 1)[1])["windows"]:
    for c in w["controls"] if w["id"] == 1370 and w["visible"] else []:
        for r in c.get("rows", [])[:1] if c["id"] == 5579 else []:
            print(r["cells"][1], r["cells"][3].replace(" ", "_"))')
  [ -n "$target" ] || fail "the targets dialog to list the install's target" "$(gui_dump | first_bytes 600)"
  echo "   target $target: $state"
  gui_grab 1370 "$gui_dir/request-targets.png"
  gui_drive "click 1370 5579 0"
  gui_click 1370 4003
  gui_await "window 1372"
  gui_await "text $target"
  gui_has '"id":4248,[^}]*"text":"Not Available"' &&
    fail "the details to show when the install completed" "$(gui_dump | grep -o '"id":4248,[^}]*')"
  # A successful install records no message: the sense code says the outcome.
  gui_has '"id":4315,[^}]*"text":"0000:0000"' ||
    fail "the details to show the sense code 0000:0000 of the install" "$(gui_dump | grep -o '"id":4315,[^}]*')"
  gui_grab 1372 "$gui_dir/request-target-details.png"
  gui_click 1372 4001
  gui_click 1370 4001
  gui_quit
  q_ok LSRQ -W "$target"
  expect "Status .*: $(printf '%s' "$state" | tr '_a-z' ' A-Z')" "LSRQ -W $target to show the state the dialog showed"
  expect "SNA sense .*: 0000:0000" "LSRQ -W $target to show the sense code the details showed"
  show '^ *(Request identifier|Status|SNA sense) '
  echo "   the install's targets and a target's details: $gui_dir/request-targets.png," \
    "$gui_dir/request-target-details.png"
}

# A plan of two inventories of the server, run with EXECPLN for tomorrow
# (the server's plan feature switched on first): the requests window's
# Open... on the plan lists its entries, and Delete of one entry opens the
# delete dialog on that entry alone, cancelled; LSRQ still lists the entry
# waiting, and DELRQ takes the plan away.
gui_request_plan_tour() {
  step gui-request-plan "a plan run with EXECPLN: the requests window's Open... on its entries, and the delete dialog of one"
  local n plan=DEMO.PLAN.TWO prof=$inst/demo-plan.pln
  if ! grep -q '^PLAN FEATURE:' "$inst/qlon.cfg"; then
    stop_server_programs
    printf 'PLAN FEATURE: Y\n' >>"$inst/qlon.cfg"
    start_server_programs
  fi
  printf '%s\n' "GLOBAL NAME: $plan" "DESCRIPTION: Two inventories" "ENTRY:" "ID: E1" "FUNCTION: INV" "ENTRY:" \
    "ID: E2" "FUNCTION: INV" "CONDITION: ET(E1) <= WARNING" >"$prof"
  q_ok ADDPLN "$prof"
  q_ok EXECPLN "$plan" -W "$srv" -D "$(date -d tomorrow +%m/%d/%y)" -T 09:30
  n=$(request_number)
  [ -n "$n" ] || fail "EXECPLN to print the plan's request number" "$out"
  gui_logon REQ
  gui_await "window 1000 Requests"
  gui_await "text $plan"
  gui_drive "click 1000 4000 $(gui_row_of "$plan")" "menu 1000 6886"
  gui_await "window 1368 Open Plan"
  gui_await "control 1368 5579"
  gui_list_row 1368 5579 E1 >/dev/null
  gui_dump | grep -o '"cells":\[[^]]*\]' | grep '"E[12]","Inventory","Waiting"' | sed 's/^/   /'
  [ "$(gui_dump | grep -o '"cells":\[[^]]*\]' | grep -c '"E[12]","Inventory","Waiting"')" = 2 ] ||
    fail "the open-plan dialog to list E1 and E2, inventories, waiting" "$(gui_dump | grep -o '"cells":\[[^]]*\]')"
  gui_grab 1368 "$gui_dir/plan-entries.png"
  gui_drive "click 1368 5579 $(gui_list_row 1368 5579 E2)"
  gui_click 1368 4047
  gui_await "window 1042"
  gui_has '"lines":\["E2"\]' || fail "the delete dialog to list entry E2 alone" "$(gui_dump | grep -o '"lines":[^]]*\]')"
  gui_grab 1042 "$gui_dir/plan-entry-delete.png"
  gui_click 1042 2
  gui_click 1368 4001
  gui_quit
  q_ok LSRQ "$n" -A
  expect "^E2 +WAITING" "LSRQ $n to list entry E2 still waiting after Cancel"
  show '^E[12] '
  q_ok DELRQ "$n"
  echo "   the plan's entries and the delete dialog of one: $gui_dir/plan-entries.png, $gui_dir/plan-entry-delete.png"
}

# The demo's nightly plan stored with ADDPLN: its details in the plan
# editor from the catalog window, and the execute-plan dialog over it,
# closed without a request.
gui_plan_editor_tour() {
  step gui-plan-editor "the demo's nightly plan in the plan editor, and the execute-plan dialog over it"
  local plan=DEMO.NIGHTLY.PLAN.1
  q_ok ADDPLN "$top/scripts/demo-files/nightly.pln"
  gui_logon
  gui_await "text $plan"
  gui_drive "click 1000 4000 $(gui_row_of "$plan")" "menu 1000 6171"
  gui_await "window 1303 Plan Details"
  gui_await "control 1303 5579"
  gui_list_row 1303 5579 INST1 >/dev/null
  gui_dump | grep -o '"cells":\[[^]]*\]' | grep '"INV1"\|"INST1"' | sed 's/^/   /'
  gui_has '"cells":\["INST1","INSTALL *","'"$cf"'","ET(INV1) <= WARNING"\]' ||
    fail "the plan editor to list INST1, an install of $cf after INV1" "$(gui_dump | grep -o '"cells":\[[^]]*\]')"
  gui_grab 1303 "$gui_dir/plan-editor.png"
  gui_click 1303 4001
  gui_drive "click 1000 4000 $(gui_row_of "$plan")" "menu 1000 6892"
  gui_await "window 1374 Execute Plan"
  gui_has '"id":4249,[^}]*"lines":\["'"$plan"'"\]' || fail "the execute-plan dialog to list $plan" "$(gui_dump | first_bytes 600)"
  gui_has '"id":4380,[^}]*"text":"&Execute"' || fail "the dialog's Execute button" "$(gui_dump | first_bytes 600)"
  gui_has '"id":5514,[^}]*"text":"Uncatalog after complete"' ||
    fail "the dialog's Uncatalog after complete box" "$(gui_dump | first_bytes 600)"
  gui_grab 1374 "$gui_dir/execute-plan.png"
  gui_click 1374 4382
  gui_quit
  echo "   the plan editor and the execute-plan dialog: $gui_dir/plan-editor.png, $gui_dir/execute-plan.png"
}

# The demo's nightly plan: its install entry in the plan-entry dialog
# (View), and a new plan's remove entry with its options.
gui_plan_entry_tour() {
  step gui-plan-entry "the nightly plan's install entry in the plan-entry dialog, and a remove entry's options"
  local plan=DEMO.NIGHTLY.PLAN.1
  gui_logon
  gui_await "text $plan"
  gui_drive "click 1000 4000 $(gui_row_of "$plan")" "menu 1000 6171"
  gui_await "window 1303 Plan Details"
  gui_drive "click 1303 5579 $(gui_list_row 1303 5579 INST1)"
  gui_click 1303 5581
  gui_await "window 1304 View Plan Entry"
  for shown in '"id":5589,[^}]*"text":"INST1"' '"id":5592,[^}]*"text":"INSTALL"' '"id":5568,[^}]*"text":"'"$cf"'"'; do
    gui_has "$shown" || fail "the entry dialog to show INST1, an install of $cf" "$(gui_dump | first_bytes 800)"
  done
  # kvxuidrive answers "dump: <the dump>".
  gui_dump | python3 -c 'import json, sys
view = [w for w in json.loads(sys.stdin.read().split(": ", 1)[1])["windows"] if w["id"] == 1304][0]
sys.exit(1 if any(c["id"] == 2 for c in view["controls"]) else 0)' || fail "View without Cancel" "$(gui_dump | first_bytes 800)"
  gui_grab 1304 "$gui_dir/plan-entry.png"
  gui_click 1304 4001
  gui_click 1303 4001
  gui_drive "menu 1000 6841"
  gui_await "window 1301 Define Plan"
  gui_click 1301 4104
  gui_await "window 1302 Add Plan Entry"
  gui_drive "select 1302 5592 6"
  gui_click 1302 4133
  gui_await "window 1311 Remove Options"
  gui_has '"id":6105,[^}]*"enabled":false' || fail "the hold box greyed while not disconnected" "$(gui_dump | first_bytes 800)"
  gui_click 1311 6104
  gui_has '"id":6105,[^}]*"enabled":true' || fail "the hold box offered once disconnected" "$(gui_dump | first_bytes 800)"
  gui_grab 1311 "$gui_dir/plan-remove-options.png"
  gui_click 1311 2
  gui_click 1302 2
  gui_click 1301 2
  gui_quit
  echo "   the plan-entry dialog and the remove options: $gui_dir/plan-entry.png, $gui_dir/plan-remove-options.png"
}

# A new plan's send-file entry with its options (character data, the
# code page shown), and the condition editor over the entry before it.
gui_plan_transfer_tour() {
  step gui-plan-transfer "a send-file entry's options and the condition editor"
  local plan=DEMO.NIGHTLY.PLAN.1
  gui_logon
  gui_await "text $plan"
  gui_drive "click 1000 4000 $(gui_row_of "$plan")" "menu 1000 6841"
  gui_await "window 1301 Define Plan"
  gui_click 1301 4104
  gui_await "window 1302 Add Plan Entry"
  gui_drive "select 1302 5592 13" "text 1302 5568 /tmp/demo-notes.txt"
  gui_click 1302 4133
  gui_await "window 1314 Send File Options"
  gui_click 1314 4226
  gui_has '"id":4227,[^}]*"enabled":true' || fail "the code page offered for character data" "$(gui_dump | first_bytes 800)"
  gui_has '"id":4226,[^}]*"checked":true' || fail "character data chosen" "$(gui_dump | first_bytes 800)"
  gui_grab 1314 "$gui_dir/plan-send-file.png"
  gui_click 1314 2
  gui_click 1302 4001
  gui_click 1301 4104
  gui_await "window 1302 Add Plan Entry"
  gui_click 1302 5582
  gui_await "window 1305 Edit Condition"
  gui_has '"id":5553,[^}]*"text":"ET (\$00000)< SEVERE' ||
    fail "the condition editor to compose ET (\$00000)< SEVERE" "$(gui_dump | first_bytes 800)"
  gui_grab 1305 "$gui_dir/plan-condition.png"
  gui_click 1305 2
  gui_click 1302 2
  gui_click 1301 2
  gui_quit
  echo "   the send-file options and the condition editor: $gui_dir/plan-send-file.png, $gui_dir/plan-condition.png"
}

# The status history's Remove... for the change file on the agent
# machine's target, and the execute options of a procedure catalogued for
# the step; each dialog closed without sending a request.
gui_remove_execute_tour() {
  step gui-remove-execute "the history's Remove... of $cf and the execute options of a procedure: the dialogs"
  local run=DEMO.RUN.REF.1
  printf '#!/bin/sh\nexit 0\n' >"$inst/data/repos/demo-run.sh"
  q_ok CAT "$run" "$inst/data/repos/demo-run.sh" -O PROC
  gui_logon
  gui_await "text $cf"
  gui_drive "click 1000 4000 $(gui_row_of "$cf")" "menu 1000 6172"
  gui_await "window 107"
  gui_await "text $agt_name"
  gui_drive "click 107 4061 $(gui_list_row 107 4061 "$agt_name")"
  gui_click 107 5115
  gui_await "window 1029 Remove Change Files"
  gui_has '"id":4249,[^}]*"lines":\["'"$cf"'"\]' || fail "the remove dialog to list $cf" "$(gui_dump | first_bytes 600)"
  gui_has '"id":4380,[^}]*"text":"&Remove"' || fail "the dialog's Remove button" "$(gui_dump | first_bytes 600)"
  gui_grab 1029 "$gui_dir/history-remove.png"
  gui_click 1029 4382
  gui_click 107 4382
  gui_await "text $run"
  gui_drive "click 1000 4000 $(gui_row_of "$run")" "menu 1000 6213"
  gui_await "window 1041 Execute Programs"
  gui_click 1041 4133
  gui_await "window 1031 Parameters"
  gui_drive "text 1031 4065 -x 1" "click 1031 4057"
  gui_has '"cells":\["'"$run"'","-x 1"\]' ||
    fail "the options to show $run with -x 1" "$(gui_dump | grep -o '"cells":\[[^]]*\]' | sed -n 1,3p)"
  gui_grab 1031 "$gui_dir/execute-options.png"
  gui_click 1031 2
  gui_click 1041 4382
  gui_quit
  q_ok UNCAT "$run" -F
  echo "   the history's remove dialog and the execute options: $gui_dir/history-remove.png, $gui_dir/execute-options.png"
}

# The user administration (System, Authorization and User...): data
# access key 1 named FIN in the key table, the user list and its filter, a
# new user DEMOUSR of the profile OPS with the key FIN, typed into the
# list's id field and defined in the dialog; LSAK and LSUSR show what the
# dialogs saved.
gui_users_tour() {
  step gui-users "the user administration: the key table, the user list and its filter, a new user and its keys, LSUSR"
  gui_logon
  gui_await "window 1000 Catalog"
  gui_drive "menu 1000 6820"
  gui_await "window 1320 Define Data Access Key"
  gui_drive "click 1320 5508 0" "key 1320 5511 ctrl+a" "key 1320 5511 Backspace" "text 1320 5511 fin" \
    "key 1320 5512 ctrl+a" "key 1320 5512 Backspace" "text 1320 5512 Finance"
  gui_click 1320 4040
  gui_await "text FIN"
  gui_has '"cells":\["1","FIN","Finance"\]' ||
    fail "key 1 named FIN in the list" "$(gui_dump | grep -o '"cells":\[[^]]*\]' | sed -n 1,3p)"
  gui_grab 1320 "$gui_dir/access-keys.png"
  gui_click 1320 4001
  gui_drive "menu 1000 6822"
  gui_await "window 1321 User Management"
  gui_await "text $admin"
  gui_grab 1321 "$gui_dir/users.png"
  gui_click 1321 5537
  gui_await "window 1325 User Filters"
  has '"All"' "$(gui_dump | grep -o '"id":5539,[^}]*')" || fail "the filter's profile list to start with All" "$(gui_dump | grep -o '"id":5539,[^}]*')"
  gui_grab 1325 "$gui_dir/user-filter.png"
  gui_click 1325 4001
  gui_drive "text 1321 5501 DEMOUSR" "key 1321 5501 Return"
  gui_await "window 1322 New User"
  gui_drive "text 1322 5502 demo-pw1" "text 1322 5515 demo-pw1"
  ! grep -q demo-pw1 "$gui_dir/drive.out" || fail "the typed password to stay out of the driver's log" "$(grep -m1 demo-pw1 "$gui_dir/drive.out")"
  gui_drive "select 1322 5516 $(gui_item_of 1322 5516 OPS)"
  gui_click 1322 5524
  gui_await "window 1323 Data Access Key Selection"
  gui_drive "click 1323 5529 0"
  gui_click 1323 4104
  gui_grab 1323 "$gui_dir/user-keys.png"
  gui_click 1323 4001
  gui_await "text FIN"
  gui_grab 1322 "$gui_dir/user-new.png"
  gui_click 1322 4001
  gui_await "text DEMOUSR"
  gui_click 1321 4001
  gui_quit
  q_ok LSAK -KD -L
  expect "FIN" "LSAK to show data access key 1 named FIN"
  show 'FIN'
  q_ok LSUSR DEMOUSR -L
  expect "OPS" "LSUSR DEMOUSR to show its profile OPS"
  expect "FIN" "LSUSR DEMOUSR to show its data access key FIN"
  show 'OPS|FIN'
  echo "   the key table, the users, their filter, the new user and its keys: $gui_dir/access-keys.png," \
    "$gui_dir/users.png, $gui_dir/user-filter.png, $gui_dir/user-new.png, $gui_dir/user-keys.png"
}

# The index of item `$3` in combo `$2` of window `$1`.
gui_item_of() {
  local at
  at=$(gui_dump | python3 -c 'import json, sys
frame, control, name = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
for w in json.loads(sys.stdin.read().split(": ", 1)[1])["windows"]:
    for c in w["controls"] if w["id"] == frame and w["visible"] else []:
        items = c.get("items") or [] if c["id"] == control else []
        if name in items:
            print(items.index(name))
            sys.exit()' "$1" "$2" "$3")
  [ -n "$at" ] || fail "an item $3 in combo $2 of window $1" "$(gui_dump | first_bytes 600)"
  echo "$at"
}

# A recurring install: the catalog's Install... on DEMOAUT with Frequency...
# on Mondays and Fridays (LSRQ shows the weekly schedule), then the
# requests window's Submission Info... of it and its Details....
gui_frequency_tour() {
  step gui-frequency "the frequency dialog of an install on Mondays and Fridays, and its submission information"
  local row n
  gui_logon
  gui_await "text $cf"
  gui_drive "click 1000 4000 $(gui_row_of "$cf")" "menu 1000 6209"
  gui_await "window 1023"
  gui_await "text DEMOAUT"
  gui_drive "click 1023 4381 $(gui_list_row 1023 4381 DEMOAUT)"
  gui_click 1023 5370
  gui_await "window 1382"
  gui_drive "click 1382 5372" "click 1382 5375" "click 1382 5379"
  for box in 5375 5379; do
    gui_has '"id":'"$box"',[^}]*"checked":true' || fail "day box $box checked" "$(gui_dump | grep -o '"id":'"$box"',[^}]*')"
  done
  gui_grab 1382 "$gui_dir/frequency.png"
  gui_click 1382 4001
  gui_click 1023 4380
  gui_await "window 1065 Correlators"
  gui_await "text Request scheduled successfully"
  row=$(gui_dump | grep -o '"cells":\[[^]]*\]' | grep -o "\"$srv $admin [0-9][0-9]* [0-9]*\"" | sed -n 1p | tr -d '"')
  [ -n "$row" ] || fail "the results list to show the install's request id" "$(gui_dump | grep -o '"cells":\[[^]]*\]' | tail -3)"
  gui_click 1065 4001
  gui_click 1023 4382
  gui_quit
  n=$(printf '%s\n' "$row" | cut -d' ' -f3)
  q_ok LSRQ "$n" -A -L
  expect "Weekly schedule .*: MONDAY, FRIDAY" "LSRQ $n to show the install on Mondays and Fridays"
  show '^ *(Request type|Weekly schedule) '
  gui_logon REQ
  gui_await "window 1000 Requests"
  gui_await "text $srv $admin $n "
  gui_drive "click 1000 4000 $(gui_dump | grep -o '"cells":\[[^]]*\]' | grep -n "\"$srv $admin $n " | sed -n 1p | cut -d: -f1 | awk '{print $1 - 1}')"
  gui_drive "menu 1000 6891"
  gui_await "window 1330"
  gui_await "text Days of week"
  gui_grab 1330 "$gui_dir/submission-info.png"
  gui_click 1330 6025
  gui_await "window 1363"
  for box in 5430 5434; do
    gui_has '"id":'"$box"',[^}]*"enabled":false,[^}]*"checked":true' ||
      fail "day $box shown marked and greyed" "$(gui_dump | grep -o '"id":'"$box"',[^}]*')"
  done
  gui_grab 1363 "$gui_dir/recurrence-days.png"
  gui_click 1363 4001
  gui_click 1330 4001
  gui_quit
  echo "   the frequency dialog, the submission information and its days: $gui_dir/frequency.png," \
    "$gui_dir/submission-info.png, $gui_dir/recurrence-days.png"
}

# Selected > Send... of $cf to DEMOAUT: the dialog, its compression
# options naming the file's compression state, the results; then
# Catalog > Retrieve..., the dialog the network-management call 6167 shows
# alone, its Retrieve greyed until a name is typed.
gui_send_tour() {
  step gui-send "the catalog window's Send... to DEMOAUT with its compression options, and Catalog > Retrieve..."
  local row n
  gui_logon
  gui_await "text $cf"
  gui_drive "click 1000 4000 $(gui_row_of "$cf")" "menu 1000 6216"
  gui_await "window 215 Send Files"
  gui_await "text DEMOAUT"
  gui_drive "click 215 4381 $(gui_list_row 215 4381 DEMOAUT)"
  gui_has '"id":4380,[^}]*"text":"Send"[^}]*"enabled":true' ||
    fail "Send enabled with a target chosen" "$(gui_dump | grep -o '"id":4380,[^}]*')"
  gui_grab 215 "$gui_dir/send.png"
  gui_click 215 4133
  gui_await "window 1059 Send Compression"
  gui_has '"id":4389,[^}]*"text":"Decompressed"' ||
    fail "the options to name the file's compression state" "$(gui_dump | grep -o '"id":4389,[^}]*')"
  gui_grab 1059 "$gui_dir/send-compression.png"
  gui_click 1059 2
  gui_click 215 4380
  gui_await "window 1065 Correlators"
  gui_await "text Request scheduled successfully"
  row=$(gui_dump | grep -o '"cells":\[[^]]*\]' | grep -o "\"$srv $admin [0-9][0-9]* 0\"" | sed -n 1p)
  [ -n "$row" ] || fail "the results list to show the send's request id" "$(gui_dump | grep -o '"cells":\[[^]]*\]' | tail -3)"
  echo "   $row"
  gui_grab 1065 "$gui_dir/send-results.png"
  gui_click 1065 4001
  gui_click 215 4382
  gui_drive "menu 1000 6167"
  gui_await "window 1043 Retrieve File"
  gui_has '"id":4380,[^}]*"enabled":false' ||
    fail "Retrieve greyed until a name is typed" "$(gui_dump | grep -o '"id":4380,[^}]*')"
  gui_drive "text 1043 4074 $cf"
  gui_has '"id":4380,[^}]*"enabled":true' ||
    fail "Retrieve enabled once a name is typed" "$(gui_dump | grep -o '"id":4380,[^}]*')"
  gui_grab 1043 "$gui_dir/retrieve-file.png"
  gui_click 1043 4382
  gui_quit
  n=$(printf '%s\n' "$row" | cut -d' ' -f3)
  q_ok LSRQ "$n" -A -L
  expect "Request type .*: SEND" "LSRQ $n to show a send"
  show '^ *(Request type|Status) '
  echo "   the send dialog, its compression options and results, the retrieve of a typed name:" \
    "$gui_dir/send.png, $gui_dir/send-compression.png, $gui_dir/send-results.png, $gui_dir/retrieve-file.png"
}

# The catalog window's file requests: Distribution > Send file... with a
# file typed, its More... (the file-name list) and Option... (the file
# options, Binary on a fresh record); Retrieve file... with Retrieve greyed
# until a name is typed; and Selected > Delete... of $cf, the
# change-management delete dialog. Each closed without sending a request.
gui_file_requests_tour() {
  step gui-file-requests "the catalog window's file requests: Send file..., its file names and options, Retrieve file..., Delete..."
  gui_logon
  gui_await "text $cf"
  gui_drive "menu 1000 6895"
  gui_await "window 1385 Send File"
  gui_has '"id":4380,[^}]*"text":"Send"[^}]*"enabled":false' ||
    fail "Send greyed until a file is named" "$(gui_dump | grep -o '"id":4380,[^}]*')"
  gui_drive "text 1385 4074 /etc/hosts" "text 1385 5397 /tmp/hosts.copy"
  gui_grab 1385 "$gui_dir/send-file.png"
  gui_click 1385 5399
  gui_await "window 1376 More Local File Names"
  gui_has '"id":5510,[^}]*"text":"Access Number"' ||
    fail "the file-name list to open with no row chosen" "$(gui_dump | grep -o '"id":5510,[^}]*')"
  gui_grab 1376 "$gui_dir/file-names.png"
  gui_click 1376 2
  gui_click 1385 5300
  gui_await "window 1387 File Options"
  gui_has '"id":4225,[^}]*"checked":true' ||
    fail "a fresh record to open on Binary data" "$(gui_dump | grep -o '"id":4225,[^}]*')"
  gui_grab 1387 "$gui_dir/file-options.png"
  gui_click 1387 2
  gui_click 1385 4382
  gui_drive "menu 1000 6896"
  gui_await "window 1386 Retrieve File"
  gui_has '"id":4380,[^}]*"text":"Retrieve"[^}]*"enabled":false' ||
    fail "Retrieve greyed until a file is named" "$(gui_dump | grep -o '"id":4380,[^}]*')"
  gui_grab 1386 "$gui_dir/retrieve-single-file.png"
  gui_click 1386 4382
  gui_drive "click 1000 4000 $(gui_row_of "$cf")" "menu 1000 6221"
  gui_await "window 1204 Delete Files"
  gui_await "text $cf"
  gui_grab 1204 "$gui_dir/cm-delete.png"
  gui_click 1204 4382
  gui_quit
  echo "   the file requests: $gui_dir/send-file.png, $gui_dir/file-names.png, $gui_dir/file-options.png," \
    "$gui_dir/retrieve-single-file.png, $gui_dir/cm-delete.png"
}

# The catalog window's Profile > As is... over the demo's profile: the
# refresh dialog filled from it, given a version and a file name of its own
# so that it names a new change file, then OK with Build, Catalog and
# Import checked builds it at the server and catalogues it; the catalog
# lists it and LS shows its entry.
# Catalog > Data file...: a file of the repository catalogued as it is,
# under the name typed and no file name (the repository's path and the
# name); LS lists the entry with that path.
gui_datafile_tour() {
  step gui-datafile "the data-file dialog of the catalog: DEMO.DATA.1 catalogued under its repository name"
  printf 'demo data\n' >"$inst/data/repos/DEMO.DATA.1"
  gui_logon
  gui_await "text $cf"
  gui_drive "menu 1000 6153"
  gui_await "window 202"
  gui_drive "text 202 4222 demo.data.1" "text 202 4075 The demo's data"
  gui_has '"id":4222,[^}]*"text":"DEMO.DATA.1"' ||
    fail "the name upper-cased as DEMO.DATA.1" "$(gui_dump | grep -o '"id":4222,[^}]*')"
  gui_grab 202 "$gui_dir/data-file.png"
  gui_click 202 4001
  gui_await "text DEMO.DATA.1"
  gui_quit
  q_ok LS DEMO.DATA.1 -L
  expect 'REPOSITORY.*DEMO\.DATA\.1' "LS to list DEMO.DATA.1 under the repository's path"
  show 'Local name|Object type'
  echo "   the data-file dialog: $gui_dir/data-file.png"
}

gui_cf_dialog_tour() {
  step gui-cf-dialog "the refresh dialog over editor.prof (Profile > As is...) and the catalog after its OK"
  local new=DEMO.EDITOR.REF.1.2
  gui_logon
  gui_await "text $cf"
  gui_drive "menu 1000 6158"
  gui_await "window 1100 Select Profile"
  gui_drive "text 1100 1152 $inst/editor.prof" "click 1100 1"
  gui_await "window 1004"
  gui_has '"id":4232,[^}]*"text":"DEMO.EDITOR"' ||
    fail "the component name DEMO.EDITOR from the profile" "$(gui_dump | grep -o '"id":4232,[^}]*')"
  gui_drive "text 1004 4042 2" "key 1004 4083 Home" "key 1004 4083 shift+End" "key 1004 4083 Delete" \
    "text 1004 4083 \$(REPOSITORY)/editor-2.cf"
  gui_has '"id":4001,[^}]*"enabled":true' || fail "OK enabled over the filled name" "$(gui_dump | grep -o '"id":4001,[^}]*')"
  gui_grab 1004 "$gui_dir/cf-refresh.png"
  gui_click 1004 4001
  gui_await "text $new"
  gui_grab 1000 "$gui_dir/cf-catalog.png"
  gui_quit
  q_ok LS "$new"
  expect "$new" "LS to list $new"
  show "$new"
  [ -f "$inst/data/repos/editor-2.cf" ] || fail "the built file data/repos/editor-2.cf" "$(ls "$inst/data/repos")"
  echo "   the refresh dialog and the catalog after OK: $gui_dir/cf-refresh.png, $gui_dir/cf-catalog.png"

  step gui-sw-prereqs "the catalog window's Software Prerequisites of a change file that needs $cf, for display"
  local needs=DEMO.NEEDS.REF.1
  printf 'CHANGE FILE TYPE: GEN\nGLOBAL NAME: %s\nDESCRIPTION: Needs the editor\nLOCAL NAME: $(REPOSITORY)/needs.cf\nSOFTWARE PREREQUISITE: %s\nOBJECT:\n  SOURCE NAME: %s\n  TARGET NAME: /opt/needs/editor.prof\n  TYPE: FILE\n  ACTION: COPY\n' \
    "$needs" "$cf" "$inst/editor.prof" >"$inst/needs.prof"
  q_ok BLD "$inst/needs.prof"
  gui_logon
  gui_await "text $needs"
  gui_drive "click 1000 4000 $(gui_row_of "$needs")" "menu 1000 6860"
  gui_await "window 211"
  gui_has "\"id\":4103,[^}]*\"lines\":\\[\"$cf\"\\]" ||
    fail "the prerequisites list to hold $cf alone" "$(gui_dump | grep -o '"id":4103,[^}]*')"
  gui_grab 211 "$gui_dir/sw-prereqs.png"
  gui_click 211 4001
  gui_quit
  echo "   the software prerequisites of $needs: $gui_dir/sw-prereqs.png"
}

# The software-preparation library's windows through its test program
# kvxswptest: the progress window at 60 % as a worker thread reports it,
# and the deletion window over three items (a dump and a PNG of each).
gui_swprep_tour() {
  step gui-swprep "software preparation: the progress window at 60 % and the deletion window over three items"
  local gates=$inst/swprep-demo
  rm -rf "$gates"
  mkdir -p "$gates"
  gui_swp_scene worker "$gates" "60:Cataloguing DEMO.PKG"
  gui_await "window 3000"
  touch "$gates/1"
  gui_await "text Cataloguing DEMO.PKG"
  gui_dump | sed "s/^dump: //" >"$gui_dir/swprep-progress.json"
  grep -q '"armTick":60' "$gui_dir/swprep-progress.json" ||
    fail "the indicator to stand at 60" "$(grep -o '"kind":"progress"[^}]*' "$gui_dir/swprep-progress.json")"
  gui_grab 3000 "$gui_dir/swprep-progress.png"
  touch "$gates/end"
  await "the progress window's run to end" 30 gone "$gui_pid" || fail "the worker to end the run" "$(tail -3 "$gui_dir/kvxswptest.out")"
  ended_in_order "$gui_pid"
  gui_swp_scene delete "Profiles of DEMO.PKG" PROF.A PROF.B PROF.C
  gui_await "window 20010"
  gui_dump | sed "s/^dump: //" >"$gui_dir/swprep-delete.json"
  grep -q '"lines":\["PROF.A","PROF.B","PROF.C"\],[^}]*"selection":\[0,1,2\]' "$gui_dir/swprep-delete.json" ||
    fail "three items listed and selected" "$(grep -o '"kind":"listbox"[^}]*' "$gui_dir/swprep-delete.json")"
  gui_grab 20010 "$gui_dir/swprep-delete.png"
  gui_click 20010 2
  await "the deletion window to close" 30 gone "$gui_pid" || fail "Cancel to end the run" "$(tail -3 "$gui_dir/kvxswptest.out")"
  grep -q '^result 2$' "$gui_dir/kvxswptest.out" || fail "Cancel to end with 2, nothing deleted" "$(tail -3 "$gui_dir/kvxswptest.out")"
  grep -q '^delete ' "$gui_dir/kvxswptest.out" && fail "Cancel to delete nothing" "$(grep '^delete ' "$gui_dir/kvxswptest.out")"
  ended_in_order "$gui_pid"
  echo "   the progress and deletion windows: $gui_dir/swprep-progress.png, $gui_dir/swprep-delete.png"
}

# The snapshot road's windows through kvxswptest, in a product directory
# of their own: the profile selection window over a default list file and
# profile, and the snapshot window with the change file's name of today
# (a dump and a PNG of each; both cancelled, so no tool runs).
gui_swp_snapshot_tour() {
  step gui-swp-snapshot "software preparation: the snapshot profile selection window and the snapshot window"
  local snap=$inst/snapshot-demo
  rm -rf "$snap"
  mkdir -p "$snap"
  printf '[filestoexclude]\n*.tmp\n[filestomonitor]\nC:\\CONFIG.SYS\nC:\\WIN.INI\n' >"$snap/SHTBXIN.DFL"
  printf '[filestoexclude]\n*.tmp\n*.log\n[filestomonitor]\nC:\\CONFIG.SYS\n' >"$snap/defshtbx.sbp"
  (cd "$snap" && exec env kvxcfg="$inst" "${gui_vars[@]}" "$build/bin/kvxswptest" snapprofile info) \
    >>"$gui_dir/kvxswptest.out" 2>&1 &
  gui_pid=$!
  demo_pids+=("$gui_pid")
  gui_await "window 20200"
  gui_dump | sed "s/^dump: //" >"$gui_dir/swp-snapshot-profile.json"
  grep -qF '"lines":["C:\\CONFIG.SYS","C:\\WIN.INI"]' "$gui_dir/swp-snapshot-profile.json" ||
    fail "the default monitor files listed" "$(grep -o '"id":20234,[^}]*' "$gui_dir/swp-snapshot-profile.json")"
  grep -qF '"lines":["*.log"]' "$gui_dir/swp-snapshot-profile.json" ||
    fail "the profile's own exclusion listed alone" "$(grep -o '"id":20256,[^}]*' "$gui_dir/swp-snapshot-profile.json")"
  gui_grab 20200 "$gui_dir/swp-snapshot-profile.png"
  gui_click 20200 2
  await "the profile window to close" 30 gone "$gui_pid" || fail "Cancel to end the run" "$(tail -3 "$gui_dir/kvxswptest.out")"
  grep -q '^profile defshtbx.sbp$' "$gui_dir/kvxswptest.out" || fail "the default profile kept" "$(tail -3 "$gui_dir/kvxswptest.out")"
  ended_in_order "$gui_pid"
  printf '#C\n[filestoexclude]\n[filestomonitor]\n' >"$snap/shtbx.tmp"
  # The day before the window names its change file and after: a run
  # across midnight takes either.
  local day_before
  day_before=$(TZ=UTC date +%m%d%y)
  (cd "$snap" && exec env kvxcfg="$inst" "${gui_vars[@]}" "$build/bin/kvxswptest" snapshot info) \
    >>"$gui_dir/kvxswptest.out" 2>&1 &
  gui_pid=$!
  demo_pids+=("$gui_pid")
  gui_await "window 20400"
  gui_drive "text 20400 20428 Demo snapshot" || fail "the profile name to be typed" "$(tail -3 "$gui_dir/drive.out")"
  gui_await "text Demo snapshot"
  gui_dump | sed "s/^dump: //" >"$gui_dir/swp-snapshot.json"
  grep -qE "\"text\":\"ORVAK\.SWPREP\.($day_before|$(TZ=UTC date +%m%d%y))\." "$gui_dir/swp-snapshot.json" ||
    fail "the change file named ORVAK.SWPREP and today" "$(grep -o '"id":20446,[^}]*' "$gui_dir/swp-snapshot.json")"
  gui_grab 20400 "$gui_dir/swp-snapshot.png"
  gui_click 20400 2
  await "the snapshot window to close" 30 gone "$gui_pid" || fail "Cancel to end the run" "$(tail -3 "$gui_dir/kvxswptest.out")"
  grep -q '^work 1$' "$gui_dir/kvxswptest.out" || fail "Cancel to keep the working file" "$(tail -3 "$gui_dir/kvxswptest.out")"
  ended_in_order "$gui_pid"
  echo "   the snapshot profile and snapshot windows: $gui_dir/swp-snapshot-profile.png, $gui_dir/swp-snapshot.png"
}

# qlongipr started without its product window and logged on as the demo's
# administrator, until its profile list window shows; gui_pid is its.
gui_swp_start_qlongipr() {
  env kvxcfg="$inst" "${gui_vars[@]}" "$build/bin/qlongipr" NOLOGO >>"$gui_dir/qlongipr.out" 2>&1 &
  gui_pid=$!
  demo_pids+=("$gui_pid")
  gui_await "control 21000 21616"
  gui_drive "text 21000 21604 $admin" "text 21000 21608 $admin_pw" "click 21000 1"
  gui_await "window 15000 Dispersa Software Preparation"
}

# qlongipr ended as a user ends it: its main window closed, Yes in the box
# that asks, then the program gone with exit code 0.
gui_swp_end_qlongipr() {
  gui_drive "close 15000" "wait text Do you want to end Software Preparation?"
  gui_drive "press $(gui_box_id) yes"
  await "qlongipr to end" 30 gone "$gui_pid" || fail "qlongipr to end after its close and Yes" "it still runs"
  wait "$gui_pid" || fail "qlongipr to end with exit code 0" "$(tail -5 "$gui_dir/qlongipr.out")"
}

# The software-preparation program qlongipr on the demo's installation:
# its product window, its logon as the administrator, its profile list
# window and the catalog browser opened from it (PNGs of each), then its
# close question answered Yes.
gui_qlongipr_tour() {
  step gui-qlongipr "software preparation: qlongipr's product window, logon, profile list window, catalog browser and a named filter"
  env kvxcfg="$inst" "${gui_vars[@]}" "$build/bin/qlongipr" >>"$gui_dir/qlongipr.out" 2>&1 &
  gui_pid=$!
  demo_pids+=("$gui_pid")
  gui_await "window 20900"
  gui_grab 20900 "$gui_dir/qlongipr-product.png"
  gui_click 20900 1
  gui_await "control 21000 21616"
  gui_grab 21000 "$gui_dir/qlongipr-logon.png"
  gui_drive "text 21000 21604 $admin" "text 21000 21608 $admin_pw" "click 21000 1"
  gui_await "window 15000 Dispersa Software Preparation"
  gui_has '"id":15001,[^}]*"kind":"container"' ||
    fail "the profile list window to hold its profile list" "$(gui_dump | first_bytes 600)"
  gui_grab 15000 "$gui_dir/qlongipr-profiles.png"
  # The catalog browser beside it, over the demo's catalog.
  gui_drive "menu 15000 15038"
  gui_await "window 101 Catalog"
  await "the catalog browser's first rows" 30 gui_catalog_rows ||
    fail "the catalog browser to list the demo's catalog" "$(gui_dump | grep -o '"id":102,[^]]*' | first_bytes 600)"
  gui_grab 101 "$gui_dir/qlongipr-catalog.png"
  # A named filter of the demo's change file through the include filter
  # dialog, then the filter list beside the catalog with it applied.
  gui_drive "menu 101 22201"
  gui_await "control 16000 16017"
  gui_drive "text 16000 16008 EDITOR" "select 16000 16016 0" "key 16000 16017 End" "key 16000 16017 Backspace" \
    "text 16000 16017 DEMO.EDITOR.*"
  gui_has '"id":16017,[^}]*"text":"DEMO.EDITOR.\*"' ||
    fail "the include dialog to hold the mask DEMO.EDITOR.*" "$(gui_dump | grep -o '"id":16017,[^}]*' | first_bytes 400)"
  gui_grab 16000 "$gui_dir/qlongipr-include.png"
  gui_drive "click 16000 16010"
  await "the filter EDITOR open beside the catalog and its entry listed" 30 gui_filter_applied ||
    fail "the filter list to hold EDITOR open and the catalog to list $cf" "$(gui_dump | grep -o '"id":1011,[^]]*' | first_bytes 600)"
  gui_grab 101 "$gui_dir/qlongipr-filters.png"
  gui_swp_end_qlongipr
  echo "   qlongipr: $gui_dir/qlongipr-product.png, $gui_dir/qlongipr-logon.png, $gui_dir/qlongipr-profiles.png," \
    "$gui_dir/qlongipr-catalog.png, $gui_dir/qlongipr-include.png, $gui_dir/qlongipr-filters.png"
}

# A new profile in qlongipr: the new-profile dialog (PNG), its notebook
# saved with one file on its Objects page and OK, the profile listed with
# its new QLONUPD file; that file then given the demo's global name and
# the object's place on the target, and Catalogue: the progress window and KVXSG028I (PNGs), `qlon LS`
# listing the change file.
gui_qlongipr_create_tour() {
  step gui-qlongipr-create "software preparation: a new profile through qlongipr's new-profile dialog, built and catalogued behind the progress window"
  local created=DEMO.CREATED.REF.1
  gui_swp_start_qlongipr
  gui_drive "menu 15000 15013"
  gui_await "control 15100 15115"
  gui_drive "text 15100 15103 DEMOCREATED"
  gui_has '"id":15115,[^}]*"enabled":true' || fail "Configure enabled by the name" "$(gui_dump | grep -o '"id":15115,[^}]*')"
  gui_grab 15100 "$gui_dir/qlongipr-new.png"
  gui_drive "click 15100 15115"
  gui_await "window 15200"
  gui_drive "tab 15200 32776 1" "text 15200 15230 $inst/editor.prof" "click 15200 15234"
  gui_drive "close 15200"
  gui_await "control 15100 15107"
  gui_has '"id":15107,[^}]*"enabled":true' || fail "OK enabled after the save" "$(gui_dump | grep -o '"id":15107,[^}]*')"
  gui_drive "click 15100 15110" "click 15100 15107"
  gui_await "text DEMOCREATED"
  local file
  file=$(find "$inst" -path '*/SWPRO/QLONUPD.*' -newer "$gui_dir/qlongipr-new.png" | sed -n 1p)
  [ -n "$file" ] || fail "the new profile's QLONUPD file" "$(find "$inst" -path '*/SWPRO/*')"
  printf 'CHANGE FILE TYPE: GEN\nGLOBAL NAME: %s\nDESCRIPTION: DEMOCREATED\nLOCAL NAME: $(REPOSITORY)/created.cf\nOBJECT:\n  SOURCE NAME: %s\n  TARGET NAME: /opt/created/editor.prof\n  TYPE: FILE\n  ACTION: COPY\n' \
    "$created" "$inst/editor.prof" >"$file"
  gui_drive "menu 15000 15011"
  gui_await "text The change file $created is catalogued."
  gui_has '"id":3000,"kind":"frame",[^}]*"visible":true' || fail "the progress window standing behind the box" "$(gui_dump | first_bytes 400)"
  gui_grab 3000 "$gui_dir/qlongipr-progress.png"
  gui_grab 15000 "$gui_dir/qlongipr-catalogued.png"
  gui_drive "press $(gui_box_id) ok"
  q_ok LS "$created"
  grep -q "$created" <<<"$out" || fail "qlon LS to list $created" "$out"
  gui_swp_end_qlongipr
  echo "   a new profile catalogued: $gui_dir/qlongipr-new.png, $gui_dir/qlongipr-progress.png, $gui_dir/qlongipr-catalogued.png"
}

# The snapshot road in qlongipr, started from a product directory C:\QLON
# on the demo's drive C (the launcher's files have no directory; the tools
# lie beside the program): 15015's package dialog at step 1, the drive
# dialog on drive C and its snapshot profile window, the first snapshot
# taken, step 2 confirmed, step 3's snapshot window (PNGs of each).
gui_snapshot_package_tour() {
  step gui-snapshot-package "software preparation: the snapshot-package dialog's steps, its drive dialog's first snapshot of drive C, the snapshot profile and snapshot windows"
  local qlon=$sandbox/QLON
  rm -rf "$qlon"
  mkdir -p "$qlon" "$sandbox/WINDOWS"
  cp "$build/bin/qlongipr" "$build/bin/snappre" "$build/bin/snappost" "$build/bin/snapupd" "$build/bin/qlongipr.hlp" \
    "$build/bin/kvxmsg.hlp" "$build/bin"/kvxvunls* "$qlon/"
  printf 'level' >"$qlon/SYSLEVEL.SVC"
  printf '[filestoexclude]\nC:\\QLON\n[filestomonitor]\nC:\\CONFIG.SYS\n' | tee "$qlon/SHTBXIN.DFL" >"$qlon/defshtbx.sbp"
  printf 'FILES=30\n' >"$sandbox/CONFIG.SYS"
  printf '[CONFIG.SYS]\nInsertCommand(FILES,,TOP)\nFILES=40\n' >"$qlon/SBSFADD.MOD"
  # The snapshot tools find the machine's Windows directory in the drive
  # table's [system], for this step only.
  cp "$inst/.platform/platform.ini" "$qlon/platform.ini.kept"
  printf '[system]\nwindir = C:\\WINDOWS\n' >>"$inst/.platform/platform.ini"
  env -C "$qlon" kvxcfg="$inst" "${gui_vars[@]}" LD_LIBRARY_PATH="$build/bin" "$qlon/qlongipr" NOLOGO \
    >>"$gui_dir/qlongipr.out" 2>&1 &
  gui_pid=$!
  demo_pids+=("$gui_pid")
  gui_await "control 21000 21616"
  gui_drive "text 21000 21604 $admin" "text 21000 21608 $admin_pw" "click 21000 1"
  gui_await "window 15000 Dispersa Software Preparation"
  gui_drive "menu 15000 15015"
  gui_await "control 20000 20030"
  gui_has '"id":20030,[^}]*"enabled":true,[^}]*"bitmap":\[21008,true\]' ||
    fail "step 1 enabled with its picture" "$(gui_dump | grep -o '"id":20030,[^}]*')"
  gui_grab 20000 "$gui_dir/snapshot-package-1.png"
  gui_drive "click 20000 20030"
  gui_await "control 20100 20018"
  gui_has '"id":20018,[^}]*"items":\["A","B","C"\],"rowsShown":4,"selection":\[2\]' ||
    fail "the drive list A, B, C in four rows with C selected" "$(gui_dump | grep -o '"id":20018,[^}]*')"
  gui_grab 20100 "$gui_dir/snapshot-drive.png"
  # The profile button: the snapshot profile window over the default profile.
  gui_drive "click 20100 20135"
  gui_await "window 20200"
  gui_has '"text":"defshtbx.sbp"' || fail "the profile window on defshtbx.sbp" "$(gui_dump | first_bytes 600)"
  gui_grab 20200 "$gui_dir/snapshot-profile.png"
  gui_drive "click 20200 2"
  gui_await "control 20100 1"
  gui_drive "click 20100 1"
  gui_await "text The first snapshot has been taken."
  grep -q 'FILES=40' "$sandbox/CONFIG.SYS" || fail "the preparation run before the snapshot" "$(cat "$sandbox/CONFIG.SYS")"
  grep -q "scanning directory 'C:'" "$qlon/SHTBX.LOG" || fail "the first snapshot of drive C" "$(tail -5 "$qlon/SHTBX.LOG")"
  gui_drive "press $(gui_box_id) ok"
  gui_await "control 20000 20045"
  gui_has '"id":20045,[^}]*"enabled":true' || fail "step 2 enabled" "$(gui_dump | grep -o '"id":20045,[^}]*')"
  gui_grab 20000 "$gui_dir/snapshot-package-2.png"
  gui_drive "click 20000 20045" "wait text Is the software installed completely"
  gui_drive "press $(gui_box_id) yes"
  await "step 3 enabled" 30 eval "gui_has '\"id\":20060,[^}]*\"enabled\":true'" ||
    fail "step 3 enabled after Yes" "$(gui_dump | grep -o '"id":20060,[^}]*')"
  gui_grab 20000 "$gui_dir/snapshot-package-3.png"
  # Step 3: the snapshot window with its default change-file name.
  gui_drive "click 20000 20060"
  gui_await "control 20400 20446"
  gui_has '"id":20446,[^}]*"text":"ORVAK\.SWPREP\.[0-9]\{6\}\.[0-9]\{4\}"' ||
    fail "the snapshot window's name ORVAK.SWPREP.MMDDYY.HHMM" "$(gui_dump | grep -o '"id":20446,[^}]*')"
  gui_grab 20400 "$gui_dir/snapshot-window.png"
  gui_drive "click 20400 2"
  gui_await "control 20000 20060"
  gui_drive "click 20000 2"
  gui_swp_end_qlongipr
  mv "$qlon/platform.ini.kept" "$inst/.platform/platform.ini"
  rm -rf "$qlon" "$sandbox/CONFIG.SYS" "$sandbox/CONFIG.QBK" "$sandbox/WINDOWS"
  echo "   the snapshot road: $gui_dir/snapshot-package-1.png, $gui_dir/snapshot-drive.png," \
    "$gui_dir/snapshot-profile.png, $gui_dir/snapshot-package-2.png, $gui_dir/snapshot-package-3.png," \
    "$gui_dir/snapshot-window.png"
}

# The id of the message box shown now.
gui_box_id() { gui_dump | grep -o '"boxes":\[{"id":[0-9]*' | grep -o '[0-9]*$'; }

# Whether the filter list (1011) holds the entry EDITOR with the open mark
# and the catalog's list (102) shows the demo's change file and no entry
# outside the mask DEMO.EDITOR.*.
gui_filter_applied() {
  local dump rows
  dump=$(gui_dump)
  grep -q '"cells":\["","EDITOR"\],"icon":23010,"selected":[a-z]*,"open":true' <<<"$dump" || return 1
  rows=$(grep -o '"id":102,"kind":"container".*' <<<"$dump" | first_bytes 20000 | grep -oE '"DEMO\.[A-Z0-9_.]+"')
  grep -qx "\"$cf\"" <<<"$rows" && ! grep -qv '^"DEMO\.EDITOR\.' <<<"$rows"
}

# Whether the catalog browser's list (102) holds a row of the demo's
# catalog: a cell naming a catalogued entry (qlon LS lists them).
gui_catalog_rows() {
  q_quiet LS '*'
  local names
  names=$(grep -oE '[A-Z][A-Z0-9_]*(\.[A-Z0-9_]+)+' <<<"$out" | sort -u)
  [ -n "$names" ] || return 1
  local rows
  rows=$(gui_dump | grep -o '"id":102,"kind":"container".*' | first_bytes 20000)
  local n
  for n in $names; do
    case "$rows" in *"\"$n\""*) return 0 ;; esac
  done
  return 1
}

# The configuration notebook of software preparation over a copy of the
# demo's profile, through kvxswptest's notebook scene: the logon as the
# administrator, the General page with the profile's global name and the
# Information page under the same tab (a PNG of each), then Cancel, which
# writes nothing.
gui_swp_notebook_tour() {
  step gui-swp-notebook "software preparation: the configuration notebook's General and Information pages"
  cp "$inst/editor.prof" "$inst/notebook.prof"
  gui_swp_scene notebook "$inst/notebook.prof" full
  gui_swp_logon
  gui_dump | sed "s/^dump: //" >"$gui_dir/swp-notebook-general.json"
  grep -q '"pages":\[{"window":7010,"tab":"General",[^]]*{"window":7021,"tab":"General"' "$gui_dir/swp-notebook-general.json" ||
    fail "the General and Information pages under one tab" "$(grep -o '"kind":"notebook"[^]]*' "$gui_dir/swp-notebook-general.json")"
  local component
  component=$(sed -n 's/^GLOBAL NAME: *\(.*\)\.REF\..*/\1/p' "$inst/notebook.prof")
  grep -q "\"id\":15209,[^}]*\"text\":\"$component\"" "$gui_dir/swp-notebook-general.json" ||
    fail "the General page to show the component $component" "$(grep -o '"id":15209,[^}]*' "$gui_dir/swp-notebook-general.json")"
  gui_grab 15200 "$gui_dir/swp-notebook-general.png"
  gui_drive "turn 15200 32776 forward"
  gui_await "control 15200 15441"
  gui_has '"id":15441,[^}]*"lines":\["(no data access key)"' ||
    fail "the Information page's key list to begin with the no-key item" "$(gui_dump | grep -o '"id":15441,[^}]*')"
  gui_grab 15200 "$gui_dir/swp-notebook-information.png"
  gui_drive "click 15200 1/15205"
  await "the notebook to end" 30 gone "$gui_pid" || fail "Cancel to end the notebook" "$(tail -3 "$gui_dir/kvxswptest.out")"
  grep -q '^result 15205$' "$gui_dir/kvxswptest.out" || fail "Cancel to end with 15205" "$(tail -3 "$gui_dir/kvxswptest.out")"
  cmp -s "$inst/editor.prof" "$inst/notebook.prof" || fail "Cancel to write nothing" "$(diff "$inst/editor.prof" "$inst/notebook.prof" | sed -n 1,5p)"
  ended_in_order "$gui_pid"
  echo "   the configuration notebook: $gui_dir/swp-notebook-general.png, $gui_dir/swp-notebook-information.png"
}

# The Objects page of the configuration notebook over a copy of the demo's
# profile, through kvxswptest's edit scene (the profile editor): the
# profile's object listed with its source and target (PNG), the object's
# attributes dialog (PNG), both cancelled, which writes nothing.
gui_swp_objects_tour() {
  step gui-swp-objects "software preparation: the notebook's Objects page and an object's attributes"
  cp "$inst/editor.prof" "$inst/objects.prof"
  gui_swp_open_profile "$inst/objects.prof"
  gui_drive "tab 15200 32776 1"
  gui_await "control 15200 15236"
  local source target
  source=$(sed -n 's/^ *SOURCE NAME: *//p' "$inst/objects.prof" | sed -n 1p)
  target=$(sed -n 's/^ *TARGET NAME: *//p' "$inst/objects.prof" | sed -n 1p)
  gui_dump | sed "s/^dump: //" >"$gui_dir/swp-objects.json"
  grep -qF "\"cells\":[\"Copy a file\",\"$source\",\"$target\"" "$gui_dir/swp-objects.json" ||
    fail "the Objects page to list $source onto $target" "$(grep -o '"id":15236,.\{0,300\}' "$gui_dir/swp-objects.json")"
  gui_grab 15200 "$gui_dir/swp-objects.png"
  gui_drive "click 15200 15236 0" "click 15200 15237"
  gui_await "window 20201"
  gui_has "\"id\":20245,[^}]*\"text\":\"${target//\*/\\*}\"" ||
    fail "the attributes dialog to show the target $target" "$(gui_dump | grep -o '"id":20245,[^}]*')"
  gui_grab 20201 "$gui_dir/swp-object-attributes.png"
  gui_drive "click 20201 2"
  await "the attributes dialog to close" 30 gui_window_gone 20201 || fail "Cancel to close the attributes dialog"
  gui_drive "click 15200 2/15205"
  await "the notebook to end" 30 gone "$gui_pid" || fail "Cancel to end the notebook" "$(tail -3 "$gui_dir/kvxswptest.out")"
  grep -q '^saved 0$' "$gui_dir/kvxswptest.out" || fail "Cancel to save nothing" "$(tail -3 "$gui_dir/kvxswptest.out")"
  cmp -s "$inst/editor.prof" "$inst/objects.prof" || fail "Cancel to write nothing" "$(diff "$inst/editor.prof" "$inst/objects.prof" | sed -n 1,5p)"
  ended_in_order "$gui_pid"
  echo "   the Objects page: $gui_dir/swp-objects.png, $gui_dir/swp-object-attributes.png"
}

# The notebook's install pages through qlongipr: a full profile made in
# the new-profile dialog (its object the demo's profile, the program
# setup.sh with -q -v after the install, the remote directory
# demo-nfs:/export/demo on /mnt/demo added on its page, the prerequisite
# DEMO.BASE.REF.1 typed in the add-software dialog), then opened again with
# the profile list's Open: its Install script page showing the program and
# its parameters (PNG), its Remote directories page listing the directory
# (PNG) and its Software prerequisites page listing the prerequisite (PNG),
# then Close, which writes them back into the profile.
gui_swp_programs_tour() {
  step gui-swp-programs "software preparation: a profile's Install script page, remote directories page and software prerequisites page, opened from qlongipr's profile list"
  local name=DEMOPROGRAMS
  gui_swp_start_qlongipr
  gui_drive "menu 15000 15013"
  gui_await "control 15100 15115"
  gui_drive "text 15100 15103 $name" "click 15100 15113" "click 15100 15115"
  gui_await "window 15200"
  local page
  for page in 7031 7041 18211 7101; do
    gui_swp_turn_to $page || fail "the notebook to turn to its page $page" "$(gui_dump | grep -o '"pages":[^]]*' | first_bytes 600)"
    case $page in
      7031) gui_drive "text 15200 15230 $inst/editor.prof" "click 15200 15234" ;;
      7041) gui_drive "text 15200 15252 setup.sh" "text 15200 15254 -q -v" ;;
      18211) gui_drive "text 15200 6809 demo-nfs" "text 15200 6810 /export/demo" "text 15200 6811 ro" \
        "text 15200 6812 /mnt/demo" "text 15200 6813 soft" "click 15200 6802" ;;
      7101) gui_drive "click 15200 15339" ;;
    esac
  done
  gui_await "control 15600 15209"
  gui_drive "text 15600 15209 DEMO.BASE" "text 15600 15211 1" "click 15600 4"
  await "the add-software dialog to close" 30 gui_window_gone 15600 || fail "OK to take DEMO.BASE.REF.1" "$(gui_dump | first_bytes 600)"
  gui_drive "close 15200"
  gui_await "control 15100 15107"
  gui_has '"id":15107,[^}]*"enabled":true' || fail "OK enabled after the save" "$(gui_dump | grep -o '"id":15107,[^}]*')"
  gui_drive "click 15100 15110" "click 15100 15107"
  gui_await "text $name"
  # Opened again from the list: the pages show what the profile holds.
  local row file
  read -r row file < <(gui_swp_profile "$name") && [ -n "$file" ] ||
    fail "the profile $name in the profile list" "$(gui_dump | grep -o '"id":15001,.\{0,600\}')"
  gui_drive "click 15000 15001 $row" "menu 15000 15010"
  gui_await "window 15200"
  gui_swp_turn_to 7041 || fail "the notebook to turn to its Install script page" "$(gui_dump | grep -o '"pages":[^]]*' | first_bytes 600)"
  gui_dump | sed "s/^dump: //" >"$gui_dir/swp-programs.json"
  grep -q '"id":15252,[^}]*"text":"setup.sh"' "$gui_dir/swp-programs.json" &&
    grep -q '"id":15254,[^}]*"text":"-q -v"' "$gui_dir/swp-programs.json" ||
    fail "the Install script page to show setup.sh with -q -v" "$(grep -o '"id":1525[24],[^}]*' "$gui_dir/swp-programs.json")"
  gui_grab 15200 "$gui_dir/swp-install-programs.png"
  gui_swp_turn_to 18211 || fail "the notebook to turn to its Remote directories page" "$(gui_dump | grep -o '"pages":[^]]*' | first_bytes 600)"
  gui_has '"id":6821,.*"rows":\[{"cells":\["demo-nfs","/export/demo","ro","/mnt/demo","soft"\]' ||
    fail "the Remote directories page to list demo-nfs:/export/demo on /mnt/demo" "$(gui_dump | grep -o '"id":6821,.\{0,120\}')"
  gui_grab 15200 "$gui_dir/swp-remote-directories.png"
  gui_swp_turn_to 7101 || fail "the notebook to turn to its Software prerequisites page" "$(gui_dump | grep -o '"pages":[^]]*' | first_bytes 600)"
  gui_has '"id":15340,[^}]*"lines":\["DEMO.BASE.REF.1"\]' ||
    fail "the Software prerequisites page to list DEMO.BASE.REF.1" "$(gui_dump | grep -o '"id":15340,[^}]*')"
  gui_grab 15200 "$gui_dir/swp-prerequisites.png"
  local mark=$gui_dir/swp-prerequisites.png
  gui_drive "close 15200"
  await "the notebook to close" 30 gui_window_gone 15200 || fail "Close to end the notebook" "$(gui_dump | first_bytes 600)"
  await "the profile written back" 30 test "$file" -nt "$mark" || fail "Close to write $file" "$(ls -l "$file")"
  grep -q '^POST-INSTALL: *setup.sh -q -v$' "$file" && grep -q '^SOFTWARE PREREQUISITE: *DEMO.BASE.REF.1$' "$file" ||
    fail "the written profile to hold the program and the prerequisite" "$(grep -E 'POST-INSTALL|PREREQUISITE' "$file")"
  gui_swp_end_qlongipr
  echo "   the install pages: $gui_dir/swp-install-programs.png, $gui_dir/swp-remote-directories.png, $gui_dir/swp-prerequisites.png"
}

# The disk-space requirements window over a copy of the demo's profile with
# one disk check: the window listing it (PNG), then Cancel, which keeps
# nothing.
gui_swp_diskspace_tour() {
  step gui-swp-diskspace "software preparation: the disk-space requirements window with one check"
  sed '0,/^OBJECT:/s//DISK SPACE CHECK: \/opt\/editor 512\nOBJECT:/' "$inst/editor.prof" >"$inst/diskspace.prof"
  grep -q '^DISK SPACE CHECK: /opt/editor 512$' "$inst/diskspace.prof" || fail "the demo's profile to take a disk check" "$(head -5 "$inst/diskspace.prof")"
  gui_swp_scene diskspace "$inst/diskspace.prof"
  gui_await "window 15500 Disk Space Requirements"
  gui_has '"id":15503,[^}]*"lines":\["512    KB     /opt/editor"\]' ||
    fail "the disk-space window to list 512 KB for /opt/editor" "$(gui_dump | grep -o '"id":15503,[^}]*')"
  gui_grab 15500 "$gui_dir/swp-diskspace.png"
  gui_drive "click 15500 15513"
  await "the disk-space window to end" 30 gone "$gui_pid" || fail "Cancel to end the disk-space window" "$(tail -3 "$gui_dir/kvxswptest.out")"
  grep -q '^result 15513$' "$gui_dir/kvxswptest.out" || fail "Cancel to end with 15513" "$(tail -3 "$gui_dir/kvxswptest.out")"
  ended_in_order "$gui_pid"
  echo "   the disk-space window: $gui_dir/swp-diskspace.png"
}

# The notebook's conditions page over a copy of the demo's profile
# conditioned on the server's own system as LSTG shows it: the page's line
# (PNG), then Cancel, which writes nothing; then the change file built from
# that profile, whose LSCF lists the condition.
gui_swp_condition_tour() {
  step gui-swp-condition "software preparation: the notebook's conditions page over a profile for $srv's own system, and LSCF of its change file"
  q_ok LSTG "$srv" -L
  local system
  system=$(printf '%s\n' "$out" | sed -n 's/^Operating system[ .]*: *//p')
  [ -n "$system" ] || fail "LSTG $srv to show its operating system" "$out"
  sed -e 's|^GLOBAL NAME: .*|GLOBAL NAME: DEMO.COND.REF.1|' -e 's|^LOCAL NAME: .*|LOCAL NAME: $(REPOSITORY)/cond.cf|' \
    -e "s|^DESCRIPTION: .*|&\nCONDITION: OPS.OPERATING_SYSTEM = $system|" "$inst/editor.prof" >"$inst/condition.prof"
  cp "$inst/condition.prof" "$inst/condition.before"
  gui_swp_open_profile "$inst/condition.prof"
  gui_drive "tab 15200 32776 2"
  gui_await "control 15200 5812"
  has -F "\"lines\":[\"OPS.OPERATING_SYSTEM = $system \"]" "$(gui_dump | grep -o '"id":5812,[^}]*')" ||
    fail "the conditions page to show OPS.OPERATING_SYSTEM = $system" "$(gui_dump | grep -o '"id":5812,[^}]*')"
  gui_grab 15200 "$gui_dir/swp-condition.png"
  gui_drive "click 15200 3/15205"
  await "the notebook to end" 30 gone "$gui_pid" || fail "Cancel to end the notebook" "$(tail -3 "$gui_dir/kvxswptest.out")"
  cmp -s "$inst/condition.before" "$inst/condition.prof" || fail "Cancel to write nothing" "$(diff "$inst/condition.before" "$inst/condition.prof" | sed -n 1,5p)"
  ended_in_order "$gui_pid"
  q_ok BLD "$inst/condition.prof"
  q_ok LSCF DEMO.COND.REF.1 -L
  has -F "OPS.OPERATING_SYSTEM = $system" "$out" || fail "LSCF to list the condition on $system" "$out"
  show "OPERATING_SYSTEM"
  echo "   the conditions page: $gui_dir/swp-condition.png"
}

gui_swp_section_tour() {
  step gui-swp-section "software preparation: the section notebook over the dynamic section of a profile, opened from the Objects page"
  printf 'CHANGE FILE TYPE: GEN\nGLOBAL NAME: DEMO.SECT.REF.1\nDESCRIPTION: Sections\nLOCAL NAME: $(REPOSITORY)/sect.cf\nDYNAMIC SECTION: DEMOSEC\nCONDITION: OPS.OPERATING_SYSTEM = WINDOWS_NT\nPOST-INSTALL: setup.sh -q\nOBJECT:\n  SOURCE NAME: %s\n  TARGET NAME: /opt/sect/editor.prof\n  TYPE: FILE\n  ACTION: COPY\n  DYNAMIC SECTION: DEMOSEC\n' \
    "$inst/editor.prof" >"$inst/section.prof"
  cp "$inst/section.prof" "$inst/section.before"
  gui_swp_open_profile "$inst/section.prof"
  gui_drive "tab 15200 32776 1"
  gui_await "control 15200 15241"
  gui_drive "key 15200 15241 Home" "key 15200 15241 Down" "click 15200 15242"
  gui_await "window 15200 Dynamic section"
  has -F '"text":"DEMOSEC"' "$(gui_dump | grep -o '"id":6903,[^}]*')" ||
    fail "the section notebook to show the section's name DEMOSEC" "$(gui_dump | grep -o '"id":6903,[^}]*')"
  gui_grab 15200 "$gui_dir/swp-section.png"
  gui_drive "click 15200 0/15205"
  await "the section notebook to end" 30 gui_swp_no_section || fail "Cancel to end the section notebook" "$(gui_dump | first_bytes 300)"
  gui_drive "click 15200 2/15205"
  await "the notebook to end" 30 gone "$gui_pid" || fail "Cancel to end the notebook" "$(tail -3 "$gui_dir/kvxswptest.out")"
  cmp -s "$inst/section.before" "$inst/section.prof" || fail "Cancel to write nothing" "$(diff "$inst/section.before" "$inst/section.prof" | sed -n 1,5p)"
  ended_in_order "$gui_pid"
  echo "   the section notebook: $gui_dir/swp-section.png"
}

gui_swp_no_section() { ! gui_has -F '"title":"Dynamic section'; }

# A scene of kvxswptest (its arguments), started in the background; gui_pid
# is its process.
gui_swp_scene() {
  env kvxcfg="$inst" "${gui_vars[@]}" "$build/bin/kvxswptest" "$@" >>"$gui_dir/kvxswptest.out" 2>&1 &
  gui_pid=$!
  demo_pids+=("$gui_pid")
}

# The scene's logon as the demo's administrator, until the profile
# notebook shows.
gui_swp_logon() {
  gui_await "control 21000 21616"
  gui_drive "text 21000 21604 $admin" "text 21000 21608 $admin_pw" "click 21000 1"
  gui_await "window 15200 Software Preparation - Profile"
}

# The profile editor of kvxswptest over profile `$1` (its Open), logged on
# as the demo's administrator, until its notebook shows; gui_pid is the
# editor's.
gui_swp_open_profile() {
  gui_swp_scene edit "$1" open
  gui_swp_logon
}

# The configuration notebook's page of canvas `$1` brought on top by the
# status line's arrows, as a user turns the pages (the tabs of the later
# pages lie beyond the tab row); 1 when the notebook has no such page.
gui_swp_turn_to() {
  local top at turns
  for ((turns = 0; turns < 30; turns++)); do
    read -r top at < <(gui_swp_pages "$1") || return 1
    [ "$top" = "$at" ] && return 0
    gui_drive "turn 15200 32776 $([ "$at" -gt "$top" ] && echo forward || echo back)" || return 1
    await "the notebook to turn a page" 10 gui_swp_turned "$1" "$top" || return 1
  done
  return 1
}

# The index of the notebook's page on top and that of the page of canvas
# `$1`; nothing and 1 when the notebook has no such page.
gui_swp_pages() {
  gui_dump | python3 -c 'import json, sys
canvas = int(sys.argv[1])
for w in json.loads(sys.stdin.read().split(": ", 1)[1])["windows"]:
    for c in w["controls"] if w["id"] == 15200 and w["visible"] else []:
        windows = [p["window"] for p in c.get("pages") or []]
        if canvas in windows:
            print(c["page"], windows.index(canvas))
            sys.exit()
sys.exit(1)' "$1"
}

# Whether the notebook's page on top is another than page `$2`.
gui_swp_turned() {
  local top at
  read -r top at < <(gui_swp_pages "$1") && [ "$top" != "$2" ]
}

# The row (from 0) and the file of profile `$1` in the profile list;
# nothing and 1 when the list has no such profile.
gui_swp_profile() {
  gui_dump | python3 -c 'import json, sys
name = sys.argv[1]
for w in json.loads(sys.stdin.read().split(": ", 1)[1])["windows"]:
    for c in w["controls"] if w["id"] == 15000 and w["visible"] else []:
        for i, r in enumerate(c.get("rows") or [] if c["id"] == 15001 else []):
            if r["cells"][1] == name:
                print(i, r["cells"][2])
                sys.exit()
sys.exit(1)' "$1"
}

# The message log viewer qlongilg on the demo's installation: its logon as
# the administrator and its window listing the demo's log (PNG), an icon
# per line, then its close, which writes its settings; with their Level
# set to 3 in the machine's registry, a second run lists the errors only
# (PNG), shows its columns dialog and saves them (gui_qlongilg_extras).
gui_qlongilg_tour() {
  step gui-qlongilg "message log viewer: qlongilg lists the demo's log with an icon per line, then errors only, its filter notebook, its columns dialog and a save of them"
  gui_qlongilg_run qlongilg-log gui_log_listed "the log with an icon per line"
  local hive=$inst/.platform/registry/HKLM
  grep -q 'QLONGILG.INI\\MessageLog\\Level$' "$hive" || fail "qlongilg's close to write its settings" "$(grep -c QLONGILG "$hive")"
  sed -i '/QLONGILG.INI\\MessageLog\\Level$/{n;s/^V 4 =Data =.*/V 4 =Data =%03%00%00%00/}' "$hive"
  note "the settings' Level set to 3 (errors only) in the machine's registry"
  gui_qlongilg_run qlongilg-errors gui_log_errors_only "only error lines (icon 106)" gui_qlongilg_extras
}

# While the errors are listed: the filter notebook's target page (PNG,
# errors only chosen, as the settings say) and its date page (PNG, the
# start without a limit) cancelled, the columns dialog (PNG, its five
# boxes as the window's flags: all but the correlator) cancelled, then
# Save as (PNG of the dialog) to a file whose first lines are printed:
# each holds the date, time, computer and an error's message number.
gui_qlongilg_extras() {
  local saved=$gui_dir/qlongilg-errors.log
  rm -f "$saved"
  gui_drive "menu 101 203"
  gui_await "window 103"
  gui_grab 103 "$gui_dir/qlongilg-filter-target.png"
  gui_qlongilg_notebook_shows 0 221 || fail "the filter notebook to open on its target page with errors only chosen" "$(gui_dump | first_bytes 600)"
  gui_drive "tab 103 206 1"
  await "the date page to come on top" 30 gui_qlongilg_notebook_shows 1 261 ||
    fail "the date page to show the start without a limit" "$(gui_dump | first_bytes 600)"
  gui_grab 103 "$gui_dir/qlongilg-filter-dates.png"
  gui_drive "click 103 101"
  await "the filter notebook to close" 30 gui_window_gone 103 || fail "Cancel to close the filter notebook" "it stays"
  echo "   the filter notebook: $gui_dir/qlongilg-filter-target.png, $gui_dir/qlongilg-filter-dates.png"
  gui_drive "menu 101 204"
  gui_await "window 102"
  gui_grab 102 "$gui_dir/qlongilg-columns.png"
  local boxes
  boxes=$(gui_dump | python3 -c 'import json, sys
windows = json.loads(sys.stdin.read().split(": ", 1)[1])["windows"]
dialog = [w for w in windows if w["id"] == 102 and w["visible"]][0]
checked = {c["id"]: c["checked"] for c in dialog["controls"] if 201 <= c["id"] <= 205}
print("".join("1" if checked.get(i) else "0" for i in range(201, 206)))')
  [ "$boxes" = 11110 ] || fail "the columns dialog to show date, time, computer and number checked, the correlator not" "$boxes"
  gui_drive "click 102 101"
  await "the columns dialog to close" 30 gui_window_gone 102 || fail "Cancel to close the columns dialog" "it stays"
  echo "   the columns dialog: $gui_dir/qlongilg-columns.png"
  gui_drive "menu 101 202"
  gui_await "control 1100 1152"
  gui_drive "key 1100 1152 Home" "key 1100 1152 shift+End" "key 1100 1152 Delete" "text 1100 1152 $saved"
  gui_grab 1100 "$gui_dir/qlongilg-save-as.png"
  gui_drive "click 1100 1" "wait 60 text The message log was saved." "press 1 ok" ||
    fail "the save to end with its information box" "$(tail -2 "$gui_dir/drive.out")"
  [ -s "$saved" ] || fail "the saved log to hold lines" "$(ls -l "$saved" 2>&1)"
  grep -qvE '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} .{25} [A-Z0-9]{8}E: ' "$saved" &&
    fail "every saved line to be an error with its four columns" "$(grep -vE '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} .{25} [A-Z0-9]{8}E: ' "$saved" | sed -n 1,2p)"
  echo "   the saved log ($(wc -l <"$saved") lines), its first lines:"
  head -3 "$saved" | sed 's/^/     /'
  echo "   the save-as dialog: $gui_dir/qlongilg-save-as.png"
}

# Whether the shown filter notebook has page `page` on top and its
# radio button `radio` chosen.
gui_qlongilg_notebook_shows() {
  gui_dump | python3 -c 'import json, sys
windows = json.loads(sys.stdin.read().split(": ", 1)[1])["windows"]
book = [w for w in windows if w["id"] == 103 and w["visible"]][0]
controls = {c["id"]: c for c in book["controls"]}
sys.exit(0 if controls[206]["page"] == int(sys.argv[1]) and controls[int(sys.argv[2])]["checked"] else 1)' "$1" "$2" 2>/dev/null
}

# One run of qlongilg: logged on, its list checked by `listed` (what it
# should show: `what`), a PNG named `png`, then `extras` when given,
# closed, ended with 0.
gui_qlongilg_run() {
  local png=$1 listed=$2 what=$3 extras=${4:-}
  env kvxcfg="$inst" "${gui_vars[@]}" "$build/bin/qlongilg" >>"$gui_dir/qlongilg.out" 2>&1 &
  gui_pid=$!
  demo_pids+=("$gui_pid")
  gui_await "window 20900"
  gui_click 20900 1
  gui_await "control 21000 21616"
  gui_drive "text 21000 21604 $admin" "text 21000 21608 $admin_pw" "click 21000 1"
  gui_await "window 101 Dispersa Message Log"
  await "qlongilg's query to end" 60 "$listed" || fail "qlongilg to list $what" "$(gui_dump | first_bytes 600)"
  gui_grab 101 "$gui_dir/$png.png"
  [ -z "$extras" ] || "$extras"
  gui_drive "close 101"
  await "qlongilg to end" 30 gone "$gui_pid" || fail "qlongilg to end after its close" "it still runs"
  wait "$gui_pid" || fail "qlongilg to end with exit code 0" "$(tail -5 "$gui_dir/qlongilg.out")"
  echo "   qlongilg: $gui_dir/$png.png"
}

# Whether qlongilg's list holds a row with a severity icon (106 to 108) and
# its query has ended (the pointer is not the wait pointer).
gui_log_listed() {
  local dump
  dump=$(gui_dump)
  grep -q '"icon":10[678],' <<<"$dump" && ! grep -q '"pointer":"wait"' <<<"$dump"
}

# Whether it lists error lines (icon 106) and nothing else.
gui_log_errors_only() {
  local dump
  dump=$(gui_dump)
  grep -q '"icon":106,' <<<"$dump" && ! grep -q '"icon":10[78],' <<<"$dump" && ! grep -q '"pointer":"wait"' <<<"$dump"
}
