// What the listing commands share: sending a block with its failure mapped,
// the rights gate, output lines with their inserts as data, and the walk
// over an 'LS' list read in chunks.
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>

#include "cli/qlon_int.h"

// Sends a block: 0, or the command-line rc of the server's code (reported).
uint16_t clim_send(CO_CTX ctx, uint8_t* block);

// 0 when the session's rights word has one of the bits of `mask`; else
// KVXCL246E (user, command word) to the message log and standard error,
// then rc 132.
uint16_t clim_check_rights(CO_CTX ctx, uint32_t mask, const char* command_word);

// An output line (kind 1): each insert is data, never a format.
void clim_show(CO_CTX ctx, uint16_t msg_number, std::initializer_list<std::string_view> inserts);

// Reads an 'LS' list prepared in `block` (selection filled) in chunks of
// `chunk` entries of `entry_len` bytes of record type `type`, and calls
// `step` with each entry. A step answering UC_ERR_STOP ends the walk; when
// the server still holds more, the list is closed first. Returns 0 or the
// rc of a failed exchange (reported).
using ClimListStep = std::function<uint16_t(const uint8_t* entry)>;
uint16_t clim_list_walk(CO_CTX ctx, uint8_t* block, uint16_t type, uint16_t chunk, uint16_t entry_len,
                        const ClimListStep& step);
