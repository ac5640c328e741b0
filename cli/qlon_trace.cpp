// Tracing: an agent's API trace, switched through its server, and the trace
// levels of this machine.
//
//   TRON  [target] [-C] [-U user] [-P password]   switch the agent's trace bits on ('TR', 0)
//   TROFF [target] [-C] [-U user] [-P password]   switch them off ('TR', 1)
//   TRACE [-L0 name ...] .. [-L6 name ...] [-V name ...]
//
// 'TR' (100 bytes): 28 target or group[64]   92 trace bits (-C alone 2,
//   -U alone 1, both or neither 3)   94 action.
//
// TRACE changes the masks of the shared control area (level 0 traces most,
// 5 least, 6 nothing): the options are applied level by level from -L0 to
// -L6, each level's names in the order given, so the higher level wins for
// a name named twice; "base" is the overall level, "all" the overall level
// and all 64 masks. An unknown name changes nothing (549). When something
// changed, every process is told through signal 5. -V shows the overall
// level and the masks of the names given, in the order of the table.
#include <array>
#include <cstring>
#include <string>

#include "cli/qlon_frame.h"
#include "cli/qlon_list.h"
#include "cli/qlon_pieces.h"
#include "cli/qlon_resolve.h"
#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/msg/cl.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_api.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kTrLen = 100;
constexpr size_t kTrName = 28, kTrBits = 92, kTrAction = 94;
constexpr uint16_t kTraceRcBaseName = 8, kTraceRcNotTarget = 486, kTraceRcDisconnected = 578, kRcUnknownName = 549;
constexpr uint8_t kTraceClientBit = 0x02, kTraceDisconnectedBit = 0x20;
constexpr int kNoChange = -1;

// The components of the machine's trace, in the order they are shown.
struct Component {
  const char* name;
  uint16_t index;
};
constexpr Component kComponents[] = {
    {"cc", 3},     {"cl", 4},     {"cm", 5},    {"co", 0},    {"db", 1},   {"fs", 6},    {"gi", 2},
    {"inout", 38}, {"ngin", 7},   {"nglib", 9}, {"ngout", 8}, {"ngprs", 37}, {"pl", 10}, {"rb", 14},
    {"rhmn", 11},  {"rhpt", 12},  {"rhlib", 13}, {"rs", 16},  {"rte", 15}, {"rx", 17},   {"sa", 22},
    {"sf", 23},    {"sh", 24},    {"sts", 25},  {"sw", 27},   {"tc", 28},  {"tclib", 29}, {"tr", 33},
    {"ts", 34},    {"uc", 35},    {"vl", 36},
};

// ---- TRON and TROFF ------------------------------------------------------------------

const parm_table kTronParms[] = {{UC_PARM_OPTIONAL, 63, 54, 0}, {UC_PARM_END, 0, 0, 0}};
const option_table kTronOptions[] = {
    {"C", 0, 0, 0, 0}, {"U", 8, 53, 0, 0}, {"P", 8, 378, 0, 0}, {"", 0, 0, 0, 0}};

bool has_option(const parsed_args& args, const char* tag);

uint16_t trace_on_off(CO_CTX ctx, CommandFrame& cmd, uint16_t action, uint16_t bits) {
  char workstation[kNameLen] = {}, name[kNameLen] = {};
  if (uint16_t rc = resolve_wsid(ctx, cmd.parm(0), workstation, 0, name); rc != 0) return rc;
  uint16_t disconnected = 0;
  const uint16_t rc = ver_tgt_mode_type(ctx, workstation, kTraceClientBit, kTraceDisconnectedBit, &disconnected);
  if (rc == kTraceRcNotTarget) return CLIM_ERROR(ctx, kTraceRcNotTarget, "%s", workstation);
  if (rc != 0) return rc;
  if (disconnected) return CLIM_ERROR(ctx, kTraceRcDisconnected, "%s", workstation);
  uint8_t* tr = clim_block(ctx, Rblk::tr);
  if (tr == nullptr) return kRcNoMemory;
  clim_fill_header(ctx, tr, RB_API_TRACE_CTL, kTrLen);
  bytes::field_put(reinterpret_cast<char*>(tr) + kTrName, kNameLen, workstation);
  bytes::store16le(tr + kTrBits, bits);
  bytes::store16le(tr + kTrAction, action);
  return clim_send(ctx, tr);
}

uint16_t run_tron(CO_CTX ctx, int argc, char** argv, const char* fn, uint16_t action) {
  CommandFrame cmd(ctx, fn);
  if (uint16_t rc = cmd.parse(argc, argv, kTronParms, kTronOptions); rc != 0) return cmd.finish(rc);
  const uint8_t type = tws_of(ctx)->server_type;
  if (cmd.parm(0) != nullptr && (type == 1 || type == 5)) return cmd.finish(CLIM_ERROR(ctx, kTraceRcBaseName));
  // Read before the logon takes -U for itself.
  const bool client = has_option(cmd.args(), "C"), user = has_option(cmd.args(), "U");
  const uint16_t bits = client == user ? 3 : client ? 2 : 1;
  if (uint16_t rc = cmd.connect(); rc != 0) return cmd.finish(rc);
  return cmd.finish(trace_on_off(ctx, cmd, action, bits));
}

// ---- TRACE ---------------------------------------------------------------------------

constexpr int16_t kRepeats = 16;
const option_table kTraceOptions[] = {
    {"L0", 8, 550, kRepeats, 0}, {"L1", 8, 550, kRepeats, 0}, {"L2", 8, 550, kRepeats, 0},
    {"L3", 8, 550, kRepeats, 0}, {"L4", 8, 550, kRepeats, 0}, {"L5", 8, 550, kRepeats, 0},
    {"L6", 8, 550, kRepeats, 0}, {"V", 8, 550, kRepeats, 0},  {"", 0, 0, 0, 0}};
const parm_table kTraceNoParms[] = {{UC_PARM_END, 0, 0, 0}};

// The wanted levels: the overall one and each mask, or kNoChange.
struct Levels {
  int base = kNoChange;
  std::array<int, CO_TRC_MASKS> masks;
  Levels() { masks.fill(kNoChange); }
};

const Component* component(const char* name) {
  for (const Component& c : kComponents)
    if (std::strcmp(c.name, name) == 0) return &c;
  return nullptr;
}

// Sets `name` to `level` in `levels`: false for a name that is none.
bool set_level(Levels& levels, const char* name, int level) {
  if (std::strcmp(name, "all") == 0) {
    levels.base = level;
    levels.masks.fill(level);
  } else if (std::strcmp(name, "base") == 0) {
    levels.base = level;
  } else if (const Component* c = component(name)) {
    levels.masks[c->index] = level;
  } else {
    return false;
  }
  return true;
}

// Every value of the option `tag`, in command-line order: 0 or 549.
template <typename Fn>
uint16_t each_value(CO_CTX ctx, const parsed_args& args, const char* tag, Fn fn) {
  for (uint16_t i = 0; i < args.option_count; ++i) {
    const parsed_option& o = args.options[i];
    if (std::strcmp(o.tag, tag) != 0) continue;
    if (!fn(o.value)) return CLIM_ERROR(ctx, kRcUnknownName, "%s", o.value);
  }
  return 0;
}

bool has_option(const parsed_args& args, const char* tag) {
  for (uint16_t i = 0; i < args.option_count; ++i)
    if (std::strcmp(args.options[i].tag, tag) == 0) return true;
  return false;
}

uint16_t dsp_trc_lvls(CO_CTX ctx, const parsed_args& args) {
  Levels marked;
  if (uint16_t rc = each_value(ctx, args, "V", [&](const char* name) { return set_level(marked, name, 0); });
      rc != 0)
    return rc;
  uint16_t masks[CO_TRC_MASKS] = {};
  uint16_t base = 0;
  co_get_trclvl(ctx, masks, &base);
  clim_show(ctx, KVXCLE88I, {});
  if (marked.base != kNoChange) clim_show(ctx, KVXCLE89I, {"base", std::to_string(base)});
  for (const Component& c : kComponents)
    if (marked.masks[c.index] != kNoChange) clim_show(ctx, KVXCLE89I, {c.name, std::to_string(masks[c.index])});
  return 0;
}

uint16_t change_levels(CO_CTX ctx, const parsed_args& args, bool* changed_any) {
  Levels wanted;
  bool given = false;
  for (int level = 0; level <= 6; ++level) {
    const std::string tag = "L" + std::to_string(level);
    given = given || has_option(args, tag.c_str());
    if (uint16_t rc = each_value(ctx, args, tag.c_str(),
                                 [&](const char* name) { return set_level(wanted, name, level); });
        rc != 0)
      return rc;
  }
  *changed_any = given;
  if (!given) return 0;
  uint16_t masks[CO_TRC_MASKS] = {};
  uint16_t base = 0;
  co_get_trclvl(ctx, masks, &base);
  bool changed = false;
  auto take = [&changed](uint16_t& current, int value) {
    if (value == kNoChange || current == value) return;
    current = static_cast<uint16_t>(value);
    changed = true;
  };
  take(base, wanted.base);
  for (size_t i = 0; i < CO_TRC_MASKS; ++i) take(masks[i], wanted.masks[i]);
  if (!changed) return 0;
  co_put_trclvl(ctx, masks, base);
  return co_set_signal(ctx, CO_EV_TRC, CO_EV_TRC);
}

uint16_t trace(CO_CTX ctx, CommandFrame& cmd) {
  const parsed_args& args = cmd.args();
  bool given = false;
  const uint16_t rc = change_levels(ctx, args, &given);
  if (rc != 0) return rc;
  if (has_option(args, "V")) return dsp_trc_lvls(ctx, args);
  if (!given) tws_of(ctx)->show_help = 1;
  return 0;
}

}  // namespace

uint16_t cfp_tron(CO_CTX ctx, int argc, char** argv) { return run_tron(ctx, argc, argv, "cfp_tron", 0); }
uint16_t cfp_troff(CO_CTX ctx, int argc, char** argv) { return run_tron(ctx, argc, argv, "cfp_troff", 1); }

uint16_t cfp_trace(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_trace");
  if (uint16_t rc = cmd.parse(argc, argv, kTraceNoParms, kTraceOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(trace(ctx, cmd));
}
