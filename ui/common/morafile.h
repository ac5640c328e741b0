// File names that dialogs ask for: a Filename qualifies a name, checks it
// and keeps either the accepted name or the string id of the message that
// says why it was refused. A ServerFilename names a file on the server
// (the basic checks only), a LocalFilename one on this machine (also its
// separators and whether it is a directory or an existing file).
//
// gfn_build_glob builds the global file name of a change file (type 2 REF,
// 3 UPD, 4 FIX) or of a data file (type 1) from its base and up to three
// parts, at most 64 characters in all, and has the user-command library
// check it against the server's catalog.
#pragma once
#include <cstdint>
#include <string>

#include "mora/co/glob.h"

inline constexpr unsigned FILENAME_CHARS = 256;
inline constexpr uint32_t IDS_NO_FILE_NAME = 3459;     // "You have not entered a file name."
inline constexpr uint32_t IDS_NAME_IS_DIRECTORY = 3460;
inline constexpr uint32_t IDS_NULL_DIRECTORY = 3461;    // also: no name accepted yet
inline constexpr uint32_t IDS_NAME_TOO_LONG = 3462;

class Filename {
 public:
  Filename() = default;
  virtual ~Filename() = default;
  // Qualifies `name` in place (the buffer holds FILENAME_CHARS), checks it
  // and keeps it when valid; the new status. A refused name leaves the
  // earlier one stored but no longer handed out.
  uint32_t ChangeFileName(char* name);
  // The status; the stored name is copied only when it is 0.
  uint32_t GetFileName(char* buffer) const;
  virtual uint32_t CheckFileName(char* name);

 private:
  char name_[FILENAME_CHARS] = {};
  uint32_t status_ = IDS_NULL_DIRECTORY;
};

class ServerFilename : public Filename {};

class LocalFilename : public Filename {
 public:
  uint32_t CheckFileName(char* name) override;
  int FileExists() const { return exists_; }

 private:
  int exists_ = 0;
};

inline constexpr unsigned GFN_MAX_CHARS = 64;
inline constexpr int16_t GI_RC_GFN_TOO_LONG = 0x7018;

// The global name of the base, the type token and the parts that are given
// and not empty, joined by dots; empty when it would pass 64 characters.
std::string gfn_compose(short type, const char* base, const char* part1, const char* part2, const char* part3);
// 0, GI_RC_GFN_TOO_LONG, or the code of the library's check (which fills
// `entry` with the name's catalog key).
short gfn_build_glob(cat_entry_key* entry, unsigned long objectType, short type, const char* base, const char* part1,
                     const char* part2, const char* part3);
