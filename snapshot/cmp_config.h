// The comparison of the saved and the live CONFIG.SYS or AUTOEXEC.BAT,
// statement by statement, written as command, token and line statements of
// the modification file.
//
// A line's statement kind is its command (sca.h) when that counts as a
// statement: every CONFIG.SYS command but REM; in AUTOEXEC.BAT APPEND, CHCP,
// CTTY, DEBUG, DOSSHELL, EMM386, FDISK, GRAFTABL, KEYB, LH, LOADHIGH, MODE,
// NLSFUNC, PATH, SELECT and SET. Two lines are the same statement when both
// have no kind and are equal without regard to case, or when their kinds
// agree and so do their names (the driver's or program's file name of
// DEVICE, DEVICEHIGH, INSTALL and LOADHIGH, the device of MODE, the
// variable of SET; none for the other kinds).
//
// The lines pair in the greedy pass of snp_text.h; a statement found by the
// look-ahead (U) stays paired when as many surviving lines stand before it
// in both files, else it is deleted at its old place and added at its new
// one. Added lines at the top of the new file are written TOP (last first),
// at its bottom BOTTOM, others undetermined (message 36, except for APPEND,
// PATH and SET). APPEND, PATH and SET values are compared token by token
// (';'): DeleteToken, then InsertToken (LEFT run last first, RIGHT run,
// undetermined with message 38).
//
// Results: 0, the loading's numbers, 35 (a program statement without a
// file name), 39 (a SET without a variable), 40 (a MODE without a device),
// 37 (a statement the file holds twice), 24 or 34 from the writers. A
// failure ends the comparison; what was written before it stays.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The file kinds: 0 CONFIG.SYS, 1 AUTOEXEC.BAT.
inline constexpr int kSnpConfigSys = 0, kSnpAutoexecBat = 1;

// One line as a statement: its kind (the command code, or -1), the
// command's word and the text after it.
struct SnpStatement {
  int kind = -1;
  std::string keyword, parameters;
};
int snp_fetch_statement(std::string& line, uint16_t n, std::string_view image, SnpStatement& st, int file_kind);
// The command code when it counts as a statement, else -1.
int snp_statement_kind(int code, int file_kind);

// Compares the saved copy in `saved_dir` (drive form) with the live file in
// the root of the Windows directory's drive. Without a saved copy nothing
// is compared: 0.
int snp_compare_system_file(int file_kind, std::string_view mod_path, std::string_view saved_dir);
