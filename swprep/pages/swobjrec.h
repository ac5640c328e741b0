// The objects of a general change file as the notebook's Objects page
// carries them: `ObjectListEntry`, the flat value that moves one object
// between the record and the list, and `ObjectRecord`, the row of the
// objects container.
//
// Object types and actions (the object header's codes) and the action
// texts that stand for a pair:
//
//   text  type  action              types  1 file, 3 file with tokens,
//   8031  1, 3  1 copy a file              4 directory, 33 remote file,
//   8032  1     2 delete a file            35 remote file with tokens
//   8033  4     1 copy a directory  actions 1 copy, 2 delete, 4 create
//   8034  4     2 delete a directory
//   8233  33    1 copy a remote file
//
// Every other pair has no text: the entry keeps the text it had.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "mora/co/task.h"
#include "platform/corbel/container.h"

inline constexpr uint16_t SWP_OBJ_FILE = 1;
inline constexpr uint16_t SWP_OBJ_TOKENS = 2;  // bit: tokens replaced at install
inline constexpr uint16_t SWP_OBJ_DIRECTORY = 4;
inline constexpr uint16_t SWP_OBJ_REMOTE = 0x20;
inline constexpr uint16_t SWP_ACT_COPY = 1;
inline constexpr uint16_t SWP_ACT_DELETE = 2;
inline constexpr uint16_t SWP_ACT_CREATE = 4;
inline constexpr uint16_t SWP_TEXT_COPY_FILE = 8031;
inline constexpr uint16_t SWP_TEXT_DELETE_FILE = 8032;
inline constexpr uint16_t SWP_TEXT_COPY_DIRECTORY = 8033;
inline constexpr uint16_t SWP_TEXT_DELETE_DIRECTORY = 8034;
inline constexpr uint16_t SWP_TEXT_COPY_REMOTE = 8233;

class ObjectRecord;

class ObjectListEntry {
 public:
  ObjectListEntry() = default;
  // The record's names and codes, then the codes of its action text (a
  // text of none keeps the record's: a pair without a text is saved as it
  // was read).
  explicit ObjectListEntry(const ObjectRecord& record);

  // The codes of the action text (compared exactly with each text of the
  // table); a text of none keeps the codes.
  void setAction(std::string_view text);
  // The text of the codes; a pair without one keeps the text. The text.
  const std::string& setActionExtended();
  void setTarget(std::string_view text) { targetName = text; }
  void setSectionName(std::string_view text) { sectionName = text; }

  std::string sourceName;
  std::string targetName;
  std::string actionText;
  std::string sectionName;
  uint16_t objectType = 0;
  uint16_t action = 0;
};

class ObjectRecord : public corbel::ContainerRecord {
 public:
  // The columns' fields, in the page's column order.
  enum Column : int {
    kAction, kSource, kTarget, kSection, kSize, kOwner, kGroup, kGeneral, kUnix, kNetware, kColumns
  };

  // From the entry (its action text from its codes); the source file's
  // size and general attributes read unless the name is a pattern or the
  // action creates.
  ObjectRecord(CO_CTX ctx, ObjectListEntry& entry);

  std::string field(int index) const override;

  const std::string& actionText() const { return actionText_; }
  const std::string& sourceName() const { return sourceName_; }
  const std::string& targetName() const { return targetName_; }
  const std::string& sourceAtInstall() const { return sourceAtInstall_; }
  const std::string& sectionName() const { return sectionName_; }
  const std::string& sizeText() const { return sizeText_; }
  const std::string& owner() const { return owner_; }
  const std::string& group() const { return group_; }
  int keepAttributes() const { return keepAttributes_; }
  const std::string& fileGeneralAttributes() const { return fileGeneralAttributes_; }
  const std::string& generalAttributes() const { return generalAttributes_; }
  const std::string& unixAttributes() const { return unixAttributes_; }
  const std::string& netwareAttributes() const { return netwareAttributes_; }
  int includeSubdirectories() const { return includeSubdirectories_; }
  int withTokens() const { return withTokens_; }
  // The entry's codes when the record was built.
  uint16_t objectType() const { return objectType_; }
  uint16_t action() const { return action_; }

  void setTargetName(std::string_view v) { targetName_ = v; }
  void setSourceAtInstall(std::string_view v) { sourceAtInstall_ = v; }
  void setSectionName(std::string_view v) { sectionName_ = v; }
  void setOwner(std::string_view v) { owner_ = v; }
  void setGroup(std::string_view v) { group_ = v; }
  void setKeepAttributes(int v) { keepAttributes_ = v; }
  void setGeneralAttributes(std::string_view v) { generalAttributes_ = v; }
  void setUnixAttributes(std::string_view v) { unixAttributes_ = v; }
  void setNetwareAttributes(std::string_view v) { netwareAttributes_ = v; }
  void setIncludeSubdirectories(int v) { includeSubdirectories_ = v; }
  void setWithTokens(int v) { withTokens_ = v; }

 private:
  // The size and general attributes of the source file.
  void readSource(CO_CTX ctx);

  std::string actionText_, sourceName_, targetName_, sourceAtInstall_, sectionName_, sizeText_;
  std::string owner_, group_;
  int keepAttributes_ = 0;
  std::string fileGeneralAttributes_, generalAttributes_, unixAttributes_, netwareAttributes_;
  int includeSubdirectories_ = 0;
  int withTokens_ = 0;
  uint16_t objectType_ = 0, action_ = 0;
};

// Whether a name holds the wild card '*' or '?'.
bool swp_has_wild_card(std::string_view name);
