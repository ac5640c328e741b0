// The command-argument parser (uc_args.h).
#include "mora/uc/uc_args.h"

#include <cstring>
#include <string_view>

#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/uc/kvxuc.h"

namespace {

namespace bytes = co::bytes;

constexpr size_t kServerTypeByte = 29;  // of the calling program's task work area

// The library's own option table, searched before the command's: empty.
const option_table kCommonOptions[] = {{"", 0, 0, 0, 0}};

bool on_mobile_client(CO_CTX ctx) {
  if (co_tcb(ctx)->tws_size <= kServerTypeByte) return false;
  return static_cast<const uint8_t*>(ctx)[kServerTypeByte] == UC_SERVER_TYPE_MOBILE;
}

void set_offending(parsed_args* args, const char* text) {
  bytes::field_put(args->offending, sizeof args->offending, std::string_view(text));
  args->offending_text = text;
}

// The last row, in table order, whose tag is a prefix of `tag`.
int find_row(const option_table* table, const char* tag) {
  int found = -1;
  for (int i = 0; table[i].tag[0] != '\0'; ++i)
    if (std::strncmp(tag, table[i].tag, std::strlen(table[i].tag)) == 0) found = i;
  return found;
}

// The slot at the option count; the caller's tables keep the count inside
// the slots, and a slot past them is never written.
void fill_slot(parsed_args* args, const option_table& row, char* value) {
  if (args->option_count >= UC_MAX_OPTIONS) return;
  parsed_option& slot = args->options[args->option_count];
  bytes::field_put(slot.tag, sizeof slot.tag, std::string_view(row.tag));
  slot.value = value;
}

}  // namespace

uint16_t get_next_arg(CO_CTX ctx, parsed_args* args, int argc, char** argv, current_arg* current) {
  if (args->next_arg >= argc) return UC_ARG_END;
  char* arg = argv[args->next_arg];
  std::memset(current->tag, 0, sizeof current->tag);
  if (arg[0] == '-') {
    if (arg[1] == '\0') return UC_ARG_NO_TAG;
    bytes::field_put(current->tag, sizeof current->tag, std::string_view(arg + 1).substr(0, 3));
    co_upper_string(ctx, current->tag);
    current->text = arg + 1;
  } else {
    current->text = arg;
  }
  ++args->next_arg;
  return 0;
}

uint16_t match_options(CO_CTX ctx, parsed_args* args, int argc, char** argv, const option_table* table,
                       current_arg* current, int16_t* repeats) {
  const int i = find_row(table, current->tag);
  if (i < 0) return UC_ARG_UNKNOWN;
  const option_table& row = table[i];
  if (repeats[i] == 0) {
    args->allowed_count = static_cast<int16_t>(row.extra_repeats + 1);
    fill_slot(args, row, nullptr);
    args->failing_index = static_cast<int16_t>(args->option_count);
    return UC_ARG_REPEATED;
  }
  --repeats[i];
  if (row.barred_code != 0 && on_mobile_client(ctx)) return static_cast<uint16_t>(row.barred_code);
  char* attached = current->text + std::strlen(row.tag);
  char* value = attached;
  if (row.max_length == 0) {
    if (*attached != '\0') {
      bytes::field_put(args->offending, sizeof args->offending, std::string_view(row.tag));
      return UC_ARG_FLAG_DATA;
    }
  } else if (*attached == '\0') {
    if (args->next_arg >= argc) return UC_ARG_NO_DATA;
    value = argv[args->next_arg++];
  }
  if (row.max_length != 0 && std::strlen(value) > static_cast<size_t>(row.max_length)) {
    args->error_code = row.error_code;
    args->max_length = row.max_length;
    fill_slot(args, row, value == attached ? current->text : value);
    args->failing_index = static_cast<int16_t>(args->option_count);
    return UC_ARG_DATA_LONG;
  }
  if (args->option_count >= UC_MAX_OPTIONS) {
    args->allowed_count = static_cast<int16_t>(row.extra_repeats + 1);
    return UC_ARG_REPEATED;
  }
  fill_slot(args, row, value);
  ++args->option_count;
  return 0;
}

uint16_t parse_arguments(CO_CTX ctx, parsed_args* args, int argc, char** argv, const parm_table* parms,
                         const option_table* options) {
  uc_ver_reg(ctx);
  std::memset(args->parms, 0, sizeof args->parms);
  std::memset(args->options, 0, sizeof args->options);
  args->option_count = 0;
  args->offending_text = nullptr;
  int16_t common_repeats[1] = {};
  int16_t repeats[UC_MAX_OPTION_ROWS] = {};
  for (int i = 0; i < UC_MAX_OPTION_ROWS && options[i].tag[0] != '\0'; ++i)
    repeats[i] = static_cast<int16_t>(options[i].extra_repeats + 1);
  int row = 0;
  for (;;) {
    current_arg current{};
    const uint16_t rc = get_next_arg(ctx, args, argc, argv, &current);
    if (rc == UC_ARG_END) return parms[row].kind == UC_PARM_MANDATORY ? UC_ARG_MISSING : 0;
    if (rc != 0) return rc;
    if (current.tag[0] == '\0') {
      const parm_table& p = parms[row];
      if (p.kind == UC_PARM_END || row >= UC_MAX_PARMS) return UC_ARG_TOO_MANY;
      if (std::strlen(current.text) > static_cast<size_t>(p.max_length)) {
        args->error_code = p.error_code;
        args->max_length = p.max_length;
        args->parms[row] = current.text;
        args->failing_index = static_cast<int16_t>(row);
        return UC_ARG_PARM_LONG;
      }
      if (p.barred_code != 0 && on_mobile_client(ctx)) return static_cast<uint16_t>(p.barred_code);
      args->parms[row++] = current.text;
      continue;
    }
    uint16_t mrc = match_options(ctx, args, argc, argv, kCommonOptions, &current, common_repeats);
    if (mrc == UC_ARG_UNKNOWN) mrc = match_options(ctx, args, argc, argv, options, &current, repeats);
    if (mrc == UC_ARG_UNKNOWN || mrc == UC_ARG_BARRED) set_offending(args, current.text);
    if (mrc != 0) return mrc;
  }
}

uint16_t get_option(CO_CTX, parsed_args* args, const char* tag, char** value) {
  *value = nullptr;
  for (uint16_t i = 0; i < args->option_count; ++i) {
    parsed_option& slot = args->options[i];
    if (slot.tag[0] == '\0' || std::strcmp(slot.tag, tag) != 0) continue;
    *value = slot.value;
    slot.tag[0] = '\0';
    return 0;
  }
  return UC_ARG_END;
}
