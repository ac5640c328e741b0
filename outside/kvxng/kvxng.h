// The table-driven parser of GDS-framed objects and its condition report builders.
// The file services, the transmission receiver and the gateway each give it
// a grammar of their own as a tree of NG_PRS_ENTRY; it checks a buffer
// against the tree, calls the grammar's callbacks and, when the buffer does
// not match, builds a condition report that tells the peer what was wrong.
//
// Framing (all integers big-endian):
//   GDS variable  LL(2, counts itself, the id and the data; bit 15 never set
//                 here) id(2) data
//   sub-field     length(1, counts itself, the key and the data) key(1) data
//   unit          a prefix variable carrying the unit's id, member variables,
//                 and a suffix variable; no LL of its own (flag NG_UNIT).
//
// What the grammar says and how this parser reads it:
//   1. A list of entries ends at the entry flagged NG_LAST. All entries of a
//      list share one framing (NG_GDS or NG_SUBFIELD; the first entry's).
//   2. Element order inside a list is NOT enforced: peers may send the
//      optional elements in any order. The only order a unit has is its
//      prefix first (its first member, which carries the unit's id) and its
//      suffix last (its last member, which ends the unit).
//   3. Lengths are checked headers included against min_len..max_len
//      (NG_NO_LIMIT = none); a unit's length runs from its prefix's first
//      byte to its suffix's last. Every element must fit in its parent.
//   4. Occurrences: an element present more than max_occ times is not
//      permitted; an element absent that is neither optional (NG_OPTIONAL)
//      nor one alternative of a choice is missing.
//   5. A choice (NG_CHOICE_FIRST, NG_CHOICE_MID..., NG_CHOICE_LAST, in list
//      order) must have exactly one alternative present.
//   6. Exclusions and requirements are lists of positions in the same list
//      ended by NG_END_POSITIONS; they are checked for elements present.
//   7. An entry flagged NG_ANY ("other", id 0) takes any id that no other
//      entry of the list names; its contents are skipped. An id that no entry
//      takes is not permitted.
//   8. NG_LEADING (0x80): the element must open its parent's data; the bytes
//      of the parent behind it are carried as they are, not parsed (a longer
//      condition report may follow its sense code with details of its own).
//      A leading entry also ends its list, with or without NG_LAST: nothing
//      behind it could be parsed.
//   9. NG_GROUP (0x400): a group has no header of its own; it stands for a
//      run of its members that repeats as a whole. A group begins at an id
//      that one of its members takes and runs until its first member's id
//      comes again or an id that none of its members takes; its length is
//      that run's. Occurrences count the runs.
//  10. A level is checked whole (lengths, occurrences, choices, exclusions,
//      requirements) before any callback of that level runs. A callback runs
//      after the callbacks of its element's members, in buffer order; it
//      gets the found-list of the element's members (NG_FOUND, in buffer
//      order; none for a leaf) and the element's data; a unit's or a group's
//      callback gets the offset and length of the whole unit or group.
//  11. Nesting is bounded by NG_MAX_DEPTH; the parser never reads outside
//      [skip, skip + length) of the buffer it is given.
//  12. NG_MAY_BE_ABSENT (0x800): a parameter element that a sender may
//      leave out as a whole although its entry counts one occurrence; when
//      present it is checked like any other.
//  13. NG_REPORT (0x1000) marks the elements of a report; the parser checks
//      them like any other and leaves the flag to the callbacks.
//  14. Two entries of one list may name the same id when one of them is an
//      alternative of a choice: an element is taken by the alternative, and
//      by the other entry when another alternative of that choice is present
//      (an error report alone, or the condition report of a report).
//
// Results of ng_gen_prs_env: 0 the buffer matches and every callback
// answered 0; NG_CONDITION (-1) after building a condition report (the
// parser's own finding, or a callback that built one with a builder below);
// NG_REJECTED (-2) and any other non-zero callback result as the callback
// gave it; NG_BAD_CALL (-3) when the root, the report buffer or its length
// word is not given (nothing is parsed).
//
// Condition reports built by the builders, into the caller's buffer (which
// must hold NG_SNACR_LEN bytes); every report holds the basic 18 bytes
//   offset 0  LL                  offset 2  id 0x1532
//   offset 4  06 7D sense(4)      the basic report's sense sub-field
//   offset 10 08 7E id(2) at(4)   where: the element's id or key, and the
//                                 offset in the parsed buffer it refers to
// and some one more sub-field behind them:
//   offset 18 08 7E id(2) at(4)   the second element of a combination
//   offset 18 (n+2) 7F value(n)   the limit or corrected value of bad data
// so that no report passes NG_SNACR_LEN (a REMU carrying one stays within
// 100 bytes). Callers may rewrite bytes 0 to 3; the length word holds LL.
// Sense codes of the builders (at = 0xFFFFFFFF where no offset is known):
//   ng_snacr_ud  0x10010001  a value is not accepted (at = the value)
//   ng_snacr_sa  0x10010002  a required element is absent
//   ng_snacr_sp  0x10010003  an element is not permitted (at = its header);
//                            the parser's answer to an element present more
//                            often than its entry allows
//   ng_snacr_lr  0x10010004  a length is out of range (at = the header)
//   ng_snacr_cva 0x10010005  a value requires an absent element (id = the
//                            absent element's, at = the requiring value)
//   ng_snacr_bd  0x10010006  a value is bad (at = the value; the limit or
//                            corrected value, `width` bytes of it, behind)
//   ng_snacr_er  0x10010007  an element occurs too often
//   ng_snacr_le  0x10010008  an element's length is wrong
//   ng_snacr_cvp 0x10010009  a value forbids a present element (id = the
//                            present element's, at = the forbidding value)
//   ng_snacr_iv  0x1001000A  two values do not go together (both elements)
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* NG_CTX;  // the caller's task context, handed to callbacks

enum : uint32_t {
  NG_GDS = 0x1,
  NG_SUBFIELD = 0x2,
  NG_OPTIONAL = 0x4,
  NG_CHOICE_FIRST = 0x8,
  NG_CHOICE_MID = 0x10,
  NG_CHOICE_LAST = 0x20,
  NG_LAST = 0x40,
  NG_LEADING = 0x80,
  NG_ANY = 0x100,
  NG_UNIT = 0x200,
  NG_GROUP = 0x400,
  NG_MAY_BE_ABSENT = 0x800,
  NG_REPORT = 0x1000,
};

constexpr uint32_t NG_NO_LIMIT = 0xFFFFFFFFu;
constexpr uint16_t NG_END_POSITIONS = 0xFFFF;
constexpr int NG_MAX_DEPTH = 16;
constexpr size_t NG_SNACR_BASIC_LEN = 18;
constexpr size_t NG_SNACR_LEN = 61;  // the longest report a builder makes fits
constexpr int16_t NG_CONDITION = -1;
constexpr int16_t NG_REJECTED = -2;
constexpr int16_t NG_BAD_CALL = -3;

constexpr uint32_t NG_SENSE_UD = 0x10010001u;
constexpr uint32_t NG_SENSE_SA = 0x10010002u;
constexpr uint32_t NG_SENSE_SP = 0x10010003u;
constexpr uint32_t NG_SENSE_LR = 0x10010004u;
constexpr uint32_t NG_SENSE_CVA = 0x10010005u;
constexpr uint32_t NG_SENSE_BD = 0x10010006u;
constexpr uint32_t NG_SENSE_ER = 0x10010007u;
constexpr uint32_t NG_SENSE_LE = 0x10010008u;
constexpr uint32_t NG_SENSE_CVP = 0x10010009u;
constexpr uint32_t NG_SENSE_IV = 0x1001000Au;

struct NG_PRS_ENV;
struct NG_PRS_ENTRY;

// One member found inside an element: its index in the element's member
// list, the address of its header in the buffer, the next member found.
struct NG_FOUND {
  uint16_t index;
  const uint8_t* header;
  const NG_FOUND* next;
};

// A callback: task context, the user pointer given to the parser, the
// environment, the element's entry, the offset of its data in the buffer,
// the members found in it (none for a leaf), the data length (without the
// element's header).
typedef int16_t (*NG_CALLBACK)(NG_CTX ctx, void* user, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry, uint32_t offset,
                               const NG_FOUND* found, uint32_t data_len);

struct NG_PRS_ENTRY {
  uint16_t position;
  uint16_t id;
  const NG_PRS_ENTRY* members;
  uint32_t flags;
  uint32_t min_len;
  uint32_t max_len;
  uint16_t min_occ;
  uint16_t max_occ;
  const uint16_t* exclusions;
  const uint16_t* requirements;
  NG_CALLBACK callback;
};

// The environment a parse runs in; callbacks read the buffer through it
// (offsets count from `buffer`, which the caller gave as its data).
struct NG_PRS_ENV {
  uint32_t buffer_len;
  const uint8_t* buffer;
  uint8_t* snacr;        // the caller's condition report buffer
  uint16_t* snacr_len;   // receives the report's length
};

// Parses `length` bytes from data + skip.
int16_t ng_gen_prs_env(NG_CTX ctx, void* user, uint8_t* snacr, uint16_t* snacr_len, const uint8_t* data,
                       const NG_PRS_ENTRY* root, uint32_t skip, uint32_t length);

void ng_snacr_ud(NG_CTX ctx, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry, uint32_t offset, uint32_t len);
void ng_snacr_sa(NG_CTX ctx, NG_PRS_ENV* env, const NG_PRS_ENTRY* missing);
void ng_snacr_sp(NG_CTX ctx, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry, uint32_t header_offset);
void ng_snacr_lr(NG_CTX ctx, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry, uint32_t header_offset);
void ng_snacr_cva(NG_CTX ctx, NG_PRS_ENV* env, const NG_PRS_ENTRY* absent, const NG_PRS_ENTRY* requiring,
                  uint32_t value_offset, uint32_t one);
void ng_snacr_bd(NG_CTX ctx, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry, uint32_t value_offset, const uint8_t* value,
                 uint32_t len, uint32_t width);
void ng_snacr_er(NG_CTX ctx, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry);
void ng_snacr_le(NG_CTX ctx, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry);
void ng_snacr_cvp(NG_CTX ctx, NG_PRS_ENV* env, const NG_PRS_ENTRY* requiring, const NG_PRS_ENTRY* present,
                  uint32_t value_offset, uint32_t one);
void ng_snacr_iv(NG_CTX ctx, NG_PRS_ENV* env, const NG_PRS_ENTRY* first, const NG_PRS_ENTRY* second,
                 uint32_t first_offset, uint32_t second_offset, uint32_t one, uint32_t also_one);

#ifdef __cplusplus
}
#endif
