// The change-file format: the envelope and the common sections as this
// library holds them in memory (host byte order), and the rule that places
// the sections behind the envelope.
//
// A change file is one run of sections without gaps; each starts where the
// previous one ends:
//
//   #  section                  record              count / length (envelope)
//   1  envelope CF_ENVELOPE     2752                 1                  at 0
//   2  software prerequisites   SW_PREREQ 96         numswprereqs       swp_offset = 2752
//   3  hardware prerequisites   HW_PREREQ 188        numhwprereqs       hwp_offset
//   4  tokens                   DC_TOKEN 66          numdeftokens       tok_offset
//                               (DC_PARM 62 in R1.0 files, majorvers 1)
//   5  remote directories       RDIR 720             numremotedirs      rdir_offset
//   6  products                 variable             productslen bytes  prd_offset
//   7  condition line lengths   16-bit each          cond_lines_num     cond_lines
//   8  condition text           bytes, no NUL        cond_length        cond_offset
//   9  dynamic sections         dyn_section records  dys_length bytes   dys_offset
//  10  driver part              by cftype            to the end         drv_offset
//
// Byte order in the file: every integer of the envelope and of the common
// sections is big-endian, except the object entries of a dynamic section
// (little-endian) and the compression code page at envelope offset 674,
// which is big-endian only for compression kind 2. `flags` is stored as a
// 16-bit value in its first two bytes; the upper two bytes are 0. Texts are
// NUL-terminated in fixed fields, zero-filled behind the terminator.
//
// The in-memory records below keep the file's offsets (static_asserts), but
// file bytes reach them only through the field codecs of cc_codec.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/compress.h"
#include "mora/co/glob.h"

inline constexpr char CC_SIGNATURE[] = "Quillon CF";
inline constexpr char CC_QLON2_SIGNATURE[] = "Quillon/2 CF";
inline constexpr uint32_t CC_MAX_VERSION = 4;
inline constexpr uint32_t CC_R10_VERSION = 1;  // tokens are 62-byte DC_PARM records
inline constexpr uint16_t CC_QLON2_CFTYPE = 170;

inline constexpr uint32_t CF_ENVELOPE_LEN = 2752;
inline constexpr uint32_t SW_PREREQ_LEN = 96;
inline constexpr uint32_t HW_PREREQ_LEN = 188;
inline constexpr uint32_t DC_TOKEN_LEN = 66;
inline constexpr uint32_t DC_PARM_LEN = 62;
inline constexpr uint32_t RDIR_LEN = 720;
inline constexpr uint16_t CC_TOKEN_ALL_OS = 99;

// Bits of CF_ENVELOPE::flags.
inline constexpr uint32_t CF_FLAG_INTERACTIVE = 1;
inline constexpr uint32_t CF_FLAG_NOT_REMOVABLE = 2;
inline constexpr uint32_t CF_FLAG_NOT_ACTIVABLE = 4;
inline constexpr uint32_t CF_FLAG_SW_HISTORY_RESET = 8;
inline constexpr uint32_t CF_FLAG_AUTHORIZE_ALL = 32;
inline constexpr uint32_t CF_FLAG_SECURE_KEY = 128;

// Date and time of the envelope: year 0 means not available.
struct CF_DATETIME {
  uint16_t year;
  uint8_t month, day, hour, minute, second, zero;
};
static_assert(sizeof(CF_DATETIME) == 8);

struct CF_ENVELOPE {
  char signature[16];
  uint32_t majorvers;
  uint32_t minorvers;
  dc_glob global_name;
  uint32_t classification;
  uint8_t subtree_token;
  uint8_t compress_state;
  uint8_t glob_levels[10];
  char description[244];
  uint8_t lang_id[4];
  uint16_t ccsid;
  uint16_t utc_ccsid;
  uint32_t cat_word;
  char local_name[256];
  dc_compress compression;
  uint8_t cat_byte1, cat_byte2, cat_byte3, cat_byte4;
  uint32_t reserved680;
  uint16_t cftype;
  char install_drv[256];
  char accept_drv[256];
  char remove_drv[256];
  char uninstall_drv[256];
  char activate_drv[256];
  char prereq_cmd[256];
  char postreq_cmd[256];
  uint16_t numswprereqs;
  uint16_t numhwprereqs;
  uint16_t numdeftokens;
  uint16_t split_flag;
  uint8_t reserved2486[2];
  uint32_t part1_len;
  uint16_t reboot_required;
  uint16_t numremotedirs;
  uint32_t flags;
  uint8_t inst_duration[4];
  CF_DATETIME creation_date;
  CF_DATETIME date2;
  uint32_t cost;
  uint32_t productslen;
  uint32_t dak;
  char dak_name[10];
  uint16_t to_be_cut;
  uint16_t cond_length;
  uint16_t cond_lines_num;
  uint32_t dys_length;
  uint16_t numdynsects;
  char secure_key[32];
  uint8_t reserved2586[166];
};
static_assert(sizeof(CF_ENVELOPE) == CF_ENVELOPE_LEN);
static_assert(offsetof(CF_ENVELOPE, global_name) == 24);
static_assert(offsetof(CF_ENVELOPE, classification) == 100);
static_assert(offsetof(CF_ENVELOPE, description) == 116);
static_assert(offsetof(CF_ENVELOPE, ccsid) == 364);
static_assert(offsetof(CF_ENVELOPE, cat_word) == 368);
static_assert(offsetof(CF_ENVELOPE, local_name) == 372);
static_assert(offsetof(CF_ENVELOPE, compression) == 628);
static_assert(offsetof(CF_ENVELOPE, compression) + offsetof(dc_compress, ccsid) == 674);
static_assert(offsetof(CF_ENVELOPE, reserved680) == 680);
static_assert(offsetof(CF_ENVELOPE, cftype) == 684);
static_assert(offsetof(CF_ENVELOPE, install_drv) == 686);
static_assert(offsetof(CF_ENVELOPE, postreq_cmd) == 2222);
static_assert(offsetof(CF_ENVELOPE, numswprereqs) == 2478);
static_assert(offsetof(CF_ENVELOPE, part1_len) == 2488);
static_assert(offsetof(CF_ENVELOPE, flags) == 2496);
static_assert(offsetof(CF_ENVELOPE, creation_date) == 2504);
static_assert(offsetof(CF_ENVELOPE, cost) == 2520);
static_assert(offsetof(CF_ENVELOPE, dak_name) == 2532);
static_assert(offsetof(CF_ENVELOPE, to_be_cut) == 2542);
static_assert(offsetof(CF_ENVELOPE, dys_length) == 2548);
static_assert(offsetof(CF_ENVELOPE, numdynsects) == 2552);
static_assert(offsetof(CF_ENVELOPE, secure_key) == 2554);
static_assert(offsetof(CF_ENVELOPE, reserved2586) == 2586);

// The classification codes of the change-file types (the envelope's
// classification): the object class in the high half, the type in the low
// half. The preparation library's type table, the agent's inventory and
// the GUI's catalog filter name them from here.
inline constexpr uint32_t CF_CLASS_UNIXGEN = 0x1030E301;
inline constexpr uint32_t CF_CLASS_VANTIXINSTP = 0x1030E302;
inline constexpr uint32_t CF_CLASS_ORLANEGEN = 0x1030E401;
inline constexpr uint32_t CF_CLASS_ORLANECID = 0x1030E402;
inline constexpr uint32_t CF_CLASS_DOSGEN = 0x1030E501;
inline constexpr uint32_t CF_CLASS_WINGEN = 0x1030E502;
inline constexpr uint32_t CF_CLASS_DOSCID = 0x1030E503;
inline constexpr uint32_t CF_CLASS_WINCID = 0x1030E504;
inline constexpr uint32_t CF_CLASS_WNTGEN = 0x1030E505;
inline constexpr uint32_t CF_CLASS_MACGEN = 0x1030E506;
inline constexpr uint32_t CF_CLASS_UXGEN = 0x1030E601;
inline constexpr uint32_t CF_CLASS_NWGEN = 0x1030E701;
inline constexpr uint32_t CF_CLASS_GEN = 0x1030E801;
inline constexpr uint32_t CF_CLASS_POSIX = 0x10301000;
inline constexpr uint32_t CF_CLASS_ORLANETARNEL2 = 0x2020E401;
inline constexpr uint32_t CF_CLASS_APPLSHARE = CLASS_SHARE;

struct SW_PREREQ {
  dc_glob global_name;
  uint8_t zero[20];
};
static_assert(sizeof(SW_PREREQ) == SW_PREREQ_LEN);

// Comparison operators of HW_PREREQ::op.
inline constexpr uint16_t HW_OP_GT = 1, HW_OP_LT = 2, HW_OP_EQ = 4, HW_OP_GE = 5, HW_OP_LE = 6, HW_OP_NE = 8;

struct HW_PREREQ {
  char name[82];
  uint16_t op;
  uint8_t zero[2];
  char value[102];
};
static_assert(sizeof(HW_PREREQ) == HW_PREREQ_LEN);
static_assert(offsetof(HW_PREREQ, op) == 82);
static_assert(offsetof(HW_PREREQ, value) == 86);

// A token; R1.0 files hold only its first 62 bytes (DC_PARM).
struct DC_TOKEN {
  char name[12];
  char value[50];
  uint16_t os;
  uint8_t zero[2];
};
static_assert(sizeof(DC_TOKEN) == DC_TOKEN_LEN);
static_assert(offsetof(DC_TOKEN, os) == DC_PARM_LEN);

struct RDIR {
  char server[64];
  char exported_dir[256];
  char export_options[64];
  char mounted_fs[256];
  char mount_options[64];
  uint8_t zero[16];
};
static_assert(sizeof(RDIR) == RDIR_LEN);
static_assert(offsetof(RDIR, mounted_fs) == 384);

// The commands run before and after each change-management operation, in
// the order both driver parts store them (an empty one runs nothing).
struct CF_SCRIPTS {
  char preinstall[256];
  char postinstall[256];
  char preremove[256];
  char postremove[256];
  char preaccept[256];
  char postaccept[256];
  char preuninstall[256];
  char postuninstall[256];
};
static_assert(sizeof(CF_SCRIPTS) == 8 * 256);

// Where the sections of a change file lie, from an envelope in host order.
// Sums are carried in 64 bits so that a damaged envelope cannot wrap them.
struct CC_LAYOUT {
  uint64_t swp_offset, hwp_offset, tok_offset, rdir_offset, prd_offset;
  uint64_t cond_lines, cond_offset, dys_offset, drv_offset;
};
CC_LAYOUT cc_layout(const CF_ENVELOPE& env);

// The major version a new file gets from the features its envelope uses.
uint32_t cc_new_version(const CF_ENVELOPE& env);

// Driver programs of the general types (2, 4, 5, 11, 15), which always run
// this system's own drivers whatever the file names.
bool cc_general_driver_type(uint16_t cftype);
void cc_set_general_drivers(CF_ENVELOPE& env);

// Field codecs of these records (cc_codec.h). A decoder takes the record's
// file image (its *_LEN bytes) and answers the offset within the record of
// the first text field without its terminator, or SIZE_MAX when all are
// terminated; the record is filled either way. The envelope's signature is
// not such a text: the open forces its sixteenth byte to NUL.
size_t cc_decode_envelope(const std::byte* image, CF_ENVELOPE& out);
void cc_encode_envelope(const CF_ENVELOPE& env, std::byte* image);
size_t cc_decode_sw_prereq(const std::byte* image, SW_PREREQ& out);
size_t cc_decode_hw_prereq(const std::byte* image, HW_PREREQ& out);
size_t cc_decode_token(const std::byte* image, DC_TOKEN& out);
// An R1.0 token (DC_PARM_LEN bytes): name and value, operating system 99.
size_t cc_decode_parm(const std::byte* image, DC_TOKEN& out);
size_t cc_decode_rdir(const std::byte* image, RDIR& out);
