// ADDPM and DELPM: a target's installation and hardware parameters, on one
// target, on every target of a group, or (-A) the installation parameters
// that all targets share.
//
//   ADDPM [name | -A] [-H name=value]... [-I name=value]...
//   DELPM [name | -A] [-H name]... [-I name]...
//
// Hardware parameters live in the target's DB_TARGET_CONFIG (count u16 at
// 700, up to 128 entries of 162 bytes from 988): the record is read whole
// ('QE' in rblk_qe_tc), edited and written back whole ('AE' action 2 in
// rblk_ae_tc). Installation parameters go through update_ips.
//
// The handler's checks all come before the server session opens, except
// the conversions and the duplicate checks of ADDPM, which come before any
// record is read. Each step ends by clim_step_end: a fatal failure stops a
// group walk, another goes on and the first rc stays the command's.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "cli/qlon_conv.h"
#include "cli/qlon_frame.h"
#include "cli/qlon_group.h"
#include "cli/qlon_params.h"
#include "cli/qlon_resolve.h"
#include "mora/co/bytes.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_api.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kParamsTargetLen = sizeof(DB_TARGET_CONFIG);
constexpr uint16_t kParamsActionReplace = 2;
constexpr uint8_t kParamsUiBit = 0x01, kParamsRealTimeBit = 0x08;
constexpr uint8_t kBaseSystem = 1;
constexpr uint16_t kRcBase = 573, kRcNoName = 567, kRcNameAndAll = 568, kRcAllAndHw = 569, kRcAddNothing = 89,
                   kRcDelNothing = 107, kRcHwTwice = 280, kRcIpTwice = 279, kRcManager = 4, kRcUiAdd = 3,
                   kRcUiDel = 36, kRcHwFull = 56, kRcHwMissing = 261;

const parm_table kParamsParms[] = {{UC_PARM_OPTIONAL, 63, 54, 0}, {UC_PARM_END, 0, 0, 0}};
const option_table kParamsAddOptions[] = {
    {"I", UC_ANY_LENGTH, 0, 9, 0}, {"H", UC_ANY_LENGTH, 0, 9, 0},
    {"A", 0, 0, 0, 24914},         {"U", 8, 53, 0, 0},
    {"P", 8, 378, 0, 0},           {"", 0, 0, 0, 0},
};
const option_table kParamsDelOptions[] = {
    {"I", 11, 30, 9, 0}, {"H", 80, 30, 9, 0}, {"A", 0, 0, 0, 24914},
    {"U", 8, 53, 0, 0},  {"P", 8, 378, 0, 0}, {"", 0, 0, 0, 0},
};

// Merges each hardware parameter by its whole 81-byte name field: 0, or 56
// (reported) when a new one finds the list full.
uint16_t merge_hardware(CO_CTX ctx, const char* target, const PARAMETER_SET& set, DB_TARGET_CONFIG& rec) {
  for (const DB_HW_PARM& parm : std::span(set.hw, set.n_hw)) {
    DB_HW_PARM* end = rec.hw + rec.num_hw;
    DB_HW_PARM* found = std::find_if(
        rec.hw, end, [&](const DB_HW_PARM& e) { return std::memcmp(e.name, parm.name, sizeof e.name) == 0; });
    if (found != end) {
      std::memcpy(found->value, parm.value, sizeof found->value);
    } else if (rec.num_hw == DB_MAX_HW_PARMS) {
      return CLIM_ERROR(ctx, kRcHwFull, "%s|%u", target, unsigned{DB_MAX_HW_PARMS});
    } else {
      rec.hw[rec.num_hw++] = parm;
    }
  }
  return 0;
}

// Removes each named hardware parameter (compared as a string); the last
// entry takes its place. A name the target lacks is a warning only.
void remove_hardware(CO_CTX ctx, const char* target, const NAME_SET& set, DB_TARGET_CONFIG& rec) {
  for (const char* name : std::span(set.hw, set.n_hw)) {
    DB_HW_PARM* end = rec.hw + rec.num_hw;
    DB_HW_PARM* found = std::find_if(rec.hw, end, [&](const DB_HW_PARM& e) {
      return bytes::field_get(e.name, sizeof e.name) == std::string_view(name);
    });
    if (found == end) {
      CLIM_ERROR(ctx, kRcHwMissing, "%s|%s", name, target);
      continue;
    }
    DB_HW_PARM& last = rec.hw[rec.num_hw - 1];
    if (found != &last) *found = last;
    std::memset(&last, 0, sizeof last);
    --rec.num_hw;
  }
}

uint16_t add_step(CO_CTX ctx, const PARAMETER_SET& set, const char* target) {
  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  if (uint16_t rc = clim_read_target(ctx, target, *rec); rc != 0) return rc;
  if ((rec->fixed.mode & kParamsRealTimeBit) && set.n_hw > 0) return CLIM_ERROR(ctx, kRcManager);
  if ((rec->fixed.type & kParamsUiBit) && set.n_hw + set.n_ip > 0) return CLIM_ERROR(ctx, kRcUiAdd);
  if (set.n_hw > 0) {
    if (uint16_t rc = merge_hardware(ctx, target, set, *rec); rc != 0) return rc;
    if (uint16_t rc = clim_write_target(ctx, *rec); rc != 0) return rc;
  }
  return set.n_ip > 0 ? update_ips(ctx, target, 0, set.n_ip, set.ip, kTargetList) : 0;
}

uint16_t delete_step(CO_CTX ctx, const NAME_SET& set, const char* target) {
  auto rec = std::make_unique<DB_TARGET_CONFIG>();
  if (uint16_t rc = clim_read_target(ctx, target, *rec); rc != 0) return rc;
  if ((rec->fixed.type & kParamsUiBit) && set.n_hw + set.n_ip > 0) return CLIM_ERROR(ctx, kRcUiDel);
  if (set.n_hw > 0) {
    remove_hardware(ctx, target, set, *rec);
    if (uint16_t rc = clim_write_target(ctx, *rec); rc != 0) return rc;
  }
  return set.n_ip > 0 ? update_ips(ctx, target, 1, set.n_ip, set.ip, kTargetList) : 0;
}

// ---- the handlers ----------------------------------------------------------------------

struct Words {
  const char* name;
  bool all;
  std::vector<char*> hw, ip;
};

Words read_words(CommandFrame& cmd) {
  Words w{cmd.parm(0), cmd.option("A") != nullptr, {}, {}};
  for (char* v = cmd.option("H"); v != nullptr; v = cmd.option("H")) w.hw.push_back(v);
  for (char* v = cmd.option("I"); v != nullptr; v = cmd.option("I")) w.ip.push_back(v);
  return w;
}

// The checks before the session: 0 or the reported rc.
uint16_t check_words(CO_CTX ctx, const Words& w, uint16_t nothing_rc) {
  if (tws_of(ctx)->server_type == kBaseSystem) return CLIM_ERROR(ctx, kRcBase);
  if (w.name == nullptr && !w.all) return CLIM_ERROR(ctx, kRcNoName);
  if (w.name != nullptr && w.all) return CLIM_ERROR(ctx, kRcNameAndAll);
  if (w.all && !w.hw.empty()) return CLIM_ERROR(ctx, kRcAllAndHw);
  if (w.hw.empty() && w.ip.empty()) return CLIM_ERROR(ctx, nothing_rc, "%s", w.name != nullptr ? w.name : "");
  return 0;
}

// Every value converted, then every pair of names compared.
template <class Parm, class Conv>
uint16_t params_convert(CO_CTX ctx, const std::vector<char*>& values, Parm* out, uint16_t& n, Conv conv,
                        uint16_t twice_rc) {
  n = static_cast<uint16_t>(values.size());
  for (size_t k = 0; k < values.size(); ++k)
    if (uint16_t rc = conv(ctx, values[k], &out[k]); rc != 0) return rc;
  for (size_t k = 0; k < values.size(); ++k)
    for (size_t e = 0; e < k; ++e)
      if (std::strcmp(out[e].name, out[k].name) == 0) return CLIM_ERROR(ctx, twice_rc);
  return 0;
}

// Parses the words and runs the checks that come before the session, then
// opens it: 0 or the rc.
uint16_t start(CO_CTX ctx, CommandFrame& cmd, int argc, char** argv, const option_table* options, Words& w,
               uint16_t nothing_rc) {
  parsed_args& args = cmd.args();
  args.next_arg = 2;
  if (uint16_t rc = parse_arguments(ctx, &args, argc, argv, kParamsParms, options); rc != 0)
    return handle_parser_rc(ctx, rc, &args, nullptr);
  w = read_words(cmd);
  if (uint16_t rc = check_words(ctx, w, nothing_rc); rc != 0) return rc;
  return conn_to_svr(ctx, &args, 0, 0, 1);
}

// The walk over the resolved name, or the -A step: the command's rc.
uint16_t walk(CO_CTX ctx, const Words& w, const void* set, uc_unwrap_fn step, uint16_t (*all)(CO_CTX, void*)) {
  char workstation[kNameLen] = {}, resolved[kNameLen] = {};
  WALK_BLOCK block{0, set, resolved};
  if (w.all) {
    all(ctx, &block);
    return block.rc;
  }
  if (uint16_t rc = resolve_wsid(ctx, w.name, workstation, 0, resolved); rc != 0) return rc;
  return unwrap_group(ctx, step, &block.rc, resolved);
}

uint16_t add_parameters(CO_CTX ctx, CommandFrame& cmd, int argc, char** argv) {
  Words w;
  if (uint16_t rc = start(ctx, cmd, argc, argv, kParamsAddOptions, w, kRcAddNothing); rc != 0) return rc;
  auto set = std::make_unique<PARAMETER_SET>();
  std::memset(set.get(), 0, sizeof *set);
  if (uint16_t rc = params_convert(ctx, w.hw, set->hw, set->n_hw, conv2int_hp, kRcHwTwice); rc != 0) return rc;
  if (uint16_t rc = params_convert(ctx, w.ip, set->ip, set->n_ip, conv2int_ip, kRcIpTwice); rc != 0) return rc;
  return walk(ctx, w, set.get(), unwrap_addpm, unwrap_addpm_all);
}

uint16_t delete_parameters(CO_CTX ctx, CommandFrame& cmd, int argc, char** argv) {
  Words w;
  if (uint16_t rc = start(ctx, cmd, argc, argv, kParamsDelOptions, w, kRcDelNothing); rc != 0) return rc;
  NAME_SET set{};
  set.n_hw = static_cast<uint16_t>(w.hw.size());
  set.n_ip = static_cast<uint16_t>(w.ip.size());
  std::copy(w.hw.begin(), w.hw.end(), set.hw);
  std::copy(w.ip.begin(), w.ip.end(), set.ip);
  return walk(ctx, w, &set, unwrap_delpm, unwrap_delpm_all);
}

WALK_BLOCK& walk_block(void* walk) { return *static_cast<WALK_BLOCK*>(walk); }

}  // namespace

uint16_t clim_read_target(CO_CTX ctx, const char* target, DB_TARGET_CONFIG& rec) {
  const uint16_t rc = clim_query_entry(ctx, Rblk::qe_tc, kRecTarget, kParamsTargetLen, target);
  if (rc == kRcNoMemory) return rc;
  if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
  std::span<const uint8_t> piece;
  const uint8_t* block = tws_of(ctx)->rblks->kind[static_cast<int>(Rblk::qe_tc)];
  if (!clim_qe_piece(block, clim_block_len(Rblk::qe_tc), kParamsTargetLen, piece))
    return clim_corrupt_record(ctx, "target", target, "a record other than the one asked for");
  co::ByteReader r(piece.data(), piece.size());
  uint16_t n_hw = 0;
  if (!r.seek(offsetof(DB_TARGET_CONFIG, num_hw)) || !r.u16(n_hw) || n_hw > DB_MAX_HW_PARMS)
    return clim_corrupt_record(ctx, "target", target, "a hardware count above 128");
  std::memcpy(&rec, piece.data(), kParamsTargetLen);
  return 0;
}

uint16_t clim_write_target(CO_CTX ctx, const DB_TARGET_CONFIG& rec) {
  uint8_t* block = clim_block(ctx, Rblk::ae_tc);
  if (block == nullptr) return kRcNoMemory;
  const std::span<const uint8_t> bytes_of(reinterpret_cast<const uint8_t*>(&rec), kParamsTargetLen);
  return clim_ae_write(ctx, block, {kParamsActionReplace, kRecTarget}, bytes_of, kParamsTargetLen, kParamsTargetLen,
                       clim_block_len(Rblk::ae_tc));
}

uint16_t unwrap_addpm(CO_CTX ctx, void* walk, const char* target) {
  WALK_BLOCK& w = walk_block(walk);
  return clim_step_end(ctx, &w.rc, add_step(ctx, *static_cast<const PARAMETER_SET*>(w.set), target));
}

uint16_t unwrap_delpm(CO_CTX ctx, void* walk, const char* target) {
  WALK_BLOCK& w = walk_block(walk);
  return clim_step_end(ctx, &w.rc, delete_step(ctx, *static_cast<const NAME_SET*>(w.set), target));
}

uint16_t unwrap_addpm_all(CO_CTX ctx, void* walk) {
  WALK_BLOCK& w = walk_block(walk);
  const auto& set = *static_cast<const PARAMETER_SET*>(w.set);
  return clim_step_end(ctx, &w.rc, update_ips(ctx, nullptr, 0, set.n_ip, set.ip, kSharedList));
}

uint16_t unwrap_delpm_all(CO_CTX ctx, void* walk) {
  WALK_BLOCK& w = walk_block(walk);
  const auto& set = *static_cast<const NAME_SET*>(w.set);
  return clim_step_end(ctx, &w.rc, update_ips(ctx, nullptr, 1, set.n_ip, set.ip, kSharedList));
}

uint16_t cfp_addpm(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_addpm");
  return cmd.finish(add_parameters(ctx, cmd, argc, argv));
}

uint16_t cfp_delpm(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_delpm");
  return cmd.finish(delete_parameters(ctx, cmd, argc, argv));
}
