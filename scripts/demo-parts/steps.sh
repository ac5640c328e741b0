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
  printf '%s\n' "$2" | sed -n 1,20p | cut -c1-200 | sed 's/^/     /'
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
  demo_program[$started_pid]="$program of $(basename "$dir")"
  demo_output[$started_pid]=$dir/programs.out
}
# What the demonstration started, by process id: the program and its
# installation, and the file its output goes to.
declare -gA demo_program=() demo_output=()
# A process by its program, where the demonstration started it.
program_of() { printf '%s' "${demo_program[$1]:-process $1}${demo_program[$1]:+ (process $1)}"; }
# The last lines its installation's programs wrote.
output_tail() {
  local file=${demo_output[$1]:-}
  [ -n "$file" ] && [ -s "$file" ] || return 0
  printf '\nthe last lines of %s:\n%s' "$file" "$(tail -n 8 "$file")"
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
# killed and the step fails). The program must have run until now and end
# in order, with exit code 0: one that crashed, ended early, or reported
# leaks under the sanitizers fails the step with its last lines.
stop_program() {
  local pid=$1 i status=0
  for i in "${!demo_pids[@]}"; do [ "${demo_pids[i]}" = "$pid" ] && unset 'demo_pids[i]'; done
  if gone "$pid"; then
    wait "$pid" 2>/dev/null || status=$?
    fail "$(program_of "$pid") to run until it was stopped" "it had ended already, $(exit_text "$status")$(output_tail "$pid")"
  fi
  kill -TERM "$pid" 2>/dev/null || :
  if ! await "process $pid to end on SIGTERM" 30 gone "$pid"; then
    kill -KILL "$pid" 2>/dev/null
    fail "$(program_of "$pid") to end within 30 s of SIGTERM" "it was still running: killed$(output_tail "$pid")"
  fi
  wait "$pid" 2>/dev/null || status=$?
  [ "$status" = 0 ] ||
    fail "$(program_of "$pid") to end on SIGTERM with exit code 0" "$(exit_text "$status")$(output_tail "$pid")"
}
# ended_in_order PID: a program that was to end by itself (and has: the
# step awaited it) ended with exit code 0.
ended_in_order() {
  local pid=$1 i status=0
  for i in "${!demo_pids[@]}"; do [ "${demo_pids[i]}" = "$pid" ] && unset 'demo_pids[i]'; done
  wait "$pid" 2>/dev/null || status=$?
  [ "$status" = 0 ] || fail "$(program_of "$pid") to end with exit code 0" "$(exit_text "$status")$(output_tail "$pid")"
}
# An exit status as words: a signal's name past 128.
exit_text() {
  if [ "$1" -gt 128 ] && [ "$1" -lt 160 ]; then
    printf 'ended by signal %s (status %d)' "$(kill -l $(($1 - 128)) 2>/dev/null || echo $(($1 - 128)))" "$1"
  else
    printf 'exit code %d' "$1"
  fi
}
# stop_started: every program the demonstration started and has not
# stopped, stopped as stop_program does (the last first).
stop_started() {
  local indexes=("${!demo_pids[@]}") i pid
  for ((i = ${#indexes[@]} - 1; i >= 0; i--)); do
    pid=${demo_pids[${indexes[i]}]}
    [ -n "${demo_program[$pid]:-}" ] && stop_program "$pid"
  done
  return 0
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

# listener_of PID ADDRESS PORT: whether PID, or a process it started,
# holds the socket that listens at the IPv4 ADDRESS and PORT (by its inode
# in the kernel's table and the processes' descriptors); says otherwise who
# holds it (status 3), or that none listens there (status 1).
listener_of() {
  python3 - "$@" <<'PY'
import os, socket, struct, sys
pid, address, port = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
local = "%08X:%04X" % (struct.unpack("<I", socket.inet_aton(address))[0], port)
inodes = set()
with open("/proc/net/tcp") as f:
    for line in f.readlines()[1:]:
        w = line.split()
        if w[1] == local and w[3] == "0A":
            inodes.add(w[9])
if not inodes:
    print(f"nothing listens at {address}:{port}")
    sys.exit(1)
parents, holders = {}, []
for p in filter(str.isdigit, os.listdir("/proc")):
    try:
        with open(f"/proc/{p}/stat") as f:
            parents[int(p)] = int(f.read().rsplit(")", 1)[1].split()[1])
        for fd in os.listdir(f"/proc/{p}/fd"):
            if os.readlink(f"/proc/{p}/fd/{fd}")[8:-1] in inodes:
                holders.append(int(p))
    except OSError:
        continue
def started_by(p):
    while p > 1:
        if p == pid:
            return True
        p = parents.get(p, 0)
    return False
if any(started_by(h) for h in holders):
    sys.exit(0)
def name(p):
    try:
        with open(f"/proc/{p}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").replace(b"\n", b" ").decode(errors="replace").strip()[:100]
    except OSError:
        return "?"
print(f"{address}:{port} is held by another process: " +
      (", ".join(f"{h} ({name(h)})" for h in sorted(set(holders))) or "one this user cannot see"))
sys.exit(3)
PY
}
# await_listener PID ADDRESS PORT: until PID (or a process it started)
# listens at ADDRESS:PORT, at most 30 s; the step fails otherwise with who
# holds the port and the program's last lines: a program whose listener
# could not start would pass every other check.
await_listener() {
  await "$(program_of "$1") to listen at $2:$3" 30 listens_now "$@" ||
    fail "$(program_of "$1") to listen at $2:$3" "$listener_why$(output_tail "$1")"
}
# Polled until the program listens or another process holds the port.
listens_now() {
  local rc=0
  listener_why=$(listener_of "$@") || rc=$?
  [ "$rc" != 1 ] || return 1
  [ "$rc" = 0 ] || fail "$(program_of "$1") to listen at $2:$3" "$listener_why$(output_tail "$1")"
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
  [ -n "${demo_expected[$message]:-}" ] || expect_logged "'$*' refused" "$message"
  q "$@"
  [ "$rc" != 0 ] && has "$message" "$out" ||
    fail "'$*' refused with $message" "exit code $rc:
$out"
  show "$message"
}
# show REGEX: the lines of the last answer that match, indented.
show() { printf '%s\n' "$out" | grep -E "$1" | cut -c1-120 | sed 's/^/   /' || :; }
# expect REGEX WHAT: the last answer holds a line matching REGEX.
expect() {
  has -E "$1" "$out" || fail "$2" "$out"
}

# The request number that the last submission printed.
request_number() { printf '%s\n' "$out" | sed -n 's/.*Request number: \([0-9]*\).*/\1/p' | sed -n 1p; }

# await_request NUMBER WHAT SECONDS: LSRQ NUMBER -L until the request has
# ended; the step fails unless it ended SUCCESSFUL.
request_ended() {
  q_quiet LSRQ "$1" -L
  has -E 'Status .*(SUCCESSFUL|FAILED)' "$out"
}
await_request() {
  await "request $1 ($2) to end" "$3" request_ended "$1" ||
    fail "request $1 ($2) to end within $3 s" "$out"
  has -E 'Status .*SUCCESSFUL' "$out" || fail "request $1 ($2) to end SUCCESSFUL" \
    "$(printf '%s\n' "$out" | grep -E 'Request (identifier|type)|Status|Error level')"
  show 'Status'
}

# The warnings and errors the demonstration causes on purpose (a refused
# logon, a command refused as it should be), by message number, with what
# caused them: the verdict names them and fails on any other.
declare -gA demo_expected=()
# expect_logged WHY MESSAGE...: the MESSAGEs will be logged, caused by WHY.
expect_logged() {
  local why=$1 id
  shift
  for id in "$@"; do demo_expected[$id]=$why; done
}

# The end: the verdict, and the warnings and errors of each message log
# named: the ones caused on purpose counted with their cause, any other
# shown; an error that no step caused fails the demonstration.
demo_verdict() {
  local log line id kind n_unexpected=0
  [ -n "$step_name" ] && n_passed=$((n_passed + 1))
  step_name=""
  printf '\ndemo: %d steps passed in %s\n' "$n_passed" "$(demo_elapsed)"
  for log in "$@"; do
    local -A seen=()
    local errors=() warnings=() ids=() n_all=0
    while IFS= read -r line; do
      [[ $line =~ (KVX[A-Z0-9]{5,6}([WE])): ]] || continue
      id=${BASH_REMATCH[1]} kind=${BASH_REMATCH[2]}
      n_all=$((n_all + 1))
      if [ -n "${demo_expected[$id]:-}" ]; then
        [ -n "${seen[$id]:-}" ] || ids+=("$id")
        seen[$id]=$((${seen[$id]:-0} + 1))
      elif [ "$kind" = E ]; then
        errors+=("$line")
      else
        warnings+=("$line")
      fi
    done <"$log"
    echo "demo: the message log $log holds $n_all warnings and errors"
    for id in "${ids[@]}"; do
      printf '     %s %d time(s): %s, on purpose\n' "$id" "${seen[$id]}" "${demo_expected[$id]}"
    done
    if [ ${#warnings[@]} -gt 0 ]; then
      echo "   ${#warnings[@]} warning(s) that no step caused on purpose:"
      printf '%s\n' "${warnings[@]}" | sed -n 1,20p | cut -c1-200 | sed 's/^/     /'
    fi
    if [ ${#errors[@]} -gt 0 ]; then
      echo "   ${#errors[@]} error(s) that no step caused on purpose:"
      printf '%s\n' "${errors[@]}" | sed -n 1,20p | cut -c1-200 | sed 's/^/     /'
      n_unexpected=$((n_unexpected + ${#errors[@]}))
    fi
    unset seen
  done
  if [ "$n_unexpected" -gt 0 ]; then
    printf 'demo: FAILED: the message logs hold %d errors that no step caused on purpose\n' "$n_unexpected"
    exit 1
  fi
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
