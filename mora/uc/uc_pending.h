// Services that ask the server for something on behalf of the command line,
// the GUI and the software preparation: whether requests are still pending
// for a target ('LS' over the request records), the fetch of a catalogued
// change file into two new temporary files, and kvxcc's change-file
// functions under this library's names.
//
// Session: the caller's 8-byte session handle, passed by address.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/glob.h"
#include "mora/co/task.h"

// 0 when no request is pending for `target`; UC_ERR_CONT (24837) when a root
// request from it, a server subrequest for it as a server or a target
// subrequest for it is stored; UC_ERR_NO_MEMORY (KVXUC001E); or the code of
// the list request that failed (0x3006 and 0x2019 count as a complete list).
uint16_t uc_chk_pend_reqs(CO_CTX ctx, const char* target, const uint8_t* session);

// The bytes of each file name uc_get_all_cf hands out.
inline constexpr size_t UC_WORK_NAME_LEN = 512;

// Fetches the catalogued change file `glob` into two new files of the work
// area whose full names go to `first` and `second` (UC_WORK_NAME_LEN bytes
// each): the whole file into the first, or its two parts when it is split
// (the second stays empty otherwise). The files stay whatever the result.
// 0, the temporary-name service's code, 24867 (not found), 24865 (the disk
// is too small; `status` tells about the extension asked for with
// `extend`), or the fetch's code.
uint16_t uc_get_all_cf(CO_CTX ctx, const dc_glob* glob, const uint8_t* session, char* first, char* second,
                       uint16_t extend, uint16_t* status);

// kvxcc's change-file functions under this library's names: same
// arguments, same result.
struct cat_entry;
struct dc_product;
struct dc_fileset;
struct DC_LIST;
uint16_t uc_map_cf_cat(CO_CTX ctx, cat_entry* entry, void* envelope_catalog_part, uint16_t direction);
uint16_t uc_new_product(CO_CTX ctx, dc_product* product);
uint16_t uc_new_fileset(CO_CTX ctx, dc_fileset* fileset);
uint16_t uc_products_free(CO_CTX ctx, DC_LIST* list);
uint16_t uc_read_prd(CO_CTX ctx, const char* file_name, DC_LIST* list);
uint16_t uc_list_products(CO_CTX ctx, const uint8_t* session, const dc_glob* glob, DC_LIST* list, uint16_t type);
uint16_t uc_cat_products(CO_CTX ctx, const uint8_t* session, const dc_glob* glob, const DC_LIST* products);
uint16_t uc_cat_commit(CO_CTX ctx, const uint8_t* session, const dc_glob* glob);
