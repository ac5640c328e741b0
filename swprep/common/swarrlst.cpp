// The item array list of the software-preparation program (swarrlst.h).
#include "swprep/common/swarrlst.h"

#include <cstring>
#include <string>

namespace {

// The notebook's trace component.
constexpr uint16_t kTrcComponent = 3;

std::string text_of(const void* item, unsigned size) {
  const auto* text = static_cast<const char*>(item);
  return {text, strnlen(text, size)};
}

}  // namespace

ArrayList::ArrayList(corbel::Window* owner, unsigned itemSize, unsigned short maximum)
    : owner_(owner), array_(itemSize, maximum, kTrcComponent) {}

uint16_t ArrayList::init_array(const void* items, unsigned short n, const char* name) {
  if (const short rc = array_.load(items, n, name)) return static_cast<uint16_t>(rc);
  for (unsigned short index = 0; index < n; ++index)
    // A sorting list box puts it higher up: the array follows the list.
    array_.follow(index, display_in_list(array_.slot(index), 2, index));
  return 0;
}

uint16_t ArrayList::add_item(const void* item) {
  if (!array_.held()) return 0;
  int position = -1;
  const uint16_t action = query_list_action(item, &position);
  return static_cast<uint16_t>(array_.add(item, static_cast<short>(action), position,
                                          [&] { return display_in_list(item, action, position); }));
}

void ArrayList::del_selected() {
  if (!array_.held() || listBox_ == nullptr) return;
  // Each selected line once, in order: a refused one keeps its place and
  // its selection, and the walk goes on past it.
  array_.removeLines(listBox_->selections(), [&](unsigned short line) {
    if (!ok_to_delete(array_.item(line), line)) return false;
    listBox_->removeItem(line);
    return true;
  });
}

void ArrayList::result(void* out, size_t outSize, unsigned short* outCount, int copy) {
  array_.handOver(out, outSize, outCount, copy);
}

uint16_t ArrayList::query_list_action(const void* item, int* position) {
  *position = -1;
  if (!array_.held()) return 0;
  const std::string wanted = text_of(item, array_.itemSize());
  for (unsigned short i = 0; i < count(); ++i)
    if (text_of(array_.item(i), array_.itemSize()) == wanted) return 0;
  return 2;
}

int ArrayList::display_in_list(const void* item, uint16_t action, int position) {
  if (listBox_ == nullptr) return -1;
  if (action == 1) listBox_->removeItem(position);
  return listBox_->insertItem(position, text_of(item, array_.itemSize()));
}

bool ArrayList::ok_to_delete(const void*, int) { return true; }
