// Message boxes: a title, a text, one of six button sets and one of four
// icons, shown modally over the application or, system-modal, over
// everything. show() returns the button pressed; a box closed without a
// button (Escape, the title-bar close) answers as its Cancel button would,
// or OK where OK is its only button; the other sets cannot be closed so.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/corbel/window.h"

namespace corbel {

enum class BoxButtons : uint8_t { ok, okCancel, abortRetryIgnore, yesNoCancel, yesNo, retryCancel };
enum class BoxIcon : uint8_t { information, question, warning, error };
enum class BoxReply : uint8_t { ok, cancel, abort, retry, ignore, yes, no };

class MessageBox {
 public:
  // `owner` may be null: the box then belongs to the desktop.
  MessageBox(Window* owner, std::string_view title);
  MessageBox& setButtons(BoxButtons buttons);
  MessageBox& setIcon(BoxIcon icon);
  MessageBox& setModality(Modality modality);
  BoxReply show(std::string_view text);

 private:
  Window* owner_;
  std::string title_;
  BoxButtons buttons_ = BoxButtons::ok;
  BoxIcon icon_ = BoxIcon::information;
  Modality modality_ = Modality::application;
};

std::string_view reply_name(BoxReply reply);

}  // namespace corbel
