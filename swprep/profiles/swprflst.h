// The profile list and the profile index of the software-preparation
// program: the profiles its user has prepared on this machine.
//
// The index is the settings profile "SWPRFINF.INI" (corbel::IProfile over
// the machine's registry), application "SWOBJPRF", one key per profile:
//
//   key    the profile name as the user gave it (case kept)
//   value  "<file> <option code> <package kind text>", one blank between:
//          the file name, quoted ("...", with \" and \\ inside) when it
//          holds a blank or a quote; the option code in decimal (16 bits);
//          the kind text (string 6004 or 6005), to the end of the value
//
// A value written before quoting (a plain first word) reads as it always
// did; a file name with a blank and a kind text of several words come
// back whole.
//
// The list is a container of one `SwProfileRecord` per profile, each with
// its copy of the profile's `SwpNewProfileInfo`: the profile name as its
// text (field 0), its file name (field 1), icon 1001 for package kind 0,
// 1002 for kind 1. Any number of objects may be selected; the list counts
// them on every change and sets the items of its frame's menu bar by that
// count (menuState).
//
// Invariants: the index changes only through addToList and
// SwObjProfile::deleteProfile; the list is read from the index once.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/corbel/container.h"
#include "platform/corbel/iclass.h"
#include "swprep/profiles/swpnewpi.h"

inline constexpr const char* kSwProfileIndex = "SWPRFINF.INI";
inline constexpr const char* kSwProfileApplication = "SWOBJPRF";

class SwProfileRecord : public corbel::ContainerRecord {
 public:
  SwProfileRecord(const SwpNewProfileInfo& info, uint16_t iconId);
  const SwpNewProfileInfo& info() const { return info_; }
  const std::string& descriptionText() const { return descriptionText_; }
  const std::string& packageKindText() const { return packageKindText_; }
  const std::string& name() const { return info_.name(); }
  std::string field(int index) const override;
  uint16_t icon() const override { return iconId_; }

 private:
  SwpNewProfileInfo info_;
  std::string descriptionText_;
  std::string packageKindText_;
  uint16_t iconId_;
};

class SwProfileContainer : public corbel::Container, public corbel::ContainerHandler, public corbel::INotifier {
 public:
  static constexpr uint16_t kIconKind0 = 1001;
  static constexpr uint16_t kIconKind1 = 1002;
  // The menu items the selection count sets.
  static constexpr uint16_t kOpen = 15010, kCatalogue = 15011, kCopy = 15014, kDelete = 15026, kSelectAll = 15028,
                            kDeselectAll = 15029;

  SwProfileContainer(uint16_t id, corbel::Window* parent, corbel::Window* owner);
  ~SwProfileContainer() override;

  // One object per index entry, at the end, unselected; the number added.
  // A failing read shows its text in a box; the objects before it stay.
  int fillFromIndex();
  // The object added and selected; its entry written to the index (a
  // failing write shown in a box, the object kept).
  void addToList(const SwpNewProfileInfo& info, std::string_view packageKindText);
  // The first object whose name equals `name` in capitals; null for none.
  SwProfileRecord* findByName(std::string_view name) const;
  // The first selected object named exactly `name`: its name, file,
  // option code, flag, description, kind text and kind copied into `info`,
  // 1; else 0, `info` untouched.
  int findSelectedByName(std::string_view name, SwpNewProfileInfo& info) const;
  static uint16_t iconIdFor(const SwpNewProfileInfo& info);
  uint32_t selectionCount() const { return selectionCount_; }
  // Every object selected (or none), then the count and menus set.
  void selectAll(bool on);
  // The objects in ascending order of their names.
  void sortByName();
  // Takes the object out of the list (its selection with it).
  void removeObject(const SwProfileRecord* object);

  struct MenuItemState {
    uint16_t id;
    bool enabled;
  };
  // The items that `selected` of `objects` selected set; an item left
  // out stays as it is.
  static std::vector<MenuItemState> menuState(uint32_t selected, uint32_t objects);
  // Recounts the selection and sets the frame's menu bar by it.
  void selectionChanged();

 protected:
  bool selectedChanged(corbel::Event& event) override;

 private:
  SwProfileRecord* object(int position) const;
  // The list made again from `records` in their order, each selected as
  // `selected` says.
  void rebuild(std::vector<std::unique_ptr<SwProfileRecord>> records, const std::vector<bool>& selected);
  uint32_t selectionCount_ = 0;
};
