#!/usr/bin/env bash
# The demonstration's own helpers (scripts/lib.sh, scripts/demo-parts/steps.sh)
# on small stand-ins: a check over an output large enough that a pipe into
# grep -q would end its writer with SIGPIPE; the stop of a program that
# ends in order, ended before it was stopped, or ended with another status;
# the verdict over a message log with an error caused on purpose, and an
# error or a warning that is not; a program that listens at its port and one whose port
# another process holds. Each case runs the helpers in a shell of its own,
# as scripts/demo does, and checks its exit code and what it printed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
n_failed=0

# run_case NAME WANT_RC WANT_TEXTS SCRIPT: SCRIPT after the helpers are
# sourced, with a build of stand-in programs in $build; its exit code must
# be WANT_RC and its output must hold each of WANT_TEXTS ('|' between).
run_case() {
  local name=$1 want_rc=$2 script=$4 rc=0 out want missing=""
  mkdir -p "$work/$name/inst"
  out=$(cd "$work/$name" && bash -c '
    set -euo pipefail
    top=$1 build=$2 root=$3
    source "$top/scripts/lib.sh"
    source "$top/scripts/demo-parts/steps.sh"
    eval "$4"' _ "$top" "$work/build" "$work/$name" "$script" 2>&1) || rc=$?
  IFS='|' read -r -a want <<<"$3"
  for w in "${want[@]}"; do [[ $out == *"$w"* ]] || missing+=" [$w]"; done
  if [ "$rc" != "$want_rc" ] || [ -n "$missing" ]; then
    printf 'FAILED %s: exit code %s (wanted %s), missing:%s\n%s\n' "$name" "$rc" "$want_rc" "${missing:- none}" "$out"
    n_failed=$((n_failed + 1))
  else
    printf 'ok %s\n' "$name"
  fi
}

# The stand-in programs.
mkdir -p "$work/build/bin"
stand_in() { printf '#!/usr/bin/env bash\n%s\n' "$2" >"$work/build/bin/$1"; chmod +x "$work/build/bin/$1"; }
stand_in orderly 'trap "echo ending; exit 0" TERM; echo running; while :; do sleep 0.05; done'
stand_in early 'echo "started, and gone at once"; exit 0'
stand_in status3 'trap "echo leaks found; exit 3" TERM; while :; do sleep 0.05; done'
stand_in untrapped 'exec sleep 300'
stand_in listener 'exec python3 -c "import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((\"127.0.0.1\", int(sys.argv[1]))); s.listen(); time.sleep(300)" "$1"'

# A megabyte of output whose first line is the one looked for: grep -q
# leaves after its first read, a writer behind a pipe would still write.
run_case sigpipe-sized 0 'every check passed' '
  out=$(seq -f "line %g of a long answer: Status . . . : SUCCESSFUL" 40000)
  for i in $(seq 50); do
    has "line 1 of" "$out"
    has -E "^line 1 of .*SUCCESSFUL$" "$out"
    expect "Status .*SUCCESSFUL" "the status"
  done
  ! has "line 40001 of" "$out"
  echo "every check passed"'

run_case stop-orderly 0 'stopped' 'start_program "$root/inst" orderly; await "it to run" 10 logged "$root/inst/programs.out" running
  stop_program "$started_pid"; echo stopped'
run_case stop-ended-early 1 'step s FAILED|early of inst (process|to run until it was stopped|it had ended already, exit code 0|started, and gone at once' \
  'start_program "$root/inst" early; sleep 0.5; step s "a stop"; stop_program "$started_pid"; echo not reached'
run_case stop-other-status 1 'step s FAILED|status3 of inst (process|to end on SIGTERM with exit code 0|exit code 3|leaks found' \
  'start_program "$root/inst" status3; sleep 0.3; step s "a stop"; stop_program "$started_pid"; echo not reached'
run_case stop-by-signal 1 'step s FAILED|ended by signal TERM (status 143)' \
  'start_program "$root/inst" untrapped; sleep 0.3; step s "a stop"; stop_program "$started_pid"'

log_lines='"2027/01/01 10:00:00 DEMOSRV 1 KVXDB182E: The installation has its first administrator already." \
  "2027/01/01 10:00:01 DEMOSRV 1 KVXSH001I: The scheduler has started."'
run_case verdict-on-purpose 0 'KVXDB182E 1 time(s): the second administrator, on purpose' "
  printf '%s\n' $log_lines >\"\$root/kvxlog\"
  expect_logged 'the second administrator' KVXDB182E
  demo_verdict \"\$root/kvxlog\""
run_case verdict-unexpected-error 1 '1 error(s) that no step caused on purpose|KVXRB120E: Wrong password|FAILED: the message logs hold 1 errors' "
  printf '%s\n' $log_lines '2027/01/01 10:00:02 DEMOSRV 1 KVXRB120E: Wrong password for user DEMOADM.' \
    >\"\$root/kvxlog\"
  expect_logged 'the second administrator' KVXDB182E
  demo_verdict \"\$root/kvxlog\"; echo not reached"
run_case verdict-unexpected-warning 0 '1 warning(s) that no step caused on purpose|KVXFS029W: DEMO.X is already' "
  printf '%s\n' $log_lines '2027/01/01 10:00:02 DEMOSRV 1 KVXFS029W: DEMO.X is already in the catalog.' \
    >\"\$root/kvxlog\"
  expect_logged 'the second administrator' KVXDB182E
  demo_verdict \"\$root/kvxlog\""

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
run_case listens 0 'listens' "start_program \"\$root/inst\" listener $port; step s 'a listener'
  await_listener \"\$started_pid\" 127.0.0.1 $port; echo listens; stop_all"
run_case nothing-listens 1 'nothing listens at 127.0.0.1' "start_program \"\$root/inst\" orderly; step s 'a listener'
  await_listener() { await x 1 listens_now \"\$@\" || fail 'to listen' \"\$listener_why\"; }
  await_listener \"\$started_pid\" 127.0.0.1 $port"
python3 -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(); time.sleep(60)' "$port" &
holder=$!
await_port() { for _ in $(seq 100); do [ -n "$(ss -Hltn "sport = :$1" 2>/dev/null)" ] && return; sleep 0.05; done; }
await_port "$port"
run_case port-taken 1 "127.0.0.1:$port is held by another process: $holder" "start_program \"\$root/inst\" orderly
  step s 'a listener'; SECONDS=0; await_listener \"\$started_pid\" 127.0.0.1 $port"
kill "$holder"
wait "$holder" 2>/dev/null || :

[ "$n_failed" = 0 ] || { echo "$n_failed case(s) failed"; exit 1; }
echo "every case passed"
