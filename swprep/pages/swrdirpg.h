// The configuration notebook's Remote directories page (18211, tab 8231,
// status 8232): the directories a package mounts, each a server, the
// directory it exports with its export options, and the file system it is
// mounted under with its mount options.
//
//   6808 the fields group (title 6827):
//     6809 server name (label 6814)         6811 export options (6816)
//     6810 exported directory (6815)        6813 mount options (6818)
//     6812 mounted file system (6817)
//   6820 list label   6821 the list (the five values as columns)
//   6802 Add (6805)   6803 Change (6806)   6804 Remove (6807)
//   50003 the page's button bar
//
// The fields take what the record's fields hold: 63 characters of server
// name and options, 255 of directories. Add is on while the server name,
// the exported directory and the mounted file system hold more than
// blanks; Change while also exactly one entry is selected; Remove while
// any is. A selected entry comes back into the fields.
//
// Add refuses a 17th entry (5079), an entry of a listed server and
// exported directory (5078, exact), and one of a listed mounted file
// system in any case (5077); the fields keep their text, the focus on the
// one to mend. Change replaces the selected entry's values unchecked.
//
// The record's remote-directory count and the envelope's are kept equal;
// a section has its one count.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "mora/co/task.h"
#include "platform/corbel/container.h"
#include "platform/corbel/iclass.h"
#include "swprep/pages/swfields.h"

class PageButtonBar;
class RemoteDirectoryPanel;
struct RDIR;
struct cf_summary;
struct dys_summary;

inline constexpr int SWP_MAX_RDIR = 16;

// One listed directory: server, exported directory, export options,
// mounted file system, mount options (the list's columns in this order).
class RemoteDirectoryEntry : public corbel::ContainerRecord {
 public:
  using Values = std::array<std::string, 5>;
  explicit RemoteDirectoryEntry(Values values) : values_(std::move(values)) {}
  std::string field(int index) const override;
  const Values& values() const { return values_; }
  void setValues(Values values) { values_ = std::move(values); }
  const std::string& server() const { return values_[0]; }
  const std::string& directory() const { return values_[1]; }
  const std::string& mountedFileSystem() const { return values_[3]; }

 private:
  Values values_;
};

// The list: its own selection changes are told to the panel.
class RemoteDirectoryList : public corbel::Container, private corbel::ContainerHandler {
 public:
  static constexpr uint16_t kId = 6821;
  RemoteDirectoryList(corbel::Window* parent, RemoteDirectoryPanel& panel);
  ~RemoteDirectoryList() override;
  RemoteDirectoryEntry& entry(int position) const;
  int selectedCount() const;

 private:
  bool selectedChanged(corbel::Event& event) override;

  RemoteDirectoryPanel& panel_;
};

// The group of the five labelled entry fields.
class RemoteDirectoryFields : public corbel::IMultiCellCanvas {
 public:
  static constexpr uint16_t kId = 6808;
  explicit RemoteDirectoryFields(corbel::Window* parent);
  ~RemoteDirectoryFields() override;
  corbel::IEntryField& field(int index) const { return *fields_[static_cast<size_t>(index)]; }
  RemoteDirectoryEntry::Values values() const;
  void setValues(const RemoteDirectoryEntry::Values& values);

 private:
  std::array<std::unique_ptr<corbel::IStaticText>, 5> labels_;
  std::array<std::unique_ptr<corbel::IEntryField>, 5> fields_;
};

class RemoteDirectoryPanel : public corbel::IMultiCellCanvas, private corbel::CommandHandler {
 public:
  static constexpr uint16_t kId = 18211;
  static constexpr uint16_t kAdd = 6802, kChange = 6803, kRemove = 6804;
  static constexpr uint16_t kSameDirectory = 6823, kSameMount = 6824;
  explicit RemoteDirectoryPanel(corbel::Window* parent);
  ~RemoteDirectoryPanel() override;

  void fillFrom(const cf_summary& record);
  void fillFromSection(const dys_summary& section);
  // 0, or the base library's code when the new array cannot be had (the
  // record then keeps its old array and counts).
  uint16_t saveTo(CO_CTX ctx, cf_summary& record) const;
  uint16_t saveToSection(CO_CTX ctx, dys_summary& section) const;
  void clearFields();
  void removeAll();

  int entryCount() const { return list_->recordCount(); }
  int selectedCount() const { return list_->selectedCount(); }
  bool requiredFieldsFilled() const;
  void showSelected();
  // Appended unless 16 are listed (5079); true when added.
  bool addEntry(RemoteDirectoryEntry::Values values);
  void add();
  void change();
  void remove();
  // 0, kSameDirectory or kSameMount: the first listed entry that conflicts
  // decides.
  uint16_t findConflict(const RemoteDirectoryEntry& entry) const;

  // Told by the fields and the list.
  void updateButtons();
  void selectionChanged();
  RemoteDirectoryList& list() const { return *list_; }
  RemoteDirectoryFields& fields() const { return *fields_; }

 private:
  bool command(corbel::Event& event) override;
  void fill(const RDIR* array, uint16_t count);
  // The list as 720-byte entries into a new array in place of `array`
  // (none for an empty list); 0, or UC_ERR_NO_MEMORY with `array` kept.
  uint16_t store(CO_CTX ctx, RDIR*& array) const;
  // 16 listed: told (5079), true.
  bool full();

  std::unique_ptr<RemoteDirectoryFields> fields_;
  std::unique_ptr<corbel::IStaticText> listLabel_;
  std::unique_ptr<RemoteDirectoryList> list_;
  std::unique_ptr<corbel::IPushButton> add_, change_, remove_;
  std::unique_ptr<PageButtonBar> bar_;
  std::unique_ptr<SwpFieldEdit<RemoteDirectoryPanel>> fieldHandler_;
};
