// Plans generated from the prerequisites of a catalogued change file: the
// server resolves the chain ('GP': the deepest prerequisite first, the
// change file asked about last), and the generators turn it into a plan
// that distributes and then manages the whole chain in order, each entry
// conditioned on the one before it ("ED" for the first function entry
// behind the send entries, "ET" for every other):
//   - uc_preq_gen_plan writes a plan profile (the plan profile reader
//     reads it back), replacing the file whole;
//   - uc_gen_plan_sum builds a plan record from a template of one entry
//     (the function) or two (a send, then the function).
// Functions ACC and REM take the chain from the change file back to its
// deepest prerequisite; every other function from the deepest on.
//
// 'GP' (29696 bytes): 28 most entries u16 370  30 entries returned u16
//   32 the change file's global name; the answer's entries of 80 bytes
//   from 32 (a global name, then 4 bytes not used here).
#pragma once
#include <cstdint>

#include "mora/uc/uc_plan.h"

inline constexpr uint16_t UC_GP_LEN = 29696;

// Asks the server for the prerequisite chain of the change file `dotted`
// into `block` (UC_GP_LEN bytes): 0, the name conversion's code (nothing
// sent), or the block's return code.
uint16_t uc_get_preq(CO_CTX ctx, const uint8_t* session, const char* dotted, uint8_t* block);
// Writes the generated plan profile `file` for the chain in `block`:
// `function` (either spelling, else as given) with `options` per change
// file, preceded by SEND entries with `send_options` when they are given
// (null: none). The plan is named `plan_name` (dotted) and describes
// itself by `cf_name`. 0, 24898 (KVXUC291E saved: options longer than 255
// characters once -O or -I is appended; no file touched), RB_RC_SHORT_BLOCK
// (an answer whose count claims more entries than the block holds; no file
// touched), or the file's code.
uint16_t uc_preq_gen_plan(CO_CTX ctx, const uint8_t* block, const char* function, const char* send_options,
                          const char* options, const char* cf_name, const char* plan_name, const char* file);
// Fills `plan` from the chain in `block` and the entries of `tmpl`. Each
// entry has its own copy of its template's vector area. 0, RB_RC_SHORT_BLOCK
// (an answer whose count claims more entries than the block holds), or a
// code of the base library (the plan cleared again in both).
uint16_t uc_gen_plan_sum(CO_CTX ctx, const uint8_t* block, const pln_summary* tmpl, pln_summary* plan);
