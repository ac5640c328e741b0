// The defaults of a general change file's new objects and the columns of
// its object list: MohDefault, which captures a new object's attributes
// and proposes a remote file's derived names from the replacements it has
// learnt, and the list's format flags with their dialog MicroObjectFormat.
//
// Records of the window-settings file (ui/common/gi_cfg.h), little-endian:
//
//   id 3701, 1024 bytes (MohDefault)       id 3051, 28 bytes (moh_fmt_flags)
//     offset size                            offset size
//          0  256 prefix, source at install       0  4 show size
//        256  256 its replacement                 4  4 show owner
//        512  256 prefix, target name             8  4 show group
//        768  256 its replacement                12  4 show general attributes
//                                                16  4 show UNIX attributes
//                                                20  4 show NetWare attributes
//                                                24  4 show wildcard expansion
//
// A replacement pair is learnt from a remote file the administrator
// confirmed: the names' common ending (counted in characters from the end)
// is cut off both; what is left of the source name is the prefix, what is
// left of the derived name its replacement. An empty prefix matches every
// name. Pairs are never cleared, only replaced by the next confirmation.
#pragma once
#include <cstdint>

#include "mora/cc/cc_agdrv.h"
#include "ui/changefile_prep/mrxgipat.h"
#include "ui/common/moractl.h"
#include "ui/common/moradlg.h"
#include "ui/framework/mrxcvctl.h"

inline constexpr short GI_CFG_MOH_DEFAULTS = 3701;
inline constexpr short GI_CFG_MOH_FORMAT = 3051;

struct gi_moh_paths {
  char source[256];       // the leading part of a source name; empty: none remembered
  char replacement[256];  // what takes its place
};
static_assert(sizeof(gi_moh_paths) == 512);

// out (256 characters) = the pair's replacement and the rest of `source`
// behind its prefix, when the prefix is empty or begins `source` (bytes,
// case-sensitive) and the result is shorter than 256; otherwise `source`.
void subst_paths(const gi_moh_paths* pair, const char* source, char* out);
// The pair learnt from `source` and the name `derived` from it.
void find_paths(gi_moh_paths* pair, const char* source, const char* derived);

class MohDefault {
 public:
  // Loads record 3701; the pairs stay empty when it cannot be read.
  MohDefault();
  // Stores record 3701; a failed write logs KVXGI025E.
  ~MohDefault();
  MohDefault(const MohDefault&) = delete;
  MohDefault& operator=(const MohDefault&) = delete;

  // A new object's defaults: its captured attributes and, for a remote
  // file, its source at install and target name. 0, or the capture's code.
  uint16_t SetDefault(ag_moh_info* header);
  // Learns both pairs from a confirmed remote file; others change nothing.
  void MohAccepted(const ag_moh_info* header);

  const gi_moh_paths& install_pair() const { return paths_[0]; }
  const gi_moh_paths& target_pair() const { return paths_[1]; }

 private:
  gi_moh_paths paths_[2];  // source at install, target name
};

// Which optional columns the object list shows (0 off, else on).
struct moh_fmt_flags {
  uint32_t show_size;
  uint32_t show_owner;
  uint32_t show_group;
  uint32_t show_general;
  uint32_t show_unix;
  uint32_t show_netware;
  uint32_t show_expansion;
};
static_assert(sizeof(moh_fmt_flags) == 28);

// The format dialog ("Files in Change File Format", 1200): six boxes for
// the optional columns (open only for change-file type 11) and, in
// display mode only, one for the wildcard expansion. OK stores the boxes
// that are open into the caller's flags; Cancel leaves them.
class MicroObjectFormat : public MoraDlg {
 public:
  MicroObjectFormat(Window* parent, moh_fmt_flags* flags, unsigned short cftype, DialogMode mode);
  ~MicroObjectFormat() override;
  void _build() override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  moh_fmt_flags* flags_;
  unsigned short cftype_;
  DialogMode mode_;
  FixedText intro_, general_, action_, source_, attributes_;
  CheckBox size_, owner_, group_, generalAttrs_, unixAttrs_, netware_, expansion_;
};

// Record 3051, or all-zero flags when it cannot be read.
moh_fmt_flags gi_read_moh_format();
// 0 or the settings file's code.
short gi_write_moh_format(const moh_fmt_flags& flags);
