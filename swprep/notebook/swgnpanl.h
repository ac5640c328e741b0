// The global-name panels of the General page and the add-software
// dialog: one canvas of the six name parts (component, level, old level,
// new level, fix id, version) in a group box, each form laying out the
// rows of its own parts, the others made but kept out of sight so that
// values typed under one form stay for another.
//
//   form      rows                                    name
//   refresh   component, level, version               component.REF.level.version
//   update    component, old level, new level, version component.UPD.old.new.version
//   fix       component, level, fix id, version       component.FIX.level.fixid.version
//
// Ids are the control-id base B plus: 8 to 15 the labels and fields of
// component, level, fix id and version, 16 the group box, 180 to 183 the
// old and new levels' label and field. Validation shows each failed check
// in an error box (title 6021) and puts the focus on the field concerned:
// 6023 level empty, 6025 old level empty, 6024 new level empty, 6027 old
// level not below the new as numbers, 6026 fix id empty, then, whatever
// came before, 6022 component empty. Empty means no character at all.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "platform/corbel/iclass.h"
#include "swprep/common/swkeyflt.h"

class GlobalNamePanel : public corbel::IMultiCellCanvas {
 public:
  ~GlobalNamePanel() override;
  // Every field's text, whichever form is shown; the argument order is the
  // callers' (new level before old level, version before fix id).
  void setValues(const std::string& component, const std::string& level, const std::string& newLevel,
                 const std::string& oldLevel, const std::string& version, const std::string& fixId);
  // 0 when the form's parts are acceptable, 1 after the boxes of the checks
  // that failed.
  virtual int validate() = 0;
  corbel::IEntryField& componentField() { return *componentField_; }
  corbel::IEntryField& levelField() { return *levelField_; }
  corbel::IEntryField& oldLevelField() { return *oldLevelField_; }
  corbel::IEntryField& newLevelField() { return *newLevelField_; }
  corbel::IEntryField& fixIdField() { return *fixIdField_; }
  corbel::IEntryField& versionField() { return *versionField_; }

 protected:
  GlobalNamePanel(uint16_t id, corbel::Window* parent, uint16_t base);
  enum class Part : uint8_t { component, level, oldLevel, newLevel, fixId, version };
  // The rows of the form, top to bottom, inside the group box.
  void layOut(std::initializer_list<Part> rows);
  // An error box of `message`, the focus then on `field`; 1.
  int refuse(uint16_t message, corbel::IEntryField& field);
  // The component check every form ends with.
  int checkComponent(int result);

 private:
  // The group box first: its controls go before it.
  std::unique_ptr<corbel::IMultiCellCanvas> group_;
  std::unique_ptr<corbel::IStaticText> componentLabel_, levelLabel_, oldLevelLabel_, newLevelLabel_, versionLabel_,
      fixIdLabel_;
  std::unique_ptr<corbel::IEntryField> componentField_, levelField_, oldLevelField_, newLevelField_, versionField_,
      fixIdField_;
  std::unique_ptr<EntryKeyFilter> nameKeys_, levelKeys_, fixIdKeys_;
};

class RefreshNamePanel : public GlobalNamePanel {
 public:
  RefreshNamePanel(uint16_t id, corbel::Window* parent, uint16_t base);
  int getValues(std::string& component, std::string& level, std::string& version);
  int validate() override;
};

class UpdateNamePanel : public GlobalNamePanel {
 public:
  UpdateNamePanel(uint16_t id, corbel::Window* parent, uint16_t base);
  int getValues(std::string& component, std::string& oldLevel, std::string& newLevel, std::string& version);
  int validate() override;
};

class FixNamePanel : public GlobalNamePanel {
 public:
  FixNamePanel(uint16_t id, corbel::Window* parent, uint16_t base);
  int getValues(std::string& component, std::string& level, std::string& fixId, std::string& version);
  int validate() override;
};

// The panel of the form a selector numbers (swglobnm.h: 1 update, 2 fix,
// any other refresh), built in `parent` with the control-id base `base`.
std::unique_ptr<GlobalNamePanel> swp_name_panel(int selector, uint16_t id, corbel::Window* parent, uint16_t base);

// A name-form selector's handler: a chosen form (a changed selection or
// Enter) brings its panel through the owner's switchGlobalNamePanel.
template <class Owner>
class SwpNameFormSelect : public corbel::ISelectHandler {
 public:
  explicit SwpNameFormSelect(Owner& owner) : owner_(owner) {}

 protected:
  bool selected(corbel::IEvent& event) override { return enter(event); }
  bool enter(corbel::IEvent& event) override {
    if ((event.wparam() & 0xFFFF) == 0) return false;
    owner_.switchGlobalNamePanel();
    return true;
  }

 private:
  Owner& owner_;
};
