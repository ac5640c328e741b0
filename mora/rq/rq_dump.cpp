// The queue-entry dump (rq_int.h): one record, read only through the
// bounded reader, printed field by field and vector by vector. qedump and
// the tests use it to see records as the queues hold them.
#include <cstdio>
#include <string>
#include <string_view>

#include "mora/co/qentry.h"
#include "mora/co/reader.h"
#include "mora/co/vector.h"
#include "mora/rq/rq_int.h"

namespace {

// Selects how value() reads a field and how it prints it. hex is for bytes shown undecoded, and
// when for the 8-byte date and time form.
enum class Kind { u16, u32, text, when, hex };

// The offset counts from the start of the record. Only text and hex fields are read by their
// width; u16, u32 and when read 2, 4 and 8 bytes whatever the width says, so keep the two in
// agreement.
struct Field {
  const char* name;
  uint16_t offset;
  uint16_t width;
  Kind kind;
};

// Printed in table order, each row found by its own offset, so bytes between rows simply do not
// appear: ng_state ends at 6 and ng_value1 starts at 8, which leaves 6 and 7 unprinted. A row must
// end within QE_FIXED_LEN, the only length checked before the table is read.
constexpr Field kFields[] = {
    {"ng_word", 0, 2, Kind::u16},
    {"ng_kind", 2, 2, Kind::u16},
    {"ng_state", 4, 2, Kind::u16},
    {"ng_value1", 8, 4, Kind::u32},
    {"ng_value2", 20, 4, Kind::u32},
    {"ng_value3", 32, 4, Kind::u32},
    {"ng_value4", 44, 4, Kind::u32},
    {"req_id.user", 56, 16, Kind::text},
    {"req_id.server", 72, 64, Kind::text},
    {"req_id.seq_no", 136, 4, Kind::u32},
    {"req_id.recursion_no", 140, 2, Kind::u16},
    {"subreq id", 144, 16, Kind::text},
    {"submitted", 160, 8, Kind::when},
    {"sched_date_time", 168, 8, Kind::when},
    {"exec_time_wnd.notbef", 176, 8, Kind::when},
    {"exec_time_wnd.notaft", 184, 8, Kind::when},
    {"exec_wnd_word", 192, 2, Kind::u16},
    {"interface", 196, 16, Kind::text},
    {"rec_week_schedule", 212, 1, Kind::hex},
    {"rec_type", 214, 2, Kind::u16},
    {"rec_date_interval", 216, 3, Kind::hex},
    {"rec_time_interval", 219, 3, Kind::hex},
    {"rec_month_schedule", 224, 4, Kind::u32},
    {"rec_expir_date_time", 228, 8, Kind::when},
    {"term_procedure", 236, 76, Kind::text},
    {"term_target", 312, 64, Kind::text},
    {"req_flags", 376, 4, Kind::u32},
    {"priority", 380, 2, Kind::u16},
    {"superuser", 382, 2, Kind::u16},
    {"recgen_max_severity", 384, 2, Kind::u16},
    {"recgen_continue", 386, 2, Kind::u16},
    {"sna_seq_no", 388, 4, Kind::u32},
    {"request_no", 392, 4, Kind::u32},
    {"status_date_time", 396, 8, Kind::when},
    {"status", 404, 2, Kind::u16},
    {"rsstatus", 406, 2, Kind::u16},
    {"unsolicited", 408, 2, Kind::u16},
    {"local_origin", 410, 2, Kind::u16},
    {"category", 412, 2, Kind::u16},
    {"type", 414, 2, Kind::u16},
    {"flags", 416, 4, Kind::u32},
    {"originator", 420, 64, Kind::text},
    {"destination", 484, 64, Kind::text},
    {"final_destination", 548, 64, Kind::text},
    {"connection", 612, 16, Kind::text},
    {"data_ufid", 628, 12, Kind::hex},
    {"int_source_ufid", 640, 12, Kind::hex},
    {"data_file", 658, 256, Kind::text},
    {"int_source_file", 918, 256, Kind::text},
    {"fetch_name", 1434, 76, Kind::text},
    {"fetch_kind", 1510, 2, Kind::u16},
    {"stored_name", 1522, 76, Kind::text},
    {"stored_kind", 1598, 2, Kind::u16},
    {"delete_name", 1600, 76, Kind::text},
    {"delete_kind", 1676, 2, Kind::u16},
    {"history_reset", 1788, 2, Kind::u16},
    {"source", 1790, 64, Kind::text},
    {"int_source", 1854, 64, Kind::text},
    {"type_data", 1920, 16, Kind::hex},
    {"user", 4936, 16, Kind::text},
    {"hop_count", 4952, 2, Kind::u16},
    {"original_reqid", 4954, 2, Kind::u16},
    {"disconnected_status", 4958, 2, Kind::u16},
    {"rpt_status", 4960, 2, Kind::u16},
};

// Two lowercase digits per byte with no separator, so the bytes 0A FF give "0aff" and an empty
// span gives an empty string.
std::string hex(std::span<const std::byte> bytes) {
  std::string out;
  char b[4];
  for (std::byte c : bytes) {
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned>(c));
    out += b;
  }
  return out;
}

// Reads at the reader's current position, so the caller seeks first. The results of the reads are
// not tested here; the length check in rq_dump_entry covers them.
std::string value(co::ByteReader& r, const Field& f) {
  char buf[64];
  switch (f.kind) {
    case Kind::u16: {
      uint16_t v = 0;
      r.u16(v);
      return std::to_string(v);
    }
    case Kind::u32: {
      uint32_t v = 0;
      r.u32(v);
      std::snprintf(buf, sizeof buf, "%u (0x%x)", v, v);
      return buf;
    }
    case Kind::text: {
      std::string_view t;
      r.text(f.width, t);
      return "\"" + std::string(t) + "\"";
    }
    case Kind::when: {
      uint16_t year = 0;
      uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0, zone = 0;
      // The year takes two bytes and the other six parts one byte each. The comma operator keeps
      // the reads in this order, which is the order in the record.
      r.u16(year), r.u8(month), r.u8(day), r.u8(hour), r.u8(minute), r.u8(second), r.u8(zone);
      // The parts are printed as stored, without a range check: an unset field shows as 0000-00-00
      // 00:00:00. Only zone 1 adds a suffix.
      std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u%s", year, month, day, hour, minute, second,
                    zone == 1 ? " GMT" : "");
      return buf;
    }
    case Kind::hex: {
      std::span<const std::byte> v;
      r.view(f.width, v);
      return hex(v);
    }
  }
  return "";
}

// Ends with a newline like the other output lines, so it can close a dump that was cut short.
std::string error_line(const char* what, size_t offset) {
  return std::string("error: ") + what + " at offset " + std::to_string(offset) + "\n";
}

}  // namespace

// Damage is reported inside the returned text: what could be read comes first and an error line
// ends it.
std::string rq_dump_entry(std::span<const std::byte> record) {
  std::string out;
  co::ByteReader r(record);
  // Asks for one item of QE_FIXED_LEN bytes. The offset reported on failure is the length of the
  // record itself.
  if (!r.fits(1, QE_FIXED_LEN)) return error_line("record shorter than the fixed part", record.size());
  for (const Field& f : kFields) {
    r.seek(f.offset);
    out += std::string(f.name) + " = " + value(r, f) + "\n";
  }
  r.seek(QE_FIXED_LEN);
  // Each pass that goes on consumes a 4-byte head and at least one data byte, so the loop ends at
  // the marker or at an error.
  for (;;) {
    size_t at = r.offset();
    uint16_t id = 0, len = 0;
    if (!r.u16(id) || !r.u16(len)) return out + error_line("vector chain runs past the record", at);
    // Tested before the number and length checks, which therefore do not apply to the marker. The
    // marker's 4 bytes count in the size: one at offset 6000 gives record size 6004. Bytes behind
    // it are not looked at.
    if (id == V_LAST_VECTOR) {
      out += "end marker at offset " + std::to_string(at) + ", record size " + std::to_string(at + 4) + "\n";
      return out;
    }
    if (id >= CO_V_IDS) return out + error_line(("vector number " + std::to_string(id)).c_str(), at);
    if (len == 0) return out + error_line("vector of length 0", at);
    std::span<const std::byte> data;
    if (!r.view(len, data)) return out + error_line("vector runs past the record", at);
    out += "vector " + std::to_string(id) + " length " + std::to_string(len) + ": " + hex(data) + "\n";
  }
}
