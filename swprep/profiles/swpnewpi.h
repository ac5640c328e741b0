// The new-profile information record: one software-preparation profile's
// identity while it is created or edited. The profile list keeps a copy
// per listed profile, the list window one as its current profile, and the
// new-profile dialog, the profile operations and the profile editor pass
// it between them.
//
// Fields, in order: name (the key in the profile list and the index),
// descriptionText (string 6000 for description flag 0, 6001 for 1),
// packageKindText (6004 for kind 0, 6005 for kind 1, as the index stores
// it), fileName (the profile file), optionCode, descriptionFlag,
// packageKind (0: the reduced notebook, 1: the full one), startMode (how
// the editor reaches the contents, below), changeFileRecord (the record
// the editor reads and fills; the caller's, never owned here).
//
// Invariants: a new record has empty texts, option code, flag and kind 0,
// start mode 2 (new) and no change-file record; a copy copies every field,
// the change-file record by its pointer.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct cf_summary;

class SwpNewProfileInfo {
 public:
  enum StartMode : uint8_t {
    readFile = 0,     // read the profile file, then open the notebook
    fromCatalog = 1,  // taken from a catalog entry (the dialog makes it 0)
    newProfile = 2,   // open the notebook on the fresh record
    copyOfFile = 3,   // read the profile file, then open the notebook
    contentsRead = 4  // open the notebook on the record as it stands
  };
  // The resource strings of the two texts.
  static constexpr uint16_t kDescriptionText0 = 6000;
  static constexpr uint16_t kDescriptionText1 = 6001;
  static constexpr uint16_t kPackageKindText0 = 6004;
  static constexpr uint16_t kPackageKindText1 = 6005;

  const std::string& name() const { return name_; }
  void setName(std::string_view name) { name_ = name; }
  const std::string& fileName() const { return fileName_; }
  void setFileName(std::string_view fileName) { fileName_ = fileName; }
  const std::string& descriptionText() const { return descriptionText_; }
  void setDescriptionText(std::string_view text) { descriptionText_ = text; }
  const std::string& packageKindText() const { return packageKindText_; }
  cf_summary* changeFileRecord() const { return changeFileRecord_; }
  void setChangeFileRecord(cf_summary* record) { changeFileRecord_ = record; }
  uint16_t optionCode() const { return optionCode_; }
  void setOptionCode(uint16_t code) { optionCode_ = code; }
  uint8_t descriptionFlag() const { return descriptionFlag_; }
  void setDescriptionFlag(uint8_t flag) { descriptionFlag_ = flag; }
  uint8_t packageKind() const { return packageKind_; }
  // The byte alone; the text stays as it is.
  void setPackageKind(uint8_t kind) { packageKind_ = kind; }
  // 1: a profile of a snapshot run that shares its package (change-file
  // type APPLSHARE, the single script page); 0 for any other.
  uint8_t simplePackage() const { return simplePackage_; }
  void setSimplePackage(uint8_t choice) { simplePackage_ = choice; }
  uint8_t startMode() const { return startMode_; }
  void setStartMode(uint8_t mode) { startMode_ = mode; }

  // The description that the flag names (6000 or 6001); another flag
  // leaves it as it is.
  void setDefaultDescription();
  // The text as given; the kind 0 when it is string 6004 exactly, else 1.
  void setPackageKindText(std::string_view text);
  // The kind as given; the text 6004 for kind 0, 6005 for any other.
  void selectPackageKind(uint8_t kind);

 private:
  std::string name_;
  std::string descriptionText_;
  std::string packageKindText_;
  std::string fileName_;
  uint16_t optionCode_ = 0;
  uint8_t simplePackage_ = 0;
  uint8_t descriptionFlag_ = 0;
  uint8_t packageKind_ = 0;
  uint8_t startMode_ = newProfile;
  cf_summary* changeFileRecord_ = nullptr;
};
