// The product catalog on the server: the products and filesets of a change
// file stored as database records of their own under its global name
// ('AM'), the commit of its catalog entry ('UC'), and the reading back of
// the records ('LS' lists, 'QE' one product).
//
// Server records (host order, as every field of a request block): the
// database's prd_record (684 bytes, record type 26) and fst_record (548,
// record type 27), laid out in mora/db/db_catalog.h. The cost and the
// description of a product stay in the change file.
//
// Blocks:
//   'AM' (29696): 28 1  30 record type  32 record size  34 records in this
//     block (at most 29657 div size: 43 products, 54 filesets)  36 records
//   'UC' (104): 28 global name
//   'LS' (29696): 20 mode (1 first, 2 further)  28 global name (exact)
//     4280 records wanted / returned  4282 record type  4284 record size
//     4288 the records returned
//   'QE' (732): 20 mode 1  32 type 26  34 size 684  36 wanted 684  38 key
//     kind 1  40 key offset 0  44 the prd_record (key in, record out)
//
// The records of a change file are stored before its catalog entry is
// committed; a failure in between leaves the records and an uncommitted
// entry, for the caller to deal with.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/cc/kvxcc.h"
#include "mora/co/elist.h"
#include "mora/co/glob.h"
#include "mora/db/db_catalog.h"

// Database record types and sizes of the two records.
inline constexpr uint16_t CC_PRD_TYPE = 26;
inline constexpr uint16_t CC_PRD_SIZE = sizeof(prd_record);
inline constexpr uint16_t CC_FST_TYPE = 27;
inline constexpr uint16_t CC_FST_SIZE = sizeof(fst_record);

// Stores every product of `products` (a list of dc_product, cc_prd.h) as a
// prd_record, then every fileset as an fst_record, under `glob`. Returns 0,
// the first non-zero code of the products (the filesets are then not
// stored), or the code of the filesets; 0x2004 (a record existed) logs
// KVXCC124W, other codes but 0x5050 KVXCC121E.
uint16_t cc_cat_products(CO_CTX ctx, const uint8_t* session, const dc_glob* glob, const DC_LIST* products);
// Sends the products (CC_PRD_TYPE, CC_PRD_SIZE) or the filesets
// (CC_FST_TYPE, CC_FST_SIZE) of the list in as many 'AM' blocks as needed
// (one, without records, for none). Returns 0, CC_ERR_ADDM_MEMORY, 0x2003
// for another type or size, or the first non-zero code of an exchange (the
// later blocks are not sent).
uint16_t cc_db_addm(CO_CTX ctx, const uint8_t* session, const dc_glob* glob, const DC_LIST* products, uint16_t type,
                    uint16_t size);
// Commits the catalog entry of `glob`: the exchange's code, or 297 when no
// block can be had.
uint16_t cc_cat_commit(CO_CTX ctx, const uint8_t* session, const dc_glob* glob);
// Sets `list` empty (the caller has released what it held) and appends one
// element per prd_record (CC_PRD_TYPE) or fst_record (CC_FST_TYPE) stored
// for `glob`, in the server's order. Returns 0, CC_ERR_LIST_MEMORY or the
// code of the exchange that failed (KVXCC120E); the records appended before
// a failure stay in the list. The caller releases it with co_free_list.
uint16_t cc_list_products(CO_CTX ctx, const uint8_t* session, const dc_glob* glob, DC_LIST* list, uint16_t type);
// Reads one product: `record` holds the global name and product_id; on
// success the server's whole record replaces it. Returns 0, CC_ERR_NO_MEMORY
// (no block; nothing sent) or the exchange's code (the record unchanged).
uint16_t cc_get_product(CO_CTX ctx, const uint8_t* session, prd_record* record);
