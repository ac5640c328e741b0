// rstool: applies one queue entry to the CM status through an export of
// report services and shows what it did, for tests and developers:
//
//   rstool FIXTURE ENTRY report|request [submit|schedule|dispatch]|auth|check|reboot
//
// FIXTURE (lines, '#' starts a comment) is loaded into the installation's
// database first:
//   target NAME local|remote|server a client target of this server, one of
//                                   the server "srv2", or that server
//   catalog GLOBAL.NAME             a catalog entry
//   cms TARGET GLOBAL.NAME STATE [TOKEN]   a CM status record; STATE is the
//                                   state byte (0x42: state 2, backlevel)
// ENTRY describes the queue entry, one field a line:
//   type N | category N | target NAME | address REN... | name GLOBAL.NAME
//   coreq GLOBAL.NAME... | status S [DESTRUCTIVE [MAJOR MINOR]]
//   effective N | removability N | unsolicited N | rsstatus N | history-reset N
//   superuser N | local-origin N | flags N | user NAME | originator NAME
//   date YYYY MM DD HH MM SS | word OFFSET VALUE | byte OFFSET VALUE
//   vector ID GLOBAL.NAME...        a name vector (5: the two words)
// It prints the result, the vectors the entry ends with, every CM status
// record of the fixture's targets, and the log lines of the run. Exit code
// 0, or 1 for a wrong call or fixture.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/memory.h"
#include "mora/co/start/start.h"
#include "mora/co/vector.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "mora/rs/rs_int.h"

namespace {

// Goes into the configuration of a target of kind "remote" only; a target of kind "server" is
// stored without a server name.
constexpr const char* kRemoteServer = "srv2";
// Serves both as the allocation of the entry buffer and as the capacity told to co_qadd_vect and
// rs_report, so the two have to stay equal.
constexpr uint32_t kBufferSize = QE_MAX_LEN;

// Holds one run: load() fills the database from the fixture and the entry in buf from the second
// file, run() hands that entry to an export, and the print methods show what is left. Methods that
// return false have put the reason into error, and the first failure ends the load.
struct Tool {
  CO_CTX ctx = nullptr;
  // Names in fixture order; print_records walks this list, so records of a target that no fixture
  // line named are not shown.
  std::vector<std::string> targets;
  std::vector<uint8_t> buf = std::vector<uint8_t>(kBufferSize, 0);
  // Bytes of buf in use, fixed part included. add_vector raises it, and rs_report gets its
  // address, so print_vectors searches the length that the report left.
  uint16_t len = QE_EMPTY_LEN;
  std::string error;

  QUEUE_ENTRY* q() { return reinterpret_cast<QUEUE_ENTRY*>(buf.data()); }

  // Returns false so that a caller can write "return ok || fail(why)" and set the message only on
  // failure.
  bool fail(const std::string& why) {
    error = why;
    return false;
  }
  bool glob(const std::string& text, dc_glob* g) {
    return co_dot_to_glob(ctx, g, text.c_str()) == 0 || fail("not a global name: " + text);
  }
  // Copies bytes instead of storing through a typed pointer, because a "word" line may name an odd
  // offset.
  template <class T>
  bool put(size_t off, T v) {
    if (off + sizeof v > QE_FIXED_LEN) return fail("offset outside the entry's fixed part");
    std::memcpy(buf.data() + off, &v, sizeof v);
    return true;
  }
  // Cuts s to n - 1 bytes, so the last byte of the field stays zero: a 9-byte field keeps at most
  // 8 characters.
  static void text(char* field, size_t n, const std::string& s) {
    std::memset(field, 0, n);
    std::memcpy(field, s.data(), std::min(s.size(), n - 1));
  }

  // ---- the fixture -------------------------------------------------------------------
  bool add_target(const std::string& name, const std::string& kind) {
    // Every kind except "local" counts as remote, "server" included.
    const bool remote = kind != "local";
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    std::memset(rec.get(), 0, sizeof *rec);
    text(rec->fixed.target_name, sizeof rec->fixed.target_name, name);
    std::memcpy(rec->fixed.rr.rgn, "NET", 3);
    // Takes at most the first 8 characters; a shorter name stays padded with the zeros from the
    // memset above.
    std::memcpy(rec->fixed.rr.ren, name.data(), std::min<size_t>(name.size(), 8));
    rec->fixed.type = static_cast<uint8_t>((kind == "server" ? DB_SERVER : DB_CLIENT) |
                                           (remote ? DB_TARGET_REMOTE : DB_TARGET_LOCAL));
    if (kind == "remote") text(rec->server_name, sizeof rec->server_name, kRemoteServer);
    const char* key = rec->fixed.target_name;
    uint16_t rc = db_put(ctx, DB_TRG, 1, &key, rec.get(), sizeof *rec);
    targets.push_back(name);
    return rs_written(rc) || fail("target " + name + " not written: " + std::to_string(rc));
  }
  bool add_catalog(const std::string& name) {
    auto rec = std::make_unique<cat_entry>();
    std::memset(rec.get(), 0, sizeof *rec);
    if (!glob(name, &rec->glob)) return false;
    // The subtree is worked out from the converted name, so glob() has to succeed first.
    rec->subtree = co_find_subtree(ctx, &rec->glob);
    rec->obj_type = CLASS_SOFTWARE;
    const dc_glob* key = &rec->glob;
    uint16_t rc = db_put(ctx, DB_CAT, 0, &key, rec.get(), sizeof *rec);
    return rs_written(rc) || fail("catalog entry " + name + " not written: " + std::to_string(rc));
  }
  bool add_cms(const std::string& target, const std::string& name, unsigned long state, unsigned long token) {
    dc_glob g;
    if (!glob(name, &g)) return false;
    RsCms r;
    rs_cms_new(ctx, target.c_str(), &g, static_cast<uint8_t>(state), &r);
    r.d.tg.token = static_cast<uint16_t>(token);
    // A record without a token gets togen 0/0, one with a token gets generation 1: "cms ag1 A.B
    // 0x42 7" is stored with state byte 0x42 and togen 7/1.
    r.d.tg.gen = token ? 1 : 0;
    uint16_t rc = rs_cms_write(ctx, &r);
    return rs_written(rc) || fail("record not written: " + std::to_string(rc));
  }
  // Each test reads its operands only after the keyword has matched. A known keyword with too few
  // operands fails its test and ends at the message below.
  bool fixture_line(std::istringstream& in, const std::string& what) {
    std::string a, b, c, d;
    if (what == "target" && in >> a >> b) return add_target(a, b);
    if (what == "catalog" && in >> a) return add_catalog(a);
    if (what == "cms" && in >> a >> b >> c) {
      // Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0, so 0x42 and 66 are the
      // same state while 010 means 8.
      unsigned long token = in >> d ? std::stoul(d, nullptr, 0) : 0;
      return add_cms(a, b, std::stoul(c, nullptr, 0), token);
    }
    return fail("fixture line not understood: " + what);
  }

  // ---- the entry -------------------------------------------------------------------
  void start_entry() {
    QUEUE_ENTRY* e = q();
    e->category = QE_REPORT;
    e->dc_names.fetch_kind = DC_NAME_NONE;
    e->dc_names.stored_kind = DC_NAME_NONE;
    e->dc_names.delete_kind = DC_NAME_NONE;
    text(e->user, sizeof e->user, "rstool");
    text(e->originator, sizeof e->originator, "ws1");
    e->status_date_time = {{2026, 1, 2}, {3, 4, 5, 0}};
    // Puts the end mark at the start of the list at each of the three places coreq_at can return,
    // so an entry without a "coreq" line has an empty list whatever its type.
    for (size_t at : {1920, 1928, 1944}) buf[at] = RS_LIST_END;
    // The vector part begins as a lone end header: the id V_LAST_VECTOR and a zero length.
    const uint16_t end[2] = {V_LAST_VECTOR, 0};
    std::memcpy(buf.data() + QE_FIXED_LEN, end, sizeof end);
  }
  // The place depends on the type already in the entry, so the "type" line has to come before
  // "coreq" in the file; with no type set yet the names go to 1928.
  size_t coreq_at() const {
    switch (reinterpret_cast<const QUEUE_ENTRY*>(buf.data())->type) {
      case Q_INSTALL_REQ: return 1920;
      case Q_SINSTALL_RPT: return 1944;
      default: return 1928;
    }
  }
  bool add_vector(uint16_t id, const std::vector<uint8_t>& data) {
    void* at = co_qadd_vect(ctx, q(), kBufferSize, id, static_cast<uint16_t>(data.size()));
    if (!at) return fail("vector " + std::to_string(id) + " does not fit");
    std::memcpy(at, data.data(), data.size());
    // The 4 bytes are the vector's header, its id and length. A vector of two words therefore adds
    // 4 + 4 = 8.
    len = static_cast<uint16_t>(len + 4 + data.size());
    return true;
  }
  // Builds one address structure that holds all the names, each in a zero-padded slot of 8 bytes.
  // "address ag1 ag2" gives an outer count of 1, an inner count of 2 and 16 bytes of names.
  bool address(std::istringstream& in) {
    std::vector<std::string> rens;
    for (std::string r; in >> r;) rens.push_back(r);
    std::vector<uint8_t> v(sizeof(V_ADDRESS_HEAD) + sizeof(V_ADDR_STRUCT) + 8 * rens.size(), 0);
    const uint16_t one = 1, n = static_cast<uint16_t>(rens.size());
    std::memcpy(v.data() + offsetof(V_ADDRESS_HEAD, count), &one, 2);
    std::memcpy(v.data() + sizeof(V_ADDRESS_HEAD) + offsetof(V_ADDR_STRUCT, count), &n, 2);
    for (size_t i = 0; i < rens.size(); ++i)
      std::memcpy(v.data() + sizeof(V_ADDRESS_HEAD) + sizeof(V_ADDR_STRUCT) + 8 * i, rens[i].data(),
                  std::min<size_t>(8, rens[i].size()));
    return add_vector(V_ADDRESS_LIST, v);
  }
  // Collects the whole data before adding the vector, because co_qadd_vect needs the final size; a
  // bad name leaves the entry as it was.
  bool names_vector(std::istringstream& in) {
    unsigned id = 0;
    if (!(in >> id)) return fail("vector without id");
    std::vector<uint8_t> data;
    for (std::string w; in >> w;) {
      if (id == V_SECOND_INSTALL) {
        const uint16_t v = static_cast<uint16_t>(std::stoul(w, nullptr, 0));
        data.insert(data.end(), reinterpret_cast<const uint8_t*>(&v), reinterpret_cast<const uint8_t*>(&v) + 2);
        continue;
      }
      dc_glob g;
      if (!glob(w, &g)) return false;
      data.insert(data.end(), reinterpret_cast<uint8_t*>(&g), reinterpret_cast<uint8_t*>(&g) + sizeof g);
    }
    return add_vector(static_cast<uint16_t>(id), data);
  }
  bool entry_line(std::istringstream& in, const std::string& what) {
    QUEUE_ENTRY* e = q();
    std::string a;
    unsigned long n = 0, m = 0;
    // The keywords down to "date" read their own operands and so come before the shared step that
    // takes one number.
    if (what == "address") return address(in);
    if (what == "vector") return names_vector(in);
    if (what == "coreq") {
      size_t at = coreq_at();
      // Takes six names at most; further names on the line are ignored.
      for (std::string name; in >> name && at < coreq_at() + 6 * sizeof(dc_glob); at += sizeof(dc_glob)) {
        dc_glob g;
        if (!glob(name, &g) || !put(at, g)) return false;
      }
      // The end mark follows the last name only when fewer than six were given, since a full list
      // has no room for it. A "coreq" line without names puts the mark at the start.
      return at >= coreq_at() + 6 * sizeof(dc_glob) || put<uint8_t>(at, RS_LIST_END);
    }
    const std::pair<const char*, char*> texts[] = {
        {"target", e->destination}, {"user", e->user}, {"originator", e->originator}};
    for (auto [name, field] : texts) {
      if (what != name) continue;
      if (!(in >> a)) return fail(what + " NAME");
      text(field, field == e->user ? sizeof e->user : sizeof e->destination, a);
      return true;
    }
    // If the name is missing, control falls through to the read of a value below, which fails too
    // and reports it.
    if (what == "name" && in >> a) {
      dc_glob g;
      return glob(a, &g) && put(RS_PRIMARY_OFF, g);
    }
    if (what == "date") {
      unsigned y, mo, d, h, mi, s;
      if (!(in >> y >> mo >> d >> h >> mi >> s)) return fail("date YYYY MM DD HH MM SS");
      e->status_date_time = {{static_cast<uint16_t>(y), static_cast<uint8_t>(mo), static_cast<uint8_t>(d)},
                             {static_cast<uint8_t>(h), static_cast<uint8_t>(mi), static_cast<uint8_t>(s), 0}};
      return true;
    }
    if (!(in >> a)) return fail("a value is missing: " + what);
    n = std::stoul(a, nullptr, 0);
    if (what == "status") {
      DC_STATUS part{static_cast<uint16_t>(n), 0, 0, 0};
      // The operands are optional from the right: once a read fails the stream stays failed and
      // the remaining words keep 0. "status 2 1" sets the status to 2, the next word to 1 and both
      // sense words to 0.
      uint16_t* words[] = {&part.result, &part.sense_major, &part.sense_minor};
      for (uint16_t* w : words)
        if (in >> a) *w = static_cast<uint16_t>(std::stoul(a, nullptr, 0));
      return put(RS_STATUS_OFF, part);
    }
    if (what == "word" || what == "byte") {
      if (!(in >> a)) return fail(what + " OFFSET VALUE");
      m = std::stoul(a, nullptr, 0);
      // The value is narrowed to the size of the field without a range check, so "byte" with 300
      // stores 44.
      return what == "word" ? put(n, static_cast<uint16_t>(m)) : put(n, static_cast<uint8_t>(m));
    }
    // Offsets of 16-bit fields in the fixed part; "flags" is handled apart because it is 32 bits
    // wide.
    const std::pair<const char*, size_t> words[] = {
        {"type", 414},         {"category", 412},    {"unsolicited", 408}, {"rsstatus", 406},
        {"history-reset", 1788}, {"superuser", 382}, {"local-origin", 410}, {"effective", 2384},
        {"removability", 2396}};
    for (auto [name, off] : words)
      if (what == name) return put(off, static_cast<uint16_t>(n));
    if (what == "flags") return put(416, static_cast<uint32_t>(n));
    return fail("entry line not understood: " + what);
  }

  // The flag picks the line parser, and only the entry file gets the defaults of start_entry.
  // Loading stops at the first bad line, but fixture records written before it stay in the
  // database.
  bool load(const char* path, bool fixture) {
    std::ifstream file(path);
    if (!file) return fail(std::string("cannot read ") + path);
    if (!fixture) start_entry();
    for (std::string line; std::getline(file, line);) {
      // A comment needs its '#' in the first column; an indented one reaches the parser and is
      // refused, as is a line of blanks.
      if (line.empty() || line[0] == '#') continue;
      std::istringstream in(line);
      std::string what;
      in >> what;
      // std::stoul throws for text that is no number and for a value out of range; both end here,
      // with the whole line in the message.
      try {
        if (!(fixture ? fixture_line(in, what) : entry_line(in, what))) return false;
      } catch (const std::exception&) {
        return fail("not a number in: " + line);
      }
    }
    return true;
  }

  // ---- the output -------------------------------------------------------------------
  void print_vectors() {
    for (uint16_t id : {V_SECOND_INSTALL, V_SECOND_NAMES, V_BACK_NAMES, V_DELETED_NAMES}) {
      uint16_t n = 0;
      void* data = nullptr;
      co_search_vector(ctx, buf.data() + QE_FIXED_LEN, len - QE_FIXED_LEN, id, &n, &data);
      // A null pointer after the search means that the entry has no such vector, and nothing is
      // printed for it.
      if (!data) continue;
      std::printf("vector %u:", id);
      const auto* p = static_cast<const uint8_t*>(data);
      if (id == V_SECOND_INSTALL) {
        // Joins the bytes low byte first: 0x10 0x00 prints as 16.
        for (size_t at = 0; at + 2 <= n; at += 2) std::printf(" %u", p[at] | p[at + 1] << 8);
      } else {
        // Only whole names are printed; a shorter rest at the end of the vector is left out.
        for (size_t at = 0; at + sizeof(dc_glob) <= n; at += sizeof(dc_glob)) {
          char dotted[80];
          std::printf(" %s", co_glob_to_dot(ctx, dotted, reinterpret_cast<const dc_glob*>(p + at)));
        }
      }
      std::printf("\n");
    }
  }
  // Goes through the catalog once for each target and tries to read a record for every pair. A
  // nonzero code from the read skips the pair without ending the walk.
  void print_records() {
    RsCatList list(ctx);
    for (const std::string& t : targets) {
      rs_for_each_cat(ctx, list, {0, 0}, [&](const cat_entry_key& e) -> uint16_t {
        RsCms r;
        if (rs_cms_read(ctx, t.c_str(), &e.glob, &r) != 0) return 0;
        char dotted[80];
        std::printf("record %s %s state 0x%02x kind %u last-request %u last-status %u togen %u/%u user %.8s\n",
                    t.c_str(), co_glob_to_dot(ctx, dotted, &e.glob), r.rec.status, r.d.kind, r.d.last_request,
                    r.d.last_status, r.d.tg.token, static_cast<unsigned>(r.d.tg.gen), r.d.user);
        return 0;
      });
    }
  }
};

std::string log_path(CO_CTX ctx) {
  // The name is appended without a separator, so file_path has to end with one.
  return std::string(static_cast<const BN_CFG*>(co_croca(ctx, 1))->file_path) + "kvxlog";
}

// The return value tells only whether the run could be made; the code that the export gives is
// printed as "result" and does not change it.
uint16_t run(CO_CTX ctx, const CO_TASK_ENTRY*, int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: rstool FIXTURE ENTRY report|request [submit|schedule|dispatch]|auth|check|reboot\n");
    return 1;
  }
  Tool tool;
  tool.ctx = ctx;
  // The fixture is loaded first, and when it fails the entry file is not opened.
  if (!tool.load(argv[1], true) || !tool.load(argv[2], false)) {
    std::fprintf(stderr, "rstool: %s\n", tool.error.c_str());
    return 1;
  }
  const std::string log = log_path(ctx);
  // Notes the log's size after the fixture is loaded and before the export runs, so that only
  // lines added from here on are shown. A log that does not exist yet counts as size 0.
  std::ifstream before(log, std::ios::ate | std::ios::binary);
  const std::streamoff log_start = before ? static_cast<std::streamoff>(before.tellg()) : 0;

  const std::string what = argv[3];
  RS_HANDLE handle{};
  if (rs_open(ctx, &handle) != 0) return 1;
  // This togen stands for the queue record of a report or request. A fixture token other than 1
  // lets the output tell an untouched record, such as 7/1, from one stored with the report's 1/1.
  togen tg{};
  tg.token = 1;
  tg.gen = 1;
  const std::string vec_file = std::string(static_cast<const BN_CFG*>(co_croca(ctx, 1))->file_path) + "rstool.vec";
  // Printed as it is if the export sets no result.
  uint16_t result = 99;
  if (what == "report") {
    // The null queue and record id 0 mean that this entry has no queue record behind it.
    rs_report(ctx, tool.q(), &tg, vec_file.c_str(), nullptr, 0, &tool.len, kBufferSize, &handle, &result);
  } else if (what == "request") {
    const std::string when = argc > 4 ? argv[4] : "dispatch";
    // Any word other than "submit" and "schedule" selects dispatch.
    const uint16_t at = when == "submit" ? RS_AT_SUBMIT : when == "schedule" ? RS_AT_SCHEDULE : RS_AT_DISPATCH;
    rs_request(ctx, tool.q(), tool.len, &tg, at, &handle, &result);
  } else if (what == "auth") {
    rs_update_auth(ctx, tool.q(), tool.len, &handle, &result);
  } else if (what == "check") {
    rs_check_cm(ctx, tool.q(), tool.len, "ws1", &result);
  } else if (what == "reboot") {
    // The export may leave the list null, hence the tests in the loop and before the release; a
    // list that it does return is freed here after printing.
    RS_REBOOT_LIST* list = nullptr;
    rs_cm_reboot(ctx, tool.q(), &list, nullptr, &result);
    for (uint32_t i = 0; list && i < list->count; ++i) {
      char dotted[80];
      std::printf("reboot %s new-state %u\n",
                  co_glob_to_dot(ctx, dotted, reinterpret_cast<const dc_glob*>(list->elem[i].glob)),
                  list->elem[i].new_state);
    }
    if (list) co_free_int(ctx, list, "rstool");
  } else {
    // An unknown word is noticed only now, after the fixture was written and the handle opened, so
    // the handle has to be closed on this way out too.
    std::fprintf(stderr, "rstool: no export %s\n", what.c_str());
    rs_close(ctx, &handle);
    return 1;
  }
  rs_close(ctx, &handle);
  std::printf("result %u\n", result);
  tool.print_vectors();
  tool.print_records();
  std::ifstream after(log, std::ios::binary);
  // Skips what the log held before the run: with 500 bytes noted earlier, reading starts at byte
  // 500.
  after.seekg(log_start);
  // Shows only lines that contain "KVXRS", from that text on, which drops whatever the log puts in
  // front of it.
  for (std::string line; std::getline(after, line);)
    if (line.find("KVXRS") != std::string::npos) std::printf("log %s\n", line.substr(line.find("KVXRS")).c_str());
  return 0;
}

}  // namespace

// The row with the empty name and null function closes the table, so it has to stay last.
const CO_TASK_ENTRY co_task_table[] = {
    {"rstool", run, 0, nullptr},
    {"", nullptr, 0, nullptr},
};
// Holds the closing row alone: this program offers nothing to spawn.
const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
