// The change-management requests of the command line: the 'SR' block that
// carries them, its destinations (names typed with -W, or a destination
// file grouped by serving server), and the shared steps of the commands.
//
// RB_SCHED_REQUEST as the command line fills it, over the shared layout of
// mora/rb/rb_request.h (its RB_SR_* offsets): the head and action, the
// request id the answer brings, the schedule (qlon_schedule.h), the local
// origin (1), the request type and flags, the originator, the two file
// references (first word X'FFFFFFFF': none), the delete-by-name marker, the
// local file name and its length, the four global-name slots and the kinds
// of the first three (4 none, 2 the change file, 1 delete by name), the
// request type's options area (the command line uses its first kOptionsLen
// bytes) and the disconnected-operation flags; behind the fixed part the
// vectors: the destinations, then V_INST_DRV, then the end marker.
// The buffer is kBlockLen bytes, the largest block a client may send;
// vectors are written through a bounded writer, so a destination list
// that would not fit is refused (536) instead of written past the end.
#pragma once
#include <array>
#include <string>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cli/qlon_int.h"
#include "mora/co/glob.h"
#include "mora/rb/rb_request.h"

namespace sr {
inline constexpr size_t kReqUser = RB_SR_REQ_ID + offsetof(req_id, user);
inline constexpr size_t kReqServer = RB_SR_REQ_ID + offsetof(req_id, server);
inline constexpr size_t kReqSeq = RB_SR_REQ_ID + offsetof(req_id, seq_no);
inline constexpr size_t kReqRec = RB_SR_REQ_ID + offsetof(req_id, recursion_no);
static_assert(kReqServer == 104 && kReqSeq == 168 && kReqRec == 172);
inline constexpr size_t kLocal = RB_SR_LOCAL_ORIGIN, kOriginator = RB_SR_ORIGINATOR;
inline constexpr size_t kDataUfid = RB_SR_DATA_UFID, kSourceUfid = RB_SR_SOURCE_UFID;
inline constexpr size_t kDeleteByName = RB_SR_DELETE_BY_NAME;
inline constexpr size_t kFileNameLen = RB_SR_LOCAL_FILE_LEN, kFileName = RB_SR_LOCAL_FILE;
inline constexpr size_t kFileNameMax = RB_SR_LOCAL_FILE_CHARS;
inline constexpr size_t kOptions = RB_SR_TYPE_DATA, kOptionsLen = 484;
inline constexpr size_t kDiscFlags = RB_SR_DISCONNECTED;
// Block length before any vector: the fixed part and the end marker.
inline constexpr size_t kBaseLen = RB_SR_LIST + 4;
inline constexpr uint16_t kBlockLen = RB_SR_BLOCK_LEN;
inline constexpr uint16_t kKindNone = 4, kKindFile = 2, kKindDelete = 1;
}  // namespace sr

// Clears the 'SR' block `sr` (kBlockLen bytes) and fills what every
// request and every command on a request carries: the local origin, the
// type and flags, the session's target, no files, four empty global-name
// slots.
void clim_sr_fill_common(CO_CTX ctx, uint8_t* sr, uint16_t type, uint32_t flags);

// ---- destinations --------------------------------------------------------------
// One serving server and the short names (REN) of its targets, in the
// order read; the chain holds the server met last first.
struct ServerBlock {
  std::array<char, 8> rgn{};
  std::array<char, 8> ren{};
  uint32_t server_no = 0;
  std::vector<std::array<char, 8>> rens;
};
using TargetChain = std::vector<ServerBlock>;

// The fully-disconnected switch of the command: 1 when the command may act
// on fully disconnected mobile clients.
void clim_set_fully_disc(CO_CTX ctx, uint32_t on);

uint16_t read_destlst(CO_CTX ctx, parsed_args* args, const char* first, uint8_t* sr_block, uint16_t positional,
                      uint16_t request_type);
uint16_t read_filelst(CO_CTX ctx, const char* file, uint8_t* sr_block);
// Writes `names`, already resolved, as the block's destination vector: 0,
// or 536 when they do not fit (reported).
uint16_t clim_sr_put_names(CO_CTX ctx, uint8_t* sr_block, const std::vector<std::string>& names);
uint16_t add_trg_to_list(CO_CTX ctx, const char* name, TargetChain& chain);
uint16_t set_loc_addr_list(CO_CTX ctx, const TargetChain& chain, uint8_t* sr_block);
const char* skip_wte_space(CO_CTX ctx, const char* text);
// Takes one name at `cursor` into `name` (`size` bytes) and moves past its
// ';'; `line` and `file` name the place for the messages.
uint16_t get_target(CO_CTX ctx, const char** cursor, char* name, size_t size, uint16_t line, const char* file);

// Appends V_INST_DRV where the end marker stands: 0, or 536 when the block
// has no room (reported).
uint16_t add_inst_drv(CO_CTX ctx, uint8_t* sr_block, uint16_t mode, uint16_t check);

// ---- the shared steps of the change-management commands ------------------------
// Parses a command's words from the third on: 0, or the reported rc.
uint16_t clim_parse(CO_CTX ctx, parsed_args& args, int argc, char** argv, const parm_table* parms,
                    const option_table* options);
// `classification`: where the change file's classification goes (within
// the block), or null for a command that names its file otherwise.
uint16_t apply_cm(CO_CTX ctx, parsed_args* args, uint8_t* sr_block, uint8_t* classification);
// The plan execution's own part of the block: the plan matched, its
// schedule and recurrence; sent, the request id shown (not for a
// validation only); 333 when queued without a request handler.
uint16_t apply_cm1(CO_CTX ctx, parsed_args* args, uint8_t* sr_block, uint8_t* classification);
uint16_t get_disconnected_options(CO_CTX ctx, uint8_t* sr_block, parsed_args* args);

// The fourteen change-management words.
uint16_t cfp_inv(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_auth(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_unauth(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_inst(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_updcm(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_rem(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_acc(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_uninst(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_act(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_exec(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_execf(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_del(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_delf(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_vercm(CO_CTX ctx, int argc, char** argv);
// The transfers: SEND, SENDF, RTRV and RTRVF through their one routine,
// with the transfer flags of the request (1, 0x40, 2, 0x80).
uint16_t send_or_rtrv(CO_CTX ctx, parsed_args* args, uint32_t flags);
uint16_t cfp_send(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_sendf(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_rtrv(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_rtrvf(CO_CTX ctx, int argc, char** argv);
// The plan commands.
uint16_t cfp_addpln(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_updpln(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_lspln(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_execpln(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_preqpln(CO_CTX ctx, int argc, char** argv);
// The connection windows of mobile clients, and the schedule of their
// requests: "CLI", submitted now, the window from `start` to `end` (times
// as typed, or null), no recurrence.
uint16_t set_conn_sched_time(CO_CTX ctx, uint8_t* sr_block, parsed_args* args, const char* start, const char* end);
// Submits the close of a mobile client's connection window as DISCONNECT
// without options does (request type 75), for a command whose parsed
// words are `args`: 0 or the rc (reported).
uint16_t clim_disconnect_client(CO_CTX ctx, parsed_args* args, const char* client);
uint16_t cfp_connect(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_disconnect(CO_CTX ctx, int argc, char** argv);
// CM status listing and deletion, server selection.
uint16_t cfp_lscm(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_delcm(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_svr(CO_CTX ctx, int argc, char** argv);
