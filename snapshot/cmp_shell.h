// The desktop photo of a machine whose shell has Desktop and Start Menu
// folders, and its comparison: the folders and shortcut files found there
// recorded, then found again, and the shell statements that turn the
// recorded desktop into the current one.
//
// Photo file: records in the order found, each a 16-byte header and the
// record's bytes; numbers 32-bit little-endian.
//
// | offset | size | header field                                        |
// |--------|------|-----------------------------------------------------|
// | 0      | 4    | origin: 1 the desktop, 2 a Start Menu               |
// | 4      | 4    | found: 0 as written, 1 once the comparison met it   |
// | 8      | 4    | type: 1 folder, 2 shortcut                          |
// | 12     | 4    | length: 1308 for a folder, 1572 for a shortcut      |
//
// Folder record (zero-filled; texts NUL-ended within their field): path 0
// (260), attribute bits 260 (4), display name 264 (260), type name 524
// (520), icon file 1044 (260), icon index 1304 (4).
// Shortcut record: path 0 (260), target 260 (260), description 520 (260),
// working directory 780 (260), arguments 1040 (260), hot key 1300 (2, then
// 2 zero bytes), show command 1304 (4), icon file 1308 (260), icon index
// 1568 (4).
//
// Invariants:
//   1. A folder counts as changed when its first 1044 bytes differ ignoring
//      case, a shortcut its first 1308: the icon never counts.
//   2. A record is met again by its path, the same bytes first, else the
//      same but for case (names are case-blind on the first platform, so a
//      folder renamed only in case is the same folder).
//   3. RemoveFolder and RemoveLink are written only for a recorded path the
//      machine no longer holds; an item that is there but cannot be read is
//      logged (78, 81) and counts as met again.
//   4. The section line "[Desktop]" or "[Start Menu]" goes out before the
//      first statement under it only.
//
// How this machine's shell answers: the desktop is the user's Desktop
// folder and then the common one, each a directory; a directory is a file
// system folder, a file named "*.lnk" a shortcut (platform/shell's text
// form), any other file a plain item, and a symbolic link nothing (never
// followed). A folder's display name is its name, a shortcut's its name
// without ".lnk"; entries are taken in the order of their names. Names are
// in drive form.
#pragma once
#include <string>
#include <string_view>

// The record mode: the photo written anew from the desktop, the user's
// Start Menu and, when $(COMSTARTMNU) is a path variable, the common one.
// 0, 24 (the photo cannot be made), 26, 23 or 79.
int snp_record_shell(std::string_view photo);

// The comparison of a photo's working copy (its found flags change) with
// the machine: the desktop, removals included, and then the Start Menus.
// 0 or the first error: 23, 24, 26, 28, 34 (the modification file),
// 79.
int snp_compare_shell(std::string_view photo, std::string_view mod_path);

