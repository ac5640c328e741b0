# More of the administration GUI qlongui, on the main part's installation
# with its server's programs running again: the history of the change
# file, the targets window and a target's connection status; the local
# queues window with an install waiting in the server's held queue, that
# queue's distributions and the confirmation of a deletion.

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
  stop_server_programs
}

# Whether LSQ of the server's own queue lists a distribution.
q_shows_distribution() {
  q_quiet LSQ "$srv"
  printf '%s\n' "$out" | grep -q 'Distribution:'
}
