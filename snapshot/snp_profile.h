// The change-file profile that the post pass writes: the package's head,
// its token defaults, the update pass run after installation, and one file
// object per added or changed file and per file of the package directory.
//
// Layout (every line ended by a line end):
//   GLOBAL NAME:      <NAME>.REF.<LEVEL>.<VERSION>
//   DESCRIPTION:      <NAME>
//   CHANGE FILE TYPE: GEN | APPLSHARE (share mode)
//   COMPRESSION TYPE: NONE
//   <empty>
//   POST-INSTALL:  SNAPUPD.EXE /MOD:$(<TOKEN>)\<LEAF>\SNAPUPD.MOD /DRIVE:$(<TOKEN>)
//                  only when the install directory holds a non-empty
//                  "SNAPUPD.MOD" or "DELTAREG"
//   <empty>
//   DEFAULT TOKEN:  <TOKEN>=<target drive>
//   DEFAULT TOKEN:  <name>=<value>   each path variable but the package
//                                    token and COMMA, in table order
//   <empty>
//   then per object: <empty>, "OBJECT:", "SOURCE NAME:        <host path>",
//   "TARGET NAME:        <drive form with path variables>",
//   "TYPE:               FILE" (FILE_WITH_TOKENS for SNAPUPD.MOD and
//   DELTAREG), "ACTION:             COPY"
// The source is the file as the build opens it on this machine (the drive
// table applied); the target keeps the path variables, which the agent
// replaces by its own values and places through its own drive table.
// The package directory is the target drive, "\" and LEAF, the part of
// NAME after its last backslash.
#pragma once
#include <string>
#include <string_view>

#include "snapshot/snp_workarea.h"

// The package directory of the pass ("C:\ACME.EDITOR.V1").
std::string snp_package_dir(const SnpPass& pass);

// Creates the profile (an existing one replaced) with its head: 0, or 18
// when it cannot be created (nothing is written).
int snp_profile_head(const SnpPass& pass);

// Appends one object section for the file `full_path` (drive form): 0, or
// 18 when the profile cannot be opened.
int snp_profile_object(const SnpPass& pass, std::string_view full_path);

// One object per line of the work directory's "filesys.dif", which is then
// deleted: 0, 36 when there is no difference list (not logged), or the
// failing object's code (message 6).
int snp_profile_difference_objects(const SnpPass& pass);

// Creates the package directory, copies every file of the install
// directory into it with an object section each, then deletes the install
// directory's files: 0 or the walk's result.
int snp_profile_package_objects(const SnpPass& pass);
