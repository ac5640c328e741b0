# Fifty targets that the test program kvxtsim plays in an agent
# installation of its own, each at a loopback port of its own: an
# inventory of them all and a send of the change file to them all. The
# scheduler starts at most MAX CONNECTIONS 5 sessions in one scan and the
# next scan 30 seconds later: a session per target and request, 100 in all.

n_sims=50

sims_done() {
  local id
  for id in "$inv" "$send"; do
    # shellcheck disable=SC2086 # the id is four words
    has '^request .*status 513' "$(env kvxcfg="$inst" "$build/bin/kvxtsr" tree $id 2>/dev/null)" || return 1
  done
}

part_simulated_targets() {
  step sim-targets "kvxtsim plays SIM1 to SIM$n_sims; MAX CONNECTIONS 5; the server's own agent fetches from /"
  # The server's own agent fetches the change file where the catalog keeps
  # it, so its drive C: is "/" from here on.
  printf 'MAX CONNECTIONS: 5\n' >>"$inst/qlon.cfg"
  sed -i 's|^C = .*|C = /|' "$inst/.platform/platform.ini"
  sim=$root/sim
  write_config "$sim" DEMOSIM CLIENT "SERVER: $srv TCP 127.0.0.1"
  local sims=() n=0 sim_port
  for sim_port in $(free_ports $n_sims); do
    n=$((n + 1))
    sims+=("SIM$n=$sim_port")
  done
  printf 'sim-pw1\n' | env kvxcfg="$sim" "$build/bin/kvxtgtpw" >"$sim/setup.out" 2>&1 ||
    fail "kvxtgtpw in the simulated agents' installation" "$(cat "$sim/setup.out")"
  # Its TLS identity, which the server takes, and the server's, which it takes.
  env kvxcfg="$sim" "$build/bin/kvxdbini" >>"$sim/setup.out" 2>&1 ||
    fail "kvxdbini in the simulated agents' installation" "$(cat "$sim/setup.out")"
  kvx_trust_each_other "$inst" "$sim"
  start_server_programs
  printf 'sim-pw1\n' | env kvxcfg="$inst" "$build/bin/kvxtsim" targets "${sims[@]}" >>"$sim/setup.out" 2>&1 ||
    fail "kvxtsim targets to write SIM1 to SIM$n_sims" "$(tail -5 "$sim/setup.out")"
  start_program "$sim" kvxtsim play "$srv" "${sims[@]}"
  simagent=$started_pid
  await "the simulated agents to listen" 30 logged "$sim/simagent.log" '^- ready' ||
    fail "kvxtsim to be ready" "$(tail -5 "$sim/programs.out")"

  step sim-requests "an inventory of the $n_sims targets and a send of $cf to them (about eleven minutes)"
  local names
  names=$(seq -f 'SIM%g' $n_sims | tr '\n' ' ')
  # shellcheck disable=SC2086 # the names are words
  inv=$(printf '%s\n' "$admin_pw" | env kvxcfg="$inst" "$build/bin/kvxtsr" submit --released "$admin" $names)
  # shellcheck disable=SC2086
  send=$(printf '%s\n' "$admin_pw" | env kvxcfg="$inst" "$build/bin/kvxtsr" submit --released --send "$cf" \
    "$admin" $names)
  echo "   the inventory: $inv; the send: $send"
  await "every target of both requests to complete" 1200 sims_done ||
    fail "both requests complete on every target within 20 min" "$(
      # shellcheck disable=SC2086
      env kvxcfg="$inst" "$build/bin/kvxtsr" tree $send | grep -vc 'status 513') lines of the send's tree not complete"
  echo "   sessions started a minute (KVXRX005I), never more than five at once:"
  grep -aE 'KVXRX005I.*SIM[0-9]' "$demo_log" | awk '{print substr($2, 1, 5)}' | uniq -c | sed -n 1,14p |
    sed 's/^/    /'
  stop_program "$simagent"
  stop_server_programs
}
