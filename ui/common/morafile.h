// File names that dialogs ask for: a Filename qualifies a name, checks it
// and keeps either the accepted name or the string id of the message that
// says why it was refused. A ServerFilename names a file on the server
// (the basic checks only), a LocalFilename one on this machine (also its
// separators and whether it is a directory or an existing file).
//
// gfn_build_glob here is the one of mrxcvgfn.h over the GUI's own task
// context and session.
#pragma once
#include <cstdint>
#include <string>

#include "mora/co/glob.h"
#include "ui/common/mrxcvgfn.h"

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

short gfn_build_glob(cat_entry_key* entry, unsigned long objectType, short type, const char* base, const char* part1,
                     const char* part2, const char* part3);
