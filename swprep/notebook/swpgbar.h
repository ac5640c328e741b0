// The row of three buttons at the foot of every notebook page, undo
// (15204, text 8008), cancel (15205, 8009) and help (15206, 8010, a help
// button that takes no focus on a click), in a set canvas of the page's
// own id; and the section-name page of a section notebook (18375): the
// label 6902, the name field 6903 (15 characters) and its button bar
// (50002), stacked.
//
// The buttons' commands climb to the notebook control, where the
// notebook's button-bar handler takes them for the page on top.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/corbel/iclass.h"

inline constexpr uint16_t SWP_UNDO = 15204;
inline constexpr uint16_t SWP_CANCEL = 15205;
inline constexpr uint16_t SWP_HELP = 15206;

class PageButtonBar : public corbel::ISetCanvas {
 public:
  PageButtonBar(uint16_t id, corbel::Window* parent);
  ~PageButtonBar() override;

 private:
  std::unique_ptr<corbel::IPushButton> undoButton_, cancelButton_, helpButton_;
};

class SectionNamePanel : public corbel::IMultiCellCanvas {
 public:
  static constexpr uint16_t kId = 18375;
  explicit SectionNamePanel(corbel::Window* parent);
  ~SectionNamePanel() override;
  void setName(const std::string& text) { nameField_->setText(text); }
  std::string getName() const { return nameField_->text(); }
  // Into a buffer of at least 16 characters.
  void getName(char* out) const;
  void focusName() { nameField_->setFocus(); }

 private:
  std::unique_ptr<corbel::IStaticText> nameLabel_;
  std::unique_ptr<corbel::IEntryField> nameField_;
  std::unique_ptr<PageButtonBar> buttonBar_;
};
