# The server started and stopped through the machine's service "Quillon",
# whose service program kvxsagnt starts the request handler, the scheduler
# and the server's own agent.

# The service's registry key and the programs it starts, as a machine's
# set-up writes them, where the installation has none yet.
register_service() {
  local hive=$inst/.platform/registry/HKLM
  mkdir -p "$(dirname "$hive")"
  [ -s "$hive" ] || echo 'KVXREG 1' >"$hive"
  grep -q 'Services\\Quillon$' "$hive" && return 0
  note "the service's registry key and [kvxsagnt] normal written, as a machine's set-up does"
  printf '%s\n' 'K =SYSTEM\CurrentControlSet\Services\Quillon' 'V 1 =DisplayName =Quillon%00' \
    "V 2 =ImagePath =$build/bin/kvxsagnt%20X%00" 'V 4 =Start =%03%00%00%00' >>"$hive"
  printf '[kvxsagnt]\nnormal = %s\n' "$build/bin/kvxrhmn; $build/bin/kvxschd; $build/bin/kvxcmps" \
    >>"$inst/.platform/platform.ini"
}

# The process ids of the programs the last START started, from the log.
service_programs() {
  local p
  for p in kvxrhmn kvxschd kvxcmps; do
    grep -a "Task $p started, process id" "$demo_log" | tail -1 | sed 's/.*process id \([0-9]*\).*/\1/'
  done
}
all_gone() { local p; for p in "$@"; do gone "$p" || return 1; done; }

# START: the service program runs the server's programs; they are ended
# with the demonstration's own should it end first.
service_start() {
  q_ok START
  expect 'The server was started' "START to say the server was started"
  show 'started'
  mapfile -t running < <(service_programs)
  [ ${#running[@]} = 3 ] && ! all_gone "${running[@]}" ||
    fail "kvxrhmn, kvxschd and kvxcmps running" "$(tail -5 "$demo_log")"
  local service_pid
  service_pid=$(awk '{print $4}' "/proc/${running[0]}/stat")
  demo_pids+=("$service_pid" "${running[@]}")
  echo "   the service program $service_pid runs kvxrhmn, kvxschd and kvxcmps: ${running[*]}"
}
service_stop() {
  q_ok STOP -K
  await "the service's programs to end" 60 all_gone "${running[@]}" ||
    fail "the programs ${running[*]} to end after STOP -K" "still running: $(IFS=,; ps -o pid=,args= -p "${running[*]}" | cut -c1-100)"
  echo "   ended: ${running[*]}"
}

part_service() {
  step service-start "START: the system started through its service"
  register_service
  service_start
  note "START again: the system runs already, and stays as it is"
  q_refused KVXCL065E START
  step service-stop "STOP -K ends the service's programs; START brings them back; STOP -K again"
  service_stop
  service_start
  service_stop
}
