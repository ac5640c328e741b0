// Products (cc_prd.h): the section reader, cc_read_prd and the record
// functions.
#include "mora/cc/cc_prd.h"

#include "mora/cc/cc_codec.h"
#include "mora/co/file.h"
#include "mora/co/memory.h"
#include "mora/co/trace.h"

namespace {

using cc::codec::Decoder;
using cc::codec::kNoBadText;

constexpr const char* kFn = "cc_read_products";

// Visits the fields in the order of the file image, which is what gives each its offset: the texts
// take 145 + 65 + 65 + 65 + 257 = 597 bytes, the 3 raw bytes bring cost to 600, and fileset_count
// and descr_len follow at 604 and 606. Moving a line here shifts every field behind it.
template <class V, class P>
void product_fields(V& v, P& p) {
  for (auto [field, size] : {std::pair{p.tag, sizeof p.tag}, {p.revision, sizeof p.revision},
                             {p.architecture, sizeof p.architecture}, {p.vendor_tag, sizeof p.vendor_tag},
                             {p.title, sizeof p.title}})
    v.text(field, size);
  v.raw(p.zero, sizeof p.zero);
  v.u32(p.cost);
  v.u16(p.fileset_count);
  v.u16(p.descr_len);
  v.raw(p.reserved, sizeof p.reserved);
}

template <class V, class F>
void fileset_fields(V& v, F& f) {
  v.text(f.tag, sizeof f.tag);
  v.text(f.revision, sizeof f.revision);
  v.text(f.title, sizeof f.title);
  v.raw(f.reserved, sizeof f.reserved);
}

// Folds each cause into the one code CC_ERR_PRODUCTS; only the trace text tells them apart.
uint16_t fail(CO_CTX ctx, const char* why) {
  co_trc2(ctx, 2, TRC_CC, kFn, "%s", why);
  return CC_ERR_PRODUCTS;
}

// Reads a record image at `pos` and decodes it; false after a logged failure.
template <class R, class Fields>
bool read_image(CO_CTX ctx, cfhandle* h, uint64_t pos, size_t len, R& out, Fields fields) {
  // Sized for the larger of the two images, so a fileset's 531 bytes fit as well; `len` must not
  // exceed it.
  std::byte image[DC_PRODUCT_IMAGE_LEN];
  if (seek_and_read(ctx, h->handle, image, pos, static_cast<uint32_t>(len)) != 0) return false;
  Decoder d(image, len, co::bytes::kNetOrder);
  fields(d, out);
  // bad_text() counts from the start of the image, so `pos` is added to report an offset in the
  // file.
  if (d.bad_text() == kNoBadText) return true;
  cc_damaged(ctx, h->handle, pos + d.bad_text(), "text field without its terminator");
  return false;
}

// Works on a half-read entry too: descr is null until it is allocated, and the list holds just the
// filesets added so far. The reset at the end leaves no pointer to freed memory.
void discard(CO_CTX ctx, dc_product& p) {
  if (p.descr) co_free_int(ctx, p.descr, kFn);
  co_free_list(ctx, &p.filesets);
  cc_new_product(ctx, &p);
}

// Reads the entry at `pos` (the section ends at `end`) into `p`.
uint16_t read_entry(CO_CTX ctx, cfhandle* h, uint64_t& pos, uint64_t end, dc_product& p) {
  // The subtraction cannot wrap: the caller enters only with pos < end, and an accepted entry
  // never moves pos past end.
  if (end - pos < DC_PRODUCT_IMAGE_LEN) {
    cc_damaged(ctx, h->handle, pos, "product entry runs past the products section");
    return fail(ctx, "Error reading products and filesets in cf");
  }
  if (!read_image(ctx, h, pos, DC_PRODUCT_IMAGE_LEN, p, [](auto& v, auto& r) { product_fields(v, r); }))
    return fail(ctx, "Error reading products and filesets in cf");
  // The whole entry is measured before anything is allocated for it. With descr_len 100 and two
  // filesets it is 672 + 100 + 2 * 531 = 1834 bytes, which must fit in what is left of the
  // section.
  const uint64_t entry_len =
      uint64_t{DC_PRODUCT_IMAGE_LEN} + p.descr_len + uint64_t{DC_FILESET_LEN} * p.fileset_count;
  if (entry_len > end - pos) {
    cc_damaged(ctx, h->handle, pos + offsetof(dc_product, fileset_count), "product entry runs past the products section");
    return fail(ctx, "Error reading products and filesets in cf");
  }
  pos += DC_PRODUCT_IMAGE_LEN;
  if (p.descr_len != 0) {
    // The pointer is stored in the record before the read, so that discard frees it if the read
    // fails. The text gets no NUL; descr_len is its only bound.
    p.descr = static_cast<char*>(co_malloc(ctx, p.descr_len, CO_TSKMEM, "CC_PRD_DSC"));
    if (!p.descr) return fail(ctx, "Memory error allocating the descritpion");
    if (seek_and_read(ctx, h->handle, p.descr, pos, p.descr_len) != 0)
      return fail(ctx, "Error reading product description in cf");
    pos += p.descr_len;
  }
  for (uint16_t i = 0; i < p.fileset_count; ++i, pos += DC_FILESET_LEN) {
    dc_fileset f{};
    if (!read_image(ctx, h, pos, DC_FILESET_LEN, f, [](auto& v, auto& r) { fileset_fields(v, r); }))
      return fail(ctx, "Error reading a fileset in cf");
    // Inserting behind the last element keeps the file's order, from which the catalog later
    // numbers the filesets.
    if (co_add_element(ctx, &p.filesets, p.filesets.last, &f, sizeof f, CO_LIST_AFTER) != 0)
      return fail(ctx, "Memory error adding a fileset in the bilateral list");
  }
  return 0;
}

}  // namespace

// Overwrites the record without freeing anything, so a description or filesets it owns must be
// released first, as discard does.
uint16_t cc_new_product(CO_CTX, dc_product* product) {
  *product = dc_product{};
  return 0;
}

uint16_t cc_new_fileset(CO_CTX, dc_fileset* fileset) {
  *fileset = dc_fileset{};
  return 0;
}

uint16_t cc_products_free(CO_CTX ctx, DC_LIST* list) {
  for (DC_LIST_ELEMENT* e = list->first; e; e = e->next) {
    // What a product owns is freed before the list, since the only pointers to it are in the
    // list's elements.
    auto* p = static_cast<dc_product*>(e->data);
    if (p->descr) co_free_int(ctx, p->descr, "cc_products_free");
    p->descr = nullptr;
    co_free_list(ctx, &p->filesets);
  }
  co_free_list(ctx, list);
  return 0;
}

uint16_t cc_read_products(CO_CTX ctx, cfhandle* h, DC_LIST* list) {
  CO_TRACE_FUNCTION(ctx);
  // The section ends where the condition's line lengths begin.
  const uint64_t end = h->cond_lines;
  for (uint64_t pos = h->prd_offset; pos < end;) {
    dc_product p{};
    if (uint16_t rc = read_entry(ctx, h, pos, end, p); rc != 0) {
      discard(ctx, p);
      return co_trc_fn_.quit(rc);
    }
    // The list takes a byte copy of the record, pointers included. After success the copy owns the
    // description and filesets and `p` must not be discarded; after a failure `p` is still the
    // only owner.
    if (co_add_element(ctx, list, list->last, &p, sizeof p, CO_LIST_AFTER) != 0) {
      discard(ctx, p);
      return co_trc_fn_.quit(fail(ctx, "Memory error adding a product in the bilateral list"));
    }
  }
  return co_trc_fn_.ret(0);
}

uint16_t cc_read_prd(CO_CTX ctx, const char* file_name, DC_LIST* list) {
  CO_TRACE_FUNCTION(ctx);
  cfhandle h;
  CF_ENVELOPE env;
  uint16_t rc = cc_open(ctx, file_name, CO_O_DENYWR, CC_OPEN_READ, nullptr, &h, &env);
  // Only a wrong signature leads to a second try in the older format; other failures of cc_open
  // are final.
  if (rc == CC_ERR_SIGNATURE) {
    co_trc2(ctx, 5, TRC_CC, "cc_read_prd", "cc_open of file %s failed; rc = %hx", file_name, rc);
    rc = cc_open_qlon2_cf(ctx, file_name, CO_O_DENYWR, CC_OPEN_READ, nullptr, &h, &env);
    if (rc != 0)
      co_trc2(ctx, 5, TRC_CC, "cc_read_prd", "cc_open_qlon2_cf of file %s failed; rc = %hx", file_name, rc);
  } else if (rc != 0) {
    co_trc2(ctx, 5, TRC_CC, "cc_read_prd", "cc_open of file %s failed; rc = %hx", file_name, rc);
  }
  // Both opens leave the handle closed when they fail, so there is nothing to close here.
  if (rc != 0) return co_trc_fn_.quit(CC_ERR_SHORT_READ);
  if (env.productslen != 0) {
    rc = cc_read_products(ctx, &h, list);
    if (rc != 0) co_trc2(ctx, 5, TRC_CC, "cc_read_prd", "Error reading products; rc = %hx", rc);
  }
  // Reached after a failed read as well; the reader's code is what the caller gets, and that of
  // cc_close is dropped.
  cc_close(ctx, &h);
  return co_trc_fn_.ret(rc);
}
