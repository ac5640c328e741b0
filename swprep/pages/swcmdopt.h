// The configuration notebook's Commands and Options pages.
//
// Commands (7121, tab 8146, status 8147): the prerequisite command (B+163,
// label 8148) and the post-requisite command (B+185, label 8171), 255
// characters each, stored with their outer blanks trimmed.
//
// Options (7131, tab 8152, status 8153): software history reset (B+169),
// activable (B+170), removable (B+171), interactive (B+172), reboot
// required (B+173), and authorize all (15451) or none (15452) under the
// title 8250. Built activable and removable on, the other three off,
// authorize none. The envelope flags behind them: 1 interactive, 2 not
// removable, 4 not activable, 8 history reset, 0x20 authorize all; a save
// changes only these five bits of the copy its fill loaded.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/corbel/iclass.h"

class PageButtonBar;
struct CF_ENVELOPE;

class SwpCommandsPage {
 public:
  static constexpr uint16_t kCanvas = 7121;
  SwpCommandsPage(corbel::INotebook& notebook, uint16_t base);
  ~SwpCommandsPage();
  corbel::Window* canvas() const { return canvas_.get(); }
  void fill(const CF_ENVELOPE& env);
  void save(CF_ENVELOPE& env) const;
  // The two entries as given and as typed (a dynamic section's commands
  // keep their outer blanks).
  void show(std::string_view prereq, std::string_view postreq);
  std::string prereqText() const { return prereq_->text(); }
  std::string postreqText() const { return postreq_->text(); }

 private:
  std::unique_ptr<corbel::IMultiCellCanvas> canvas_;
  std::unique_ptr<corbel::IStaticText> prereqLabel_, postreqLabel_;
  std::unique_ptr<corbel::IEntryField> prereq_, postreq_;
  std::unique_ptr<PageButtonBar> bar_;
};

class SwpOptionsPage {
 public:
  static constexpr uint16_t kCanvas = 7131;
  static constexpr uint32_t kOwnBits = 0x2F;
  // `loaded`: the envelope flags a save without a fill keeps.
  SwpOptionsPage(corbel::INotebook& notebook, uint16_t base, uint32_t loaded);
  ~SwpOptionsPage();
  corbel::Window* canvas() const { return canvas_.get(); }
  // The envelope's flags loaded as the working copy and shown.
  void fill(const CF_ENVELOPE& env);
  // The working copy with the page's five bits set from its boxes into
  // the envelope, and the reboot box.
  void save(CF_ENVELOPE& env);

 private:
  // The flags with the page's five bits set from its boxes.
  uint32_t flags(uint32_t loaded) const;

  // The working copy of the envelope flags: the bits the page does not
  // show are saved as they were loaded.
  uint32_t loaded_ = 0;
  std::unique_ptr<corbel::IMultiCellCanvas> canvas_, switches_, authorization_;
  std::unique_ptr<corbel::ICheckBox> history_, activable_, removable_, interactive_, reboot_;
  std::unique_ptr<corbel::IRadioButton> all_, none_;
  std::unique_ptr<PageButtonBar> bar_;
};
