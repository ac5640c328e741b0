// Message catalog and message names: the name table lookups.
#include "mora/co/catalog.h"

#include <cstring>
#include <string_view>

uint16_t co_msg_name_num(CO_CTX, const char* name) {
  if (!name) return 0;
  std::string_view wanted(name);
  for (const co_msg_name_entry* e = co_msg_names; e->name[0]; ++e)
    if (wanted == e->name) return static_cast<uint16_t>(e->number);
  return 0;
}

void co_msg_num_name(CO_CTX, uint16_t msg_number, char* name_out) {
  std::memset(name_out, 0, 10);
  const co_msg_name_entry* e = co_msg_names;
  while (e->name[0] && e->number != msg_number) ++e;
  std::strncpy(name_out, e->name, 9);
}
