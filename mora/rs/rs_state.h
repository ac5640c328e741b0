// The CM state machine of reports: the new state byte of one CM status
// record from its old state and the report's outcome.
//
// State byte (CM status record): bits 0-3 the CM state (CM_NONE 0 ..
// CM_DIST_PEND 12), 0x10 dispatched from a request of another origin, 0x20
// in error, 0x40 backlevel, 0x80 authorized. A transition changes bits 0-3
// and the error flag only; the other flags are carried along.
//
// Invariants:
//  1. A transition that sets no new state (write false) leaves the byte as
//     it was; the caller writes nothing for that name.
//  2. The status is one after normalisation (0 successful, 1 failed
//     recoverably, 2 failed unrecoverably, 3 not attempted); status 4
//     (acceptance only) never reaches the state machine; any other value
//     counts as 1.
#pragma once
#include <cstdint>

inline constexpr uint8_t CM_STATE_MASK = 0x0F;
inline constexpr uint8_t CM_FLAG_DISPATCHED = 0x10;
inline constexpr uint8_t CM_FLAG_ERROR = 0x20;
inline constexpr uint8_t CM_FLAG_BACKLEVEL = 0x40;
inline constexpr uint8_t CM_FLAG_AUTHORIZED = 0x80;

// Effective state and removability values of install and remove reports.
inline constexpr uint16_t RS_EFF_ACTIVE = 16, RS_EFF_INACTIVE = 32, RS_EFF_REBOOT = 40, RS_EFF_FAILED = 48;
inline constexpr uint16_t RS_REMOVABLE = 16, RS_NON_REMOVABLE = 32;

// The report kinds that the state machine serves; the value is the last
// request code that the record gets.
enum class RsReportKind : uint8_t { install = 1, remove = 2, accept = 3, uninstall = 13 };

struct RS_STATE_IN {
  uint8_t state_byte;      // the record's old state byte
  uint16_t status;         // normalised status (0-3)
  bool destructive;        // the status part's destructive flag
  uint16_t effective;      // effective state of the report (install, remove)
  uint16_t removability;   // removability of the report (install)
  bool remote;             // the target is remote (bit 7 of its type byte)
  bool expect_distributed; // install: the report's unsolicited word is 3
};

struct RS_STATE_OUT {
  bool write;          // a new state was set: store it with the report's togen
  uint8_t state_byte;  // the new state byte (the old one when !write)
  bool state_error;    // log the state error (45058 / 45059) unless forced
  bool unexpected;     // remote target: the name counts as unexpected (45060)
  uint8_t last_request;
  uint8_t last_status;  // 2 successful, 3 failed, 4 not attempted
};

// The report's status part as the state machine reads it: a failure that
// destroyed nothing counts as recoverable, a recoverable one that did as
// unrecoverable; a success whose automatic accept failed (auto-accept
// status 32) counts as destructive, and any other destructive flag that does
// not go with an unrecoverable failure is dropped. First match only.
inline constexpr uint16_t RS_AUTO_ACCEPT_FAILED = 32;
void rs_normalise_status(uint16_t* status, uint16_t* destructive, uint16_t auto_accept);

// Applies one report to one record's state byte. Pure: reads and writes
// nothing else.
RS_STATE_OUT rs_state_next(RsReportKind kind, const RS_STATE_IN& in);

// The report kind of a queue-entry type (17, 18, 19, 27, 29); false for
// every other type.
bool rs_report_kind(uint16_t type, RsReportKind* kind);
