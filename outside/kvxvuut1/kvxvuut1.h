// kvxvuut1: the small GUI utility library beneath the secondary GUI
// programs: their message boxes, the product information window and the
// platform check. Everything stands on the class-library face
// (platform/corbel/iclass.h), so the UI test port dumps and drives it.
//
// Boxes: each is made with its owner window (null: the desktop), the
// string id of its title in the process's resources, the message text and
// the message number, and shows itself modally with show(): an information
// box (OK, information icon), a warning box (OK, warning icon), a
// catastrophic box (OK, error icon), a question box (Yes and No, question
// icon) whose show() is 1 for Yes and 0 for any other answer.
//
// Error and information boxes of the software-preparation program and the
// log viewer (namespace vuut: the administration GUI's framework has boxes
// of the same names, and the programs link parts of both): the title and
// the message are strings of the process's resources by number, shown
// modally when the box is made, with one OK button; a number the
// resources lack shows as "Message <number>". The style is kept for the
// callers' form.
//
// Insert boxes: a message of the process's resources by its number, whose
// text names up to seven inserts as %1 to %7; showMsg fills them (an
// insert not given is empty), shows the text with Yes and No when it asks
// (it ends with "?") and with OK otherwise, and returns 1 for Yes or OK, 0
// for No.
//
// The platform: 3 (the default, the NT family), 2 when the installation's
// platform.ini declares Windows 95, 1 when it declares Windows 3.1.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/corbel/iclass.h"

class SwMessageBoxBase {
 public:
  SwMessageBoxBase(corbel::Window* owner, uint16_t titleId, std::string_view text, uint16_t number);
  // The number the box was made for (a help request names it).
  uint16_t messageNumber() const { return number_; }
  const std::string& text() const { return text_; }

 protected:
  corbel::BoxReply ask(corbel::BoxButtons buttons, corbel::BoxIcon icon) const;

 private:
  corbel::Window* owner_;
  uint16_t titleId_;
  std::string text_;
  uint16_t number_;
};

class SwInfoBox : public SwMessageBoxBase {
 public:
  using SwMessageBoxBase::SwMessageBoxBase;
  int show() const;
};

class SwWarnBox : public SwMessageBoxBase {
 public:
  using SwMessageBoxBase::SwMessageBoxBase;
  int show() const;
};

class SwCatastrophicBox : public SwMessageBoxBase {
 public:
  using SwMessageBoxBase::SwMessageBoxBase;
  int show() const;
};

class SwQuestionBox : public SwMessageBoxBase {
 public:
  using SwMessageBoxBase::SwMessageBoxBase;
  // 1 for Yes, 0 for every other answer.
  int show() const;
};

namespace vuut {

class MoraErrorBox {
 public:
  MoraErrorBox(corbel::Window* owner, uint16_t titleId, uint16_t messageId, int style = 0);
};

class MoraInfoBox {
 public:
  MoraInfoBox(corbel::Window* owner, uint16_t titleId, uint16_t messageId, int style = 0);
};

}  // namespace vuut

class SwInsertMessageBox {
 public:
  // The third argument is kept for the callers' form; it changes nothing.
  SwInsertMessageBox(corbel::Window* owner, uint16_t messageNumber, int reserved = 0);
  int showMsg(std::string_view i1 = {}, std::string_view i2 = {}, std::string_view i3 = {},
              std::string_view i4 = {}, std::string_view i5 = {}, std::string_view i6 = {},
              std::string_view i7 = {}) const;

 private:
  corbel::Window* owner_;
  uint16_t number_;
};

// The text of `message` with %1 to %7 replaced by the inserts ("%%" is one
// '%'; a '%' before anything else stays as it is).
std::string sw_fill_inserts(std::string_view message, const std::string_view (&inserts)[7]);

// The product information window: a modal frame with the product's name,
// version and notices and an OK button (1) that ends it with 1.
class SwpProdInfoWnd : public corbel::IFrameWindow, public corbel::ICommandHandler {
 public:
  static constexpr uint16_t kWindowId = 20900;
  // `parent` is unused (the window stands over the desktop); `owner` keeps
  // it in front of the owner's frame; `flag` is kept for the callers' form.
  SwpProdInfoWnd(corbel::Window* parent, corbel::Window* owner, int flag = 0);
  ~SwpProdInfoWnd() override;

 protected:
  bool command(corbel::Event& e) override;

 private:
  struct Widgets;
  std::unique_ptr<Widgets> widgets_;
};

class SwCheckWinVersion {
 public:
  static int getWinPlatform();
};
