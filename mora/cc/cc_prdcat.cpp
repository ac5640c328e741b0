// The product catalog on the server (cc_prdcat.h).
#include "mora/cc/cc_prdcat.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "mora/cc/cc_prd.h"
#include "mora/cc/cc_rbsend.h"
#include "mora/co/bytes.h"
#include "mora/co/co_rc.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/cc.h"
#include "mora/co/msg/text.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/rb/rb_api.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kAddCode = rb_code('A', 'M');
constexpr uint16_t kCommitCode = rb_code('U', 'C');
constexpr uint16_t kListCode = rb_code('L', 'S');
// Length of the 'AM' blocks too, not just of the 'LS' ones.
constexpr uint16_t kListLen = 29696;
constexpr uint16_t kCommitLen = 104;
constexpr uint16_t kQueryLen = 732;

constexpr size_t kAddType = 30;
constexpr size_t kAddSize = 32;
constexpr size_t kAddCount = 34;
constexpr size_t kAddRecords = 36;
// Counted from kAddRecords: 36 + 29657 = 29693, which stays within the 29696 bytes of the block.
constexpr size_t kAddRoom = 29657;  // record bytes one 'AM' block takes
constexpr size_t kGlob = 28;
constexpr size_t kListCount = 4280;
constexpr size_t kListType = 4282;
constexpr size_t kListSize = 4284;
constexpr size_t kListRecords = 4288;
constexpr uint16_t kFirstWanted = 37;
constexpr size_t kQueryRecord = 44;
// Codes the catalogue call tells apart: a record that the server's
// database already held, and products already catalogued.
constexpr uint16_t kRecordExisted = DBE_REPLACED;  // 0x2004
// cc_cat_products writes no message for this code but still returns it.
constexpr uint16_t kAlreadyCatalogued = 0x5050;

// Returns a string by value so that its c_str() can be passed straight to a log call: the
// temporary lives until that call is over.
std::string dotted(CO_CTX ctx, const dc_glob* glob) {
  char text[DC_GLOB_DOT_MAX + 1] = "";
  co_glob_to_dot(ctx, text, glob);
  return text;
}

// Walks the server records of a product list in the order they are
// stored: the products, or the filesets product by product (each up to
// its product's fileset_count).
class RecordWalk {
 public:
  // For filesets the walk must already stand on a fileset before the first next(), so leading
  // products without any are skipped here. An empty list leaves product_ null and the walk is over
  // at once.
  RecordWalk(const DC_LIST* list, const dc_glob& glob, uint16_t type)
      : glob_(glob), filesets_(type == CC_FST_TYPE), product_(list->first) {
    if (filesets_) enter_product();
  }

  // Writes the next record at `out`; false when there is none.
  bool next(uint8_t* out) {
    // A null product_ ends both kinds of walk. In a fileset walk a product_ that is not null
    // implies a fileset_ that is not null; enter_product keeps that rule, and the dereference of
    // fileset_ below relies on it.
    if (product_ == nullptr) return false;
    const auto& p = *static_cast<const dc_product*>(product_->data);
    if (!filesets_) {
      // Starts zeroed, so fields not set here go out as 0. The copy lengths are those of the
      // record's fields, which therefore must not be longer than their counterparts in dc_product.
      prd_record r{};
      r.glob = glob_;
      r.product_id = product_id_;
      std::memcpy(r.tag, p.tag, sizeof r.tag);
      std::memcpy(r.revision, p.revision, sizeof r.revision);
      std::memcpy(r.architecture, p.architecture, sizeof r.architecture);
      std::memcpy(r.vendor_tag, p.vendor_tag, sizeof r.vendor_tag);
      std::memcpy(r.title, p.title, sizeof r.title);
      r.fileset_count = p.fileset_count;
      std::memcpy(out, &r, sizeof r);
      next_product();
      return true;
    }
    const auto& f = *static_cast<const dc_fileset*>(fileset_->data);
    fst_record r{};
    r.glob = glob_;
    r.product_id = product_id_;
    r.fileset_id = fileset_id_;
    std::memcpy(r.tag, f.tag, sizeof r.tag);
    std::memcpy(r.revision, f.revision, sizeof r.revision);
    std::memcpy(r.title, f.title, sizeof r.title);
    std::memcpy(out, &r, sizeof r);
    // Stops at fileset_count or at the end of the list, whichever comes first. With a count of 2,
    // fileset 1 moves on to the next element, and after fileset 2 the walk leaves the product.
    fileset_ = fileset_id_ < p.fileset_count ? fileset_->next : nullptr;
    ++fileset_id_;
    if (fileset_ == nullptr) {
      next_product();
      enter_product();
    }
    return true;
  }

 private:
  // The id is the product's position in the list, counted from 1, and moves on for skipped
  // products too. If product 1 has no filesets, those of the second product still carry product_id
  // 2 and so match its product record.
  void next_product() {
    product_ = product_->next;
    ++product_id_;
  }
  // Moves to the first product (from here) that has a fileset to store.
  void enter_product() {
    for (; product_ != nullptr; next_product()) {
      const auto& p = *static_cast<const dc_product*>(product_->data);
      fileset_ = p.fileset_count != 0 ? p.filesets.first : nullptr;
      // Fileset ids start again at 1 in each product.
      fileset_id_ = 1;
      if (fileset_ != nullptr) return;
    }
  }

  dc_glob glob_;
  bool filesets_;
  const DC_LIST_ELEMENT* product_;
  const DC_LIST_ELEMENT* fileset_ = nullptr;
  uint16_t product_id_ = 1;
  uint16_t fileset_id_ = 1;
};

// Counts by a dry run of the same walk that later fills the blocks, so the total cannot differ
// from the number of records next() delivers. The scratch buffer takes either kind of record.
uint32_t count_records(const DC_LIST* list, const dc_glob& glob, uint16_t type) {
  RecordWalk walk(list, glob, type);
  uint8_t scratch[sizeof(prd_record)];
  static_assert(sizeof(prd_record) >= sizeof(fst_record));
  uint32_t n = 0;
  while (walk.next(scratch)) ++n;
  return n;
}

}  // namespace

uint16_t cc_db_addm(CO_CTX ctx, const uint8_t* session, const dc_glob* glob, const DC_LIST* products, uint16_t type,
                    uint16_t size) {
  CO_TRACE_FUNCTION(ctx);
  // The records are laid out by their type; a size that does not go with
  // it would misplace them in the block.
  if (!(type == CC_PRD_TYPE && size == CC_PRD_SIZE) && !(type == CC_FST_TYPE && size == CC_FST_SIZE)) {
    co_trc2(ctx, 2, TRC_CC, "cc_db_addm", "No records of type %d and size %d", type, size);
    return co_trc_fn_.quit(DBE_BAD_RECORD);
  }
  const uint32_t total = count_records(products, *glob, type);
  // Whole records only, as none is split between blocks. If 40 fitted, 100 records would go out as
  // 40, 40 and 20.
  const uint32_t per_block = kAddRoom / size;
  // Not cleared here: each block is cleared whole as it is made.
  co::TaskMemory block(ctx, kListLen, "RB_ADD_ME", CO_TSKMEM_NOCLEAR);
  if (block.get() == nullptr) {
    co_trc2(ctx, 2, TRC_CC, "cc_db_addm", "Memory error allocating the RB_ADD_MENTRY data");
    return co_trc_fn_.quit(CC_ERR_ADDM_MEMORY);
  }
  auto* b = block.get<uint8_t>();
  RecordWalk walk(products, *glob, type);
  uint32_t left = total;
  // One block also when there is nothing to store.
  do {
    const uint16_t n = static_cast<uint16_t>(std::min(left, per_block));
    // The header is made anew in each round because the block passed to cc_send_rb also receives
    // the answer, as append_answer shows.
    cc_rb_init(b, kAddCode, kListLen, session);
    // In this block, offset 28 holds a 16-bit 1 and not the glob; the glob travels inside each
    // record.
    bytes::store16le(b + kGlob, 1);
    bytes::store16le(b + kAddType, type);
    bytes::store16le(b + kAddSize, size);
    bytes::store16le(b + kAddCount, n);
    // The result of next() needs no test: the n of all rounds add up to the total counted by the
    // same walk.
    for (uint16_t i = 0; i < n; ++i) walk.next(b + kAddRecords + size_t{i} * size);
    // Any code but 0 ends the call at once; blocks sent before it are not taken back here.
    if (uint16_t rc = cc_send_rb(ctx, b)) {
      co_trc2(ctx, 2, TRC_CC, "cc_db_addm", "Error adding a record type %d to the db server; rc = %hx", type, rc);
      return co_trc_fn_.quit(rc);
    }
    left -= n;
  } while (left != 0);
  return co_trc_fn_.ret(0);
}

// Sends the products first and the filesets only if that gave 0. Any other code, 0x2004 and 0x5050
// included, skips the filesets and reaches the caller unchanged, so a nonzero result is not
// necessarily an error.
uint16_t cc_cat_products(CO_CTX ctx, const uint8_t* session, const dc_glob* glob, const DC_LIST* products) {
  CO_TRACE_FUNCTION(ctx);
  cc_ver_reg(ctx);
  uint16_t rc = cc_db_addm(ctx, session, glob, products, CC_PRD_TYPE, CC_PRD_SIZE);
  if (rc != 0) {
    co_trc2(ctx, 2, TRC_CC, "cc_cat_products", "Error cataloging Products on server; rc = %hx", rc);
  } else if ((rc = cc_db_addm(ctx, session, glob, products, CC_FST_TYPE, CC_FST_SIZE)) != 0) {
    co_trc2(ctx, 2, TRC_CC, "cc_cat_products", "Error cataloging Filesets on server; rc = %hx", rc);
  }
  // A record that existed is logged as a warning, and 0 and 0x5050 are not logged; the rest are
  // errors.
  if (rc == kRecordExisted)
    co_log2(ctx, KVXCC124W, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", dotted(ctx, glob).c_str(), rc);
  else if (rc != 0 && rc != kAlreadyCatalogued)
    co_log2(ctx, KVXCC121E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", dotted(ctx, glob).c_str(), rc);
  return co_trc_fn_.ret(rc);
}

uint16_t cc_cat_commit(CO_CTX ctx, const uint8_t* session, const dc_glob* glob) {
  CO_TRACE_FUNCTION(ctx);
  co::TaskMemory block(ctx, kCommitLen, "rb_commit_cat");
  if (block.get() == nullptr) {
    co_log2(ctx, KVXCO011E, nullptr, CO_MSG_LOG, nullptr, "%hu", kCommitLen);
    return co_trc_fn_.quit(CO_RC_NO_MEMORY);
  }
  auto* b = block.get<uint8_t>();
  cc_rb_init(b, kCommitCode, kCommitLen, session);
  // The glob has to fit in the 104 - 28 = 76 bytes that remain of the block.
  std::memcpy(b + kGlob, glob, sizeof *glob);
  const uint16_t rc = cc_send_rb(ctx, b);
  // A failed commit is only traced, unlike the lack of memory above, which is logged; a caller
  // that wants a message must write it from the code.
  if (rc != 0)
    co_trc2(ctx, 2, TRC_CC, "cc_cat_commit", "Error committing a catalog entry to db server for CF: %s, rc = %hx",
            dotted(ctx, glob).c_str(), rc);
  return co_trc_fn_.ret(rc);
}

namespace {

// Appends the records of one 'LS' answer; the count the server gives is
// held to what the block can carry.
uint16_t append_answer(CO_CTX ctx, const uint8_t* b, uint16_t size, DC_LIST* list) {
  co::ByteReader answer(b, kListLen);
  uint16_t count = 0;
  answer.seek(kListCount);
  answer.u16(count);
  answer.seek(kListRecords);
  // Behind kListRecords the block has 29696 - 4288 = 25408 bytes. A larger claim is cut to the
  // whole records that fit, so records of 1000 bytes would be held to 25, and the copy loop stays
  // inside the block.
  if (!answer.fits(count, size)) {
    co_trc2(ctx, 2, TRC_CC, "cc_list_products", "Answer claims %hu records of %hu bytes; the block holds fewer",
            count, size);
    count = static_cast<uint16_t>(answer.remaining() / size);
  }
  // The records are copied out because the next request reuses the block. Those added before a
  // failure stay in the list.
  for (uint16_t i = 0; i < count; ++i)
    if (co_add_element(ctx, list, list->last, b + kListRecords + size_t{i} * size, size, CO_LIST_AFTER) != 0) {
      co_trc2(ctx, 2, TRC_CC, "cc_list_products", "Error allocating a product/fileset in the bilateral list.");
      return CC_ERR_LIST_MEMORY;
    }
  return 0;
}

// Fetches the records in rounds through one block, which carries both request and answer. The
// first request has flag 1 and the following ones flag 2, until the server answers RB_NO_MORE.
uint16_t list_records(CO_CTX ctx, const uint8_t* session, const dc_glob* glob, DC_LIST* list, uint16_t type) {
  // Any type other than CC_PRD_TYPE gets the fileset sizes, though it is sent to the server as
  // given.
  const uint16_t size = type == CC_PRD_TYPE ? CC_PRD_SIZE : CC_FST_SIZE;
  const uint16_t wanted = type == CC_PRD_TYPE ? 37 : 46;
  co::TaskMemory block(ctx, kListLen, "rb_list_entries");
  if (block.get() == nullptr) {
    co_trc2(ctx, 2, TRC_CC, "cc_list_products", "Memory error allocating a data area for rb_list_entries");
    return CC_ERR_LIST_MEMORY;
  }
  auto* b = block.get<uint8_t>();
  cc_rb_init(b, kListCode, kListLen, session);
  bytes::store16le(b + RB_OFF_LIST_FLAGS, 1);
  std::memcpy(b + kGlob, glob, sizeof *glob);
  bytes::store16le(b + kListType, type);
  bytes::store16le(b + kListSize, size);
  bytes::store16le(b + kListCount, kFirstWanted);
  for (;;) {
    const uint16_t rc = cc_send_rb(ctx, b);
    if (rc != 0 && rc != RB_NO_MORE) {
      co_trc2(ctx, 2, TRC_CC, "cc_list_products", "Error reading a record type %d to the db server; rc = %hx", type,
              rc);
      return rc;
    }
    // Comes before the RB_NO_MORE test because the answer with that code can still carry records,
    // which would otherwise be lost.
    if (uint16_t arc = append_answer(ctx, b, size, list)) return arc;
    if (rc == RB_NO_MORE) return 0;
    // Only the flag and the count are set again. The answer overwrote the count field with its own
    // number; everything else goes back as the server left it.
    bytes::store16le(b + RB_OFF_LIST_FLAGS, 2);
    bytes::store16le(b + kListCount, wanted);
  }
}

}  // namespace

// The list is emptied without being freed, so it must not own anything on entry. Its elements
// become raw server records, not dc_product, and cc_products_free must not be used on them: it
// would take record bytes for pointers. After an error the records received so far remain, and the
// caller has to release them.
uint16_t cc_list_products(CO_CTX ctx, const uint8_t* session, const dc_glob* glob, DC_LIST* list, uint16_t type) {
  CO_TRACE_FUNCTION(ctx);
  cc_ver_reg(ctx);
  *list = DC_LIST{};
  const uint16_t rc = list_records(ctx, session, glob, list, type);
  if (rc != 0) co_log2(ctx, KVXCC120E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", dotted(ctx, glob).c_str(), rc);
  return co_trc_fn_.ret(rc);
}

// The record is both question and answer: it is sent whole, and its product_id and glob must be
// set because the failure trace prints them. It is overwritten only on success.
uint16_t cc_get_product(CO_CTX ctx, const uint8_t* session, prd_record* record) {
  CO_TRACE_FUNCTION(ctx);
  co::TaskMemory block(ctx, kQueryLen, "allocate_rb_product");
  if (block.get() == nullptr) {
    co_log2(ctx, KVXCC001E, nullptr, CO_MSG_LOG, nullptr, "%ld", static_cast<long>(kQueryLen));
    return co_trc_fn_.quit(CC_ERR_NO_MEMORY);
  }
  auto* b = block.get<uint8_t>();
  cc_rb_init(b, RB_QUERY_ENTRY, kQueryLen, session);
  bytes::store16le(b + RB_OFF_LIST_FLAGS, 1);
  bytes::store16le(b + 32, CC_PRD_TYPE);
  bytes::store16le(b + 34, CC_PRD_SIZE);
  bytes::store16le(b + 36, CC_PRD_SIZE);
  bytes::store16le(b + 38, 1);
  bytes::store16le(b + 40, 0);
  // The record has to fit in the 732 - 44 = 688 bytes behind this offset, both here and on the way
  // back.
  std::memcpy(b + kQueryRecord, record, sizeof *record);
  const uint16_t rc = cc_send_rb(ctx, b);
  // RB_NO_MORE is accepted like 0, as in list_records, and the caller sees 0 for both.
  if (rc != 0 && rc != RB_NO_MORE) {
    co_trc2(ctx, 2, TRC_CC, "cc_get_product", "Error retrieving the product num %d for CF: %s , rc = %hx",
            record->product_id, dotted(ctx, &record->glob).c_str(), rc);
    return co_trc_fn_.ret(rc);
  }
  std::memcpy(record, b + kQueryRecord, sizeof *record);
  return co_trc_fn_.ret(0);
}
