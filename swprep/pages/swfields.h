// What the notebook's list and command pages share: a text into a fixed
// record field (cut to it, zero-filled behind), a field's text, a text
// without its outer blanks, a page's least size, the list pages' two
// handlers (a selection change of the list, a text change of an entry
// field, each told to the page), and the removal of a list's selected
// lines.
#pragma once
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "mora/co/bytes.h"
#include "platform/corbel/control.h"
#include "platform/corbel/event.h"

template <size_t N>
void swp_put_field(char (&field)[N], std::string_view text) {
  co::bytes::field_put(field, text);
}

template <size_t N>
std::string swp_field_text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

inline std::string_view swp_without_blanks(std::string_view s) {
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return s.substr(0, 0);
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// A page's least size: `floor`, or what its children need when that is
// more (a least size set outright would hide the need from the notebook,
// which then squeezes the page).
inline void swp_page_minimum(corbel::Window& page, corbel::Size floor) {
  const corbel::Size need = page.minimumSize();
  page.setMinimumSize(corbel::Size{std::max(floor.width, need.width), std::max(floor.height, need.height)});
}

template <class Page>
class SwpListSelect : public corbel::SelectHandler {
 public:
  explicit SwpListSelect(Page& page) : page_(page) {}

 protected:
  bool selected(corbel::Event&) override {
    page_.selectionChanged();
    return false;
  }

 private:
  Page& page_;
};

template <class Page>
class SwpFieldEdit : public corbel::EditHandler {
 public:
  explicit SwpFieldEdit(Page& page) : page_(page) {}

 protected:
  bool edit(corbel::Event&) override {
    page_.updateButtons();
    return false;
  }

 private:
  Page& page_;
};

// Removes the list's selected lines, the last first so that the earlier
// positions still hold, then tells the page its selection changed.
template <class Page>
void swp_remove_selected(corbel::ListBox& list, Page& page) {
  const std::vector<int> chosen = list.selections();
  for (auto i = chosen.rbegin(); i != chosen.rend(); ++i) list.removeItem(*i);
  page.selectionChanged();
}
