# The virtual device drivers on the simulated machine manager kvxvmmrun:
# each runs a program's calls (scripts/demo-files/*.calls) against its
# device and prints what the machine did.

# vmm_run CALLS DEVICE REGEX...: the calls run; the machine's account has
# a line matching each REGEX, which is shown.
vmm_run() {
  local calls=$1 device=$2 re
  shift 2
  rc=0
  out=$("$build/bin/kvxvmmrun" "$top/scripts/demo-files/$calls" "$device" 2>&1) || rc=$?
  [ "$rc" = 0 ] || fail "kvxvmmrun $calls $device to end with 0" "exit code $rc:
$out"
  for re in "$@"; do
    expect "$re" "the machine's account of $calls to show $re"
    show "$re"
  done
}

part_virtual_devices() {
  step reboot-device "a simulated machine with the reboot device RBVD, and a program that reboots it"
  vmm_run rbvd-reboot.calls RBVD 'entry query' 'Reboot_Processor' '^reset: '
  step error-monitor "the error monitor TVVD traps a SCSI adapter's interrupt, records a command's error, and
   a program reads the record back (function 12h)"
  vmm_run tvvd-error.calls TVVD 'Hook_V86_Int_Chain 76h' 'adapter interrupt 76h' \
    'return EAX=00000000 .*ECX=00000020 .*CF=0' '^memory 00020000h'
}
