// The Objects page of the configuration notebook: the objects container
// `ObjectContainer` (one `ObjectRecord` a row, several selected at once,
// each click toggling one), the section list's items and the page
// `SwpObjectsPage`, which the notebook (swcfgnbk.h) holds and whose build,
// commands, fill, save and checks its Objects operations hand over to;
// its controls:
//
//   B+29 source label   B+30 source entry (255)   B+33 add files... (15233)
//   B+31 action label   B+32 action selector      B+34 add (15234)
//   B+40 section label  B+41 section list         B+42 section (15242)
//   B+35 the group of the rows above   B+36 the objects container
//   B+37 attributes (15237)   B+38 remove (15238)
//   B+253 the package options: B+254 pack files, B+255 secure package
//   B+39 the page's button bar; the page canvas 7031
//
// The reduced notebook hides the section rows, the columns section, owner,
// group and the three attribute texts, and the two package boxes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mora/co/task.h"
#include "platform/corbel/container.h"
#include "platform/corbel/iclass.h"
#include "swprep/pages/swobjrec.h"

class PageButtonBar;
class SwServerConnection;
class SwpObjectsPage;
struct cf_summary;
struct dys_summary;

// An item of the section list: the dynamic section it stands for (none for
// "-- NEW --", the main part) and how many objects of the container name
// it.
struct SectionItem {
  dys_summary* section = nullptr;
  int count = 0;
};

// The source entry's text changes: the add button follows them.
class ObjectSourceEditHandler : public corbel::EditHandler {
 public:
  explicit ObjectSourceEditHandler(SwpObjectsPage& page) : page_(&page) {}

 protected:
  bool edit(corbel::Event& event) override;

 private:
  SwpObjectsPage* page_;
};

class ObjectContainer : public corbel::Container, private corbel::ContainerHandler {
 public:
  // Its own selection changes reach the page's buttons.
  ObjectContainer(uint16_t id, corbel::Window* parent, SwpObjectsPage& page);
  ~ObjectContainer() override;

  int selectedCount() const;

 private:
  bool selectedChanged(corbel::Event& event) override;

  SwpObjectsPage* page_;
};

class SwpObjectsPage {
 public:
  static constexpr uint16_t kCanvas = 7031;
  // The section button's offset: its command is the notebook's, which
  // opens the section notebook.
  static constexpr int kSectionButtonOffset = 42;

  // The page added to `notebook`; `frame` owns its boxes and dialogs. A
  // package kind of 0 offers no remote copy; 1 widens the source entry.
  SwpObjectsPage(corbel::INotebook& notebook, uint16_t base, corbel::Frame& frame, SwServerConnection& connection,
                 uint8_t packageKind);
  ~SwpObjectsPage();

  corbel::IMultiCellCanvas* canvas() const { return canvas_.get(); }
  ObjectContainer& objects() { return *container_; }
  const ObjectContainer& objects() const { return *container_; }
  corbel::ComboBox& sectionList() { return *sectionList_; }
  std::vector<SectionItem>& sectionItems() { return sectionItems_; }
  const std::vector<SectionItem>& sectionItems() const { return sectionItems_; }

  // The reduced notebook's page: the section rows, six columns and the
  // package boxes out of sight.
  void reduce();
  // A command of the page's buttons but the section button (its offset
  // from the base); false for any other. `help` serves the file dialog,
  // `infoArea` the attributes dialog.
  bool command(int offset, corbel::IHelpWindow* help, bool infoArea);
  // The typed source added, selected (a name that is not a regular file
  // to read: box 6030/6029, nothing added).
  void addTyped();
  // The selected records gone, their sections' counts lowered.
  void removeSelected();
  // The files chosen in the file dialog added (one already listed
  // skipped).
  void addFiles(corbel::IHelpWindow* help);
  // The first selected record through the attributes dialog.
  void editAttributes(bool infoArea);
  // The add button by the source entry's text.
  void updateAddButton();
  // The attributes and remove buttons by the container's selection.
  void selectionChanged();
  // A new record of the entry at the end, selected or not; refreshed.
  void add(ObjectListEntry& entry, bool select);
  // A record built by the caller at the end (no refresh); null ignored.
  static void addRecord(ObjectContainer& container, std::unique_ptr<ObjectRecord> record, bool select);
  // The record's sections listed and its objects shown.
  void fill(cf_summary& record);
  // The objects into a new object array of the record's driver part, the
  // sections no object names removed, the package boxes stored.
  void save(cf_summary& record);
  // 1 when an object has no action the profile can hold (6046) or a
  // remote copy is installed onto itself (6019), those selected and the
  // page on top; else 0.
  int validate();
  // A section the record took, appended to the list as its last item,
  // selected, named by `count` objects.
  void appendSection(dys_summary* section, const std::string& name, int count);
  // The section list's item and the objects' section names that name
  // `from` renamed `to`.
  void renameSection(int item, const std::string& from, const std::string& to);

 private:
  // The record's dynamic sections that no object names removed from it
  // and from the section list (the save's last step on sections).
  void removeUnnamedSections(CO_CTX ctx, cf_summary& record);
  // The section item of that text (exact, from the first), or null.
  SectionItem* sectionItem(std::string_view name);
  // The section list's text when it names a section, else empty.
  std::string chosenSection() const;
  // Whether the source entry names a regular file that can be read.
  bool readableFile(const std::string& name) const;
  uint16_t ctl(int offset) const { return static_cast<uint16_t>(base_ + offset); }

  corbel::INotebook& notebook_;
  uint16_t base_;
  corbel::Frame& frame_;
  SwServerConnection& connection_;
  uint8_t packageKind_;
  std::unique_ptr<corbel::IMultiCellCanvas> canvas_, rows_;
  std::unique_ptr<corbel::IStaticText> sourceLabel_, actionLabel_, sectionLabel_;
  std::unique_ptr<corbel::IEntryField> sourceField_;
  std::unique_ptr<corbel::ComboBox> actionSelector_, sectionList_;
  std::unique_ptr<corbel::IPushButton> addFilesButton_, addButton_, sectionButton_, attributesButton_, removeButton_;
  std::unique_ptr<ObjectContainer> container_;
  std::unique_ptr<corbel::ISetCanvas> packageOptions_;
  std::unique_ptr<corbel::ICheckBox> packFiles_, securePackage_;
  std::unique_ptr<PageButtonBar> bar_;
  std::unique_ptr<ObjectSourceEditHandler> sourceEditHandler_;
  std::vector<SectionItem> sectionItems_;
  ObjectListEntry scratch_;
};
