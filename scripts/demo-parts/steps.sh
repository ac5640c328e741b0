# The demonstration's steps, sourced by scripts/demo and its parts.
#
# A step prints its name and what it shows, runs, and checks what it
# shows. The first check that fails ends the demonstration at once: the
# step's name, what it expected, what it got and the message log's last
# lines, then the verdict. A command that fails where nothing checks it
# fails its step the same way (the ERR trap), so nothing is passed over.
# Every program a step starts is ended by its process id when the
# demonstration ends, however it ends.

demo_started=$SECONDS
n_passed=0
step_name=""
# The message log that a failure quotes and the end sums up: the server's
# installation's, once there is one.
demo_log=""
# The programs started, the last first when they are ended.
demo_pids=()

# step NAME WHAT: the next step begins; the one before has passed.
step() {
  [ -n "$step_name" ] && n_passed=$((n_passed + 1))
  step_name=$1
  printf '\n== %s: %s\n' "$1" "$2"
}

# note TEXT: a line of explanation inside a step.
note() { printf -- '-- %s\n' "$*"; }

# The log's last lines, indented.
log_tail() {
  if [ -n "$demo_log" ] && [ -f "$demo_log" ]; then
    echo "   the message log's last lines ($demo_log):"
    tail -n 12 "$demo_log" | cut -c1-200 | sed 's/^/     /'
  fi
}

# fail EXPECTED GOT: the current step fails and the demonstration ends.
fail() {
  trap - ERR
  printf '\ndemo: step %s FAILED\n   expected: %s\n   got:\n' "$step_name" "$1"
  printf '%s\n' "$2" | head -n 20 | cut -c1-200 | sed 's/^/     /'
  log_tail
  printf 'demo: %d steps passed, step %s failed, after %s\n' "$n_passed" "$step_name" \
    "$(demo_elapsed)"
  exit 1
}

# A command that failed where no check asked about it (in the script
# itself: a command substitution's own commands answer to the caller).
on_error() {
  [ "$BASHPID" = "$$" ] || return 0
  fail "the command to succeed" "'$2' ended with exit code $1"
}
trap 'on_error $? "$BASH_COMMAND"' ERR
set -o errtrace

demo_elapsed() {
  local s=$((SECONDS - demo_started))
  if [ $s -ge 60 ]; then printf '%d min %d s' $((s / 60)) $((s % 60)); else printf '%d s' $s; fi
}

# await WHAT SECONDS COMMAND...: polls COMMAND twice a second until it
# succeeds, at most SECONDS; past five seconds, says every ten what it
# awaits and how long so far. Returns 1 when the time is up.
await() {
  local what=$1 limit=$2 begun=$SECONDS next=10
  shift 2
  until "$@"; do
    [ $((SECONDS - begun)) -ge "$limit" ] && return 1
    if [ $((SECONDS - begun)) -ge $next ]; then
      printf '   ... awaiting %s: %d s so far\n' "$what" $((SECONDS - begun))
      next=$((next + 10))
    fi
    sleep 0.5
  done
}

# start_program DIR PROGRAM [ARGS...]: PROGRAM of the build started in the
# background in the installation DIR, its output in DIR/programs.out; its
# process id in `started_pid`.
start_program() {
  local dir=$1 program=$2
  shift 2
  env kvxcfg="$dir" PATH="$build/bin:$PATH" "$build/bin/$program" "$@" >>"$dir/programs.out" 2>&1 &
  started_pid=$!
  demo_pids+=("$started_pid")
}

# start_awaited DIR PROGRAM MESSAGE: PROGRAM started in the installation
# DIR, and awaited until its message log holds MESSAGE once more than
# before (at most 30 s): a program started again finds its last start's.
start_awaited() {
  local before
  before=$(times_logged "$1/data/kvxlog" "$3")
  start_program "$1" "$2"
  await "$2 of $(basename "$1") to log $3" 30 logged_more "$1/data/kvxlog" "$3" "$before" ||
    fail "$2 to log $3 within 30 s" "$(tail -5 "$1/programs.out")"
}
times_logged() {
  local n
  n=$(grep -ac "$2" "$1" 2>/dev/null) || :
  echo "${n:-0}"
}
logged_more() { [ "$(times_logged "$1" "$2")" -gt "$3" ]; }

# stop_program PID: SIGTERM, and its end awaited (at most 30 s; then it is
# killed and the step fails).
stop_program() {
  local pid=$1 i
  for i in "${!demo_pids[@]}"; do [ "${demo_pids[i]}" = "$pid" ] && unset 'demo_pids[i]'; done
  kill -TERM "$pid" 2>/dev/null || return 0
  if ! await "process $pid to end on SIGTERM" 30 gone "$pid"; then
    kill -KILL "$pid" 2>/dev/null
    fail "process $pid to end within 30 s of SIGTERM" "it was still running: killed"
  fi
  wait "$pid" 2>/dev/null || :
}
gone() { ! kill -0 "$1" 2>/dev/null; }

# Every program still running, ended by its process id (the last first).
stop_all() {
  local indexes=("${!demo_pids[@]}") i pid
  # The array has holes where stop_program took a process out.
  for ((i = ${#indexes[@]} - 1; i >= 0; i--)); do
    pid=${demo_pids[${indexes[i]}]}
    kill -TERM "$pid" 2>/dev/null || continue
    await "process $pid to end" 30 gone "$pid" || kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null || :
  done
  demo_pids=()
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# free_ports N: N different ports that no address of the machine holds
# now, one a line. From 32000 to 32767: a TCP/IP PORT is at most 32767,
# the tests take theirs from 20000 to 31999 and the kernel gives its own
# from 32768 up, so a demonstration run beside the tests meets neither.
free_ports() {
  python3 -c 'import random, socket, sys
held = []
for port in random.sample(range(32000, 32768), 768):
    s = socket.socket()
    try:
        s.bind(("0.0.0.0", port))
    except OSError:
        continue
    held.append(s)
    if len(held) == int(sys.argv[1]):
        break
print("\n".join(str(s.getsockname()[1]) for s in held))' "$1"
}

# listening ADDRESS PORT: whether a socket of the machine listens at the
# IPv4 ADDRESS and PORT (the kernel's table; a probe's connection would be
# taken for a call).
listening() {
  local a b c d
  IFS=. read -r a b c d <<<"$1"
  grep -qi "^ *[0-9]*: $(printf '%02X%02X%02X%02X:%04X' "$d" "$c" "$b" "$a" "$2") [0-9A-F:]* 0A " /proc/net/tcp
}

# logged LOG MESSAGE: whether the message log LOG holds MESSAGE.
logged() { grep -aq "$2" "$1" 2>/dev/null; }

# The command line in installation `inst` as its administrator: the
# command printed, its output in `out` and its exit code in `rc`. The
# output goes through a file: a program that START leaves running would
# hold a pipe open for good.
q() {
  printf 'qlon> %s\n' "$*"
  q_quiet "$@"
}
# The same without printing, for polls.
q_quiet() {
  rc=0
  env kvxcfg="$inst" KVXUSER="$admin" KVXPASSWORD="$admin_pw" PATH="$build/bin:$PATH" \
    "$build/bin/kvxqlonrun" - "$@" >"$root/qlon.out" 2>&1 </dev/null || rc=$?
  out=$(<"$root/qlon.out")
}
# q_ok WORDS...: a command that must succeed.
q_ok() {
  q "$@"
  [ "$rc" = 0 ] || fail "'$*' to succeed" "exit code $rc:
$out"
}
# q_refused MESSAGE WORDS...: a command that must be refused with MESSAGE.
q_refused() {
  local message=$1
  shift
  q "$@"
  [ "$rc" != 0 ] && printf '%s\n' "$out" | grep -q "$message" ||
    fail "'$*' refused with $message" "exit code $rc:
$out"
  show "$message"
}
# show REGEX: the lines of the last answer that match, indented.
show() { printf '%s\n' "$out" | grep -E "$1" | cut -c1-120 | sed 's/^/   /' || :; }
# expect REGEX WHAT: the last answer holds a line matching REGEX.
expect() {
  printf '%s\n' "$out" | grep -Eq "$1" || fail "$2" "$out"
}

# The request number that the last submission printed.
request_number() { printf '%s\n' "$out" | sed -n 's/.*Request number: \([0-9]*\).*/\1/p' | head -1; }

# await_request NUMBER WHAT SECONDS: LSRQ NUMBER -L until the request has
# ended; the step fails unless it ended SUCCESSFUL.
request_ended() {
  q_quiet LSRQ "$1" -L
  printf '%s\n' "$out" | grep -Eq 'Status .*(SUCCESSFUL|FAILED)'
}
await_request() {
  await "request $1 ($2) to end" "$3" request_ended "$1" ||
    fail "request $1 ($2) to end within $3 s" "$out"
  printf '%s\n' "$out" | grep -Eq 'Status .*SUCCESSFUL' || fail "request $1 ($2) to end SUCCESSFUL" \
    "$(printf '%s\n' "$out" | grep -E 'Request (identifier|type)|Status|Error level')"
  show 'Status'
}

# The end: the verdict, and the warnings and errors of each message log
# named, with their count.
demo_verdict() {
  local log n
  [ -n "$step_name" ] && n_passed=$((n_passed + 1))
  step_name=""
  printf '\ndemo: %d steps passed in %s\n' "$n_passed" "$(demo_elapsed)"
  for log in "$@"; do
    n=$(grep -acE 'KVX[A-Z0-9]{5,6}[WE]:' "$log" || :)
    echo "demo: the message log $log holds ${n:-0} warnings and errors"
    grep -aE 'KVX[A-Z0-9]{5,6}[WE]:' "$log" | head -n 20 | cut -c1-200 | sed 's/^/     /' || :
  done
}

# ---- Installations
admin=DEMOADM admin_pw=adm-pw1

# The first administrator of installation `$1` (every right), its password
# from standard input.
make_first_admin() {
  printf '%s\n' "$admin_pw" | env kvxcfg="$1" "$build/bin/kvxdbini" --first-admin "$admin" >"$1/first-admin.out" 2>&1 ||
    fail "kvxdbini --first-admin to make the first administrator $admin" "$(cat "$1/first-admin.out")"
}

# write_config DIR NAME CONFIGURATION [MORE LINES...]: the base
# configuration of an installation at the demonstration's port.
write_config() {
  local dir=$1 name=$2 kind=$3
  shift 3
  mkdir -p "$dir/data" "$dir/.platform"
  printf '%s\n' "WORKSTATION NAME: $name" "MESSAGE LOG LEVEL: N" "LOG FILE SIZE: 1000000" \
    "API TRACE FILE SIZE: 1000000" "TRACE FILE SIZE: 1000000" "TCP/IP PORT: $port" "FILE PATH: $dir/data" \
    "MACHINE TYPE: WINDOWS_NT" "CONFIGURATION: $kind" "$@" >"$dir/qlon.cfg"
}
