// Program Manager's desktop profile and its comparison: the groups and
// items that Program Manager ("PROGMAN", platform/dde) describes, kept in an
// INI file, and the group statements that turn the recorded desktop into
// the current one.
//
// The profile (sections and keys as written; values as the reply's fields
// stand, read back without outer blanks and one pair of enclosing quotes):
//   [DESKTOP]   GROUPS=<group>,<group>,...      (no blanks)
//   [GROUP_<group>]
//               GROUPFILEPATH, ITEMSINTOGROUP   fields 2 and 3 of the group line
//               GROUPFLAG                       the rest after its third comma
//               ITEMS=<item> ,<item> ,...       a blank and a comma before each later one
//               STATUS=ADDED|UNDELETABLE|CANCELLED   (the comparison's copy only)
//   [ITEM_<item>GROUP_<group>]
//               COMMANDLINE, DEFAULTDIR, ICONPATH, XPOSINTOGROUP, YPOSINTOGROUP,
//               ICONINDEX, SHORTCUTKEY, MINIMIZEDFLAG   fields 2 to 9 of the item line
//               STATUS=ADDED|MODIFIED|CANCELLED      (the comparison's copy only)
//
// A description's fields are separated by commas outside double quotes;
// before it is split every such comma gets a blank in front of it, so each
// field but a line's last ends with a blank. Group and item names are
// members of GROUPS and ITEMS only as whole elements, compared ignoring
// case.
//
// The comparison works on a copy of the recorded profile. Its states: as
// recorded; after the check, only the new, changed and vanished groups and
// items with their statuses; after the statements, with the CANCELLED
// statuses written. Paths are names in drive form.
#pragma once
#include <string>
#include <string_view>

// One request in text format to Program Manager within 10 seconds: 0 with
// the reply (message 23 logged when it is empty), 401 (the request failed;
// what arrived is kept) or 402 (no conversation), each logged as message 23
// with the exchange's error.
int snp_dde_request_text(std::string_view item, std::string& reply);

// Records a group's description into the profile; `mode` 2 marks the group
// and each item ADDED. 0, or 53 when the profile cannot be written.
int snp_record_group_reply(std::string_view profile, std::string_view description, int mode);

// The record mode: the profile made anew from every group Program Manager
// lists (a group whose description cannot be had is logged and left out).
// No list: the message box "SendShellCommand(GETGROUP) failed!" and nothing
// written. 0, or 53.
int snp_record_progman(std::string_view profile);

// The comparison of the recorded profile's copy with Program Manager's
// groups: CreateGroup, DeleteGroup, AddGroupItem and DelGroupItem under the
// section PROGMAN.INI, the section written only when a statement follows.
// 0, 401 or 402 (no group list: no statement), 53, or the modification
// file's error.
int snp_compare_progman(std::string_view profile_copy, std::string_view mod_path);
