# The virtual device drivers on the simulated machine manager kvxvmmrun:
# each runs a program's calls (scripts/demo-files/*.calls) against its
# device and prints what the machine did.

# vmm_run CALLS DEVICE EXPECTED: the calls run; the machine's account holds
# EXPECTED.
vmm_run() {
  rc=0
  out=$("$build/bin/kvxvmmrun" "$top/scripts/demo-files/$1" "$2" 2>&1) || rc=$?
  [ "$rc" = 0 ] || fail "kvxvmmrun $1 $2 to end with 0" "exit code $rc:
$out"
  expect "$3" "the machine's account of $1 to show $3"
  show "$3"
}

part_virtual_devices() {
  step reboot-device "a simulated machine with the reboot device RBVD, and a program that reboots it"
  vmm_run rbvd-reboot.calls RBVD '[Rr]eset|[Rr]eboot'
  step error-monitor "the error monitor TVVD traps a SCSI adapter, records a command's error, and a program
   reads the record back"
  vmm_run tvvd-error.calls TVVD '[Ee]rror'
}
