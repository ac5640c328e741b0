// Messages of the task, croca and configuration modules that arise before a
// task exists (the configuration reader's always): the start-up message box.
#include "mora/co/taskmsg.h"

#include "platform/msgbox.h"

std::string co_fill_inserts(std::string_view text, std::string_view inserts) {
  std::string_view fields[9];
  int count = 0;
  while (count < 9) {
    size_t bar = inserts.find('|');
    fields[count++] = inserts.substr(0, bar);
    if (bar == std::string_view::npos) break;
    inserts.remove_prefix(bar + 1);
  }
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 3 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9' &&
        text[i + 2] == '$' && text[i + 3] == 's') {
      int n = text[i + 1] - '1';
      if (n < count) out += fields[n];
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

void co_startup_msg(uint16_t, const char* fallback, const std::string& inserts) {
  std::string text = co_fill_inserts(fallback, inserts);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  plat::message_box("Error", text);
}

void co_drop_db_memory(CO_CTX) {}
