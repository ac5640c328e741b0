// Compaction of one keyed record file (see compact.h).
//
// Copy loop: for every key number 1..20 but 18, cfirst then cnext walk the
// input's entries of that number in key order; each whole entry (all its
// chunks, at most 31232 bytes) is added to the output with cdupadd, which
// splits it into chunks again and packs the leaves full because the keys
// arrive in ascending order.
#include "mora/db/prog/compact.h"

#include <cstdio>
#include <string>
#include <vector>

#include "mora/co/co_rc.h"
#include "mora/co/file.h"
#include "mora/db/prog/rfcopy.h"
#include "mora/rf/rf_key.h"
#include "mora/rf/rf_record.h"
#include "mora/rf/rf_search.h"

namespace {

constexpr size_t kMaxShown = 2048;
constexpr int kMaxInserts = 9;
constexpr int32_t kFirstRecordNumber = 2;

std::string num(long v) { return std::to_string(v); }

std::string hex(unsigned v) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

// Closes the file unless it was closed on purpose.
struct OpenFile {
  CFILE_PSP c{};
  ~OpenFile() {
    if (bstate(&c) == 'O') cclose(&c);
  }
};

int copy_key(CFILE_PSP* in, CFILE_PSP* out, int keyno, std::vector<uint8_t>& data, const char* output) {
  int rc = cfirst(in, keyno, data.data(), static_cast<int>(data.size()));
  for (; rc == 0; rc = cnext(in, keyno, data.data(), static_cast<int>(data.size()))) {
    if (in->datatotal > static_cast<int>(data.size())) {
      rc = TL_BUFSHORT;  // never copy a cut entry
      break;
    }
    uint8_t key[256] = {};
    key_copy(key_type_no(in, keyno), key, in->keybuf);
    int add = cdupadd(out, keyno, key, in->recno, data.data(), in->datalen);
    if (add != 0) {
      display_msg("Failed to add record to file %s.  Return code is %s.", std::string(output) + "|" + num(add));
      return add;
    }
  }
  if (rc == TL_NOTFOUND) return 0;
  display_msg("Failed while positioning to file %s.  Return code is %s.", std::string(output) + "|" + num(rc));
  return rc;
}

// Steps 6 to 8: the header facts the output takes over.
int copy_header(CFILE_PSP* in, CFILE_PSP* out, const char* output) {
  int32_t next = in->nextrec;
  if (next < kFirstRecordNumber) {
    next = kFirstRecordNumber;
    display_msg("Maximum number of records reset to %s.", num(next));
  }
  int rc = csetnextrec(out, next);
  char info[kInfoMax];
  if (rc == 0 && in->infolen > 0 && (rc = cgetinfo(in, info, sizeof info)) == 0)
    rc = csetinfo(out, info, in->infolen);
  if (rc != 0) {
    display_msg("Failed to verify content for file %s.  Return code is %s.", std::string(output) + "|" + num(rc));
    return rc;
  }
  out->nfreerec = 0;
  out->nrecs = in->nrecs;
  out->hdrdirty = 1;
  return 0;
}

int close_file(CFILE_PSP* c, const char* path) {
  int rc = cclose(c);
  if (rc != 0)
    display_msg("A system error occurred when attempting to close the file for %s record.",
                std::string(path) + "|" + num(rc));
  return rc;
}

}  // namespace

void display_msg(std::string_view text, std::string_view inserts) {
  std::vector<std::string_view> fields;
  while (!inserts.empty() && fields.size() < kMaxInserts) {
    size_t bar = inserts.find('|');
    fields.push_back(inserts.substr(0, bar));
    inserts = bar == std::string_view::npos ? std::string_view{} : inserts.substr(bar + 1);
  }
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
      if (next < fields.size()) out += fields[next];
      ++next;
      ++i;
    } else {
      out += text[i];
    }
  }
  if (out.size() >= kMaxShown) out = "Message " + std::string(text) + " too long";
  std::printf("%s\n", out.c_str());
  std::fflush(stdout);
}

uint16_t remove_if_there(CO_CTX ctx, const char* path) {
  uint16_t rc = co_remove(ctx, path, 0);
  return rc == CO_RC_FILE_NOT_FOUND ? CO_OK : rc;
}

uint16_t compact(CO_CTX ctx, const char* input, const char* output) {
  OpenFile in, out;
  if (_bopen(&in.c, input, 'E', 2) != 0) return DBE_IO_ERROR;
  if (uint16_t rc = remove_if_there(ctx, output)) {
    display_msg("Failed to remove file %s.  Return code is %s.", std::string(output) + "|" + hex(rc));
    return DBE_IO_ERROR;
  }
  HeaderKeys keys(in.c);
  if (bcreate(&out.c, output, 'E', same_order_format(in.c), keys.list) != 0 || csetfile(&out.c, 0) != 0)
    return DBE_IO_ERROR;
  std::vector<uint8_t> data(kMaxFieldLen);
  for (int keyno = 1; keyno <= 20; ++keyno)
    if (keyno != kKeyFreeRec && copy_key(&in.c, &out.c, keyno, data, output) != 0) return DBE_IO_ERROR;
  if (copy_header(&in.c, &out.c, output) != 0) return DBE_IO_ERROR;
  if (close_file(&in.c, input) != 0 || close_file(&out.c, output) != 0) return DBE_IO_ERROR;
  return CO_OK;
}
