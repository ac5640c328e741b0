// One filter of the catalog browser: a global-name mask (dotted, with the
// wildcards * and ?; "*" is every name) and the classification the
// catalog is listed by (the view). A named filter is kept in the settings
// profile "CATFLTR.INI", application "FilterInfo", under its name exactly
// as typed; the value is the view in unsigned decimal, one blank, the
// mask. Read back, the value's first blank-separated word is the view
// (its leading digits; none give 0) and the second the mask (none: an
// empty mask), so a mask holds no blanks.
//
// The object type and the change-file type are the include dialog's
// working fields, derived from the view there; they are never stored.
#pragma once
#include <cstdint>
#include <string>

class CatalogFilter {
 public:
  static constexpr const char* kProfile = "CATFLTR.INI";
  static constexpr const char* kApplication = "FilterInfo";
  // Classifications the browser lists by.
  static constexpr uint32_t kViewAll = 0xC0;
  static constexpr uint32_t kMicrocode = 0x10100000;
  static constexpr uint32_t kSoftware = 0x10300000;
  static constexpr uint32_t kProcedure = 0x10500000;
  static constexpr uint32_t kFlatData = 0x20100000;
  static constexpr uint32_t kRelationalData = 0x20200000;
  static constexpr uint32_t kApplShare = 0x30100000;
  static constexpr uint32_t kGeneric = 0x1030E801;
  static constexpr uint32_t kOrlaneCid = 0x1030E402;
  static constexpr uint32_t kDosCid = 0x1030E503;
  static constexpr uint32_t kWinCid = 0x1030E504;
  // The change-file type when none is chosen.
  static constexpr uint32_t kNoChangeFileType = 1;

  // Empty mask and name; the creator sets the view before use.
  CatalogFilter() = default;
  // The filter stored under `name` (load). Profile errors pass to the
  // caller.
  explicit CatalogFilter(const std::string& name);

  const std::string& mask() const { return mask_; }
  const std::string& name() const { return name_; }
  uint32_t changeFileType() const { return changeFileType_; }
  uint32_t objectType() const { return objectType_; }
  uint32_t view() const { return view_; }
  void setMask(const std::string& mask) { mask_ = mask; }
  void setName(const std::string& name) { name_ = name; }
  void setChangeFileType(uint32_t type) { changeFileType_ = type; }
  void setObjectType(uint32_t type) { objectType_ = type; }
  void setView(uint32_t view) { view_ = view; }

  // View and mask from the key of this name. Profile errors (no such key)
  // pass to the caller.
  void load();
  // "<view> <mask>".
  std::string profileValue() const;
  // This filter stored under its name; a nonempty `oldName` other than the
  // name is removed, so that a rename is one step. The new key is written
  // before the old one goes, and an old key no longer there is no error:
  // a failure never loses the filter. Profile errors pass to the caller.
  void save(const std::string& oldName) const;
  // Whether a filter of this name is stored.
  bool exists() const;
  // The filter stored under `name` gone; nothing when there is none or the
  // profile fails.
  static void remove(const std::string& name);

 private:
  std::string mask_;
  std::string name_;
  uint32_t changeFileType_ = kNoChangeFileType;
  uint32_t objectType_ = 0;
  uint32_t view_ = 0;
};
