// The page button bar and the section-name page (swpgbar.h).
#include "swprep/notebook/swpgbar.h"

#include <cstring>

#include "platform/corbel/app.h"

namespace {

constexpr uint16_t kUndoText = 8008;
constexpr uint16_t kCancelText = 8009;
constexpr uint16_t kHelpText = 8010;
constexpr uint16_t kNameLabel = 6902;
constexpr uint16_t kNameField = 6903;
constexpr uint16_t kSectionBar = 50002;
constexpr int kSectionNameChars = 15;

}  // namespace

// The bar's own id comes from its page, but the buttons' ids are the same in every bar, so a
// command tells which button was pressed and not on which page.
PageButtonBar::PageButtonBar(uint16_t id, corbel::Window* parent) : corbel::ISetCanvas(id, parent) {
  setMargins(0, 0);
  undoButton_ = std::make_unique<corbel::IPushButton>(SWP_UNDO, this, corbel::app_text(kUndoText));
  undoButton_->setGroupAndTab(true, true);
  cancelButton_ = std::make_unique<corbel::IPushButton>(SWP_CANCEL, this, corbel::app_text(kCancelText));
  helpButton_ = std::make_unique<corbel::IPushButton>(SWP_HELP, this, corbel::app_text(kHelpText),
                                                      corbel::IPushButton::helpButton);
  helpButton_->setFocusOnClick(false);
}

PageButtonBar::~PageButtonBar() = default;

SectionNamePanel::SectionNamePanel(corbel::Window* parent) : corbel::IMultiCellCanvas(kId, parent) {
  // 6902 serves both as the label's window id and as the number of its text.
  nameLabel_ = std::make_unique<corbel::IStaticText>(kNameLabel, this, corbel::app_text(kNameLabel));
  nameField_ = std::make_unique<corbel::IEntryField>(kNameField, this, kSectionNameChars);
  buttonBar_ = std::make_unique<PageButtonBar>(kSectionBar, this);
  const corbel::Window::FontMetrics m = nameField_->fontMetrics();
  // Sized from the field's own font: a character width of 8, ascent 12 and descent 4 give 127 by
  // 24 pixels.
  nameField_->setMinimumSize(corbel::Size{16 * m.charWidth - 1, m.ascent + m.descent + 8});
  addToCell(nameLabel_.get(), 1, 1).addToCell(nameField_.get(), 1, 2).addToCell(buttonBar_.get(), 1, 3);
}

SectionNamePanel::~SectionNamePanel() = default;

// `strncpy` pads with zeros, so all 16 bytes are written whatever the length: "ABC" becomes three
// letters and 13 zeros.
void SectionNamePanel::getName(char* out) const {
  const std::string name = getName();
  std::strncpy(out, name.c_str(), kSectionNameChars);
  out[kSectionNameChars] = '\0';
}
