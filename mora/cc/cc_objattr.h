// Attributes of the objects that the extraction puts in place, over the base
// library's attribute record (fileattr.h). The record stays opaque here:
// this header serves modules that also see the change file's object header,
// whose FILE_INFO is not the base library's.
#pragma once
#include <cstdint>
#include <ctime>

#include "mora/co/task.h"

// Bytes of the base library's attribute record.
uint16_t cc_attrs_len(CO_CTX ctx);
// The record of an object header's FILE_INFO: 0, or 354 when the UNIX mode
// has device bits (the attribute bits then stay 0).
uint16_t cc_attrs_from_moh(CO_CTX ctx, const void* moh, void* attrs);
// Takes owner, group and mode of the object header into the record.
void cc_attrs_merge_moh(CO_CTX ctx, const void* moh, void* attrs);
// co_get_mod / co_set_mod: *length 0 with a null record asks for the length
// only (answered 8457).
uint16_t cc_attrs_get(CO_CTX ctx, const char* path, uint16_t* length, void* attrs);
uint16_t cc_attrs_set(CO_CTX ctx, const char* path, uint16_t length, void* attrs);
// Clears an existing object's attribute bits and makes it writable to its
// owner, so that a read-only file can be overwritten. 0 (also when nothing
// is there) or the code.
uint16_t cc_attrs_clear(CO_CTX ctx, const char* path);
// Gives the object the attribute bits `bits` and, when `times` is not null,
// the access and modification times times[1] and times[2] (times[0], the
// creation time, has no place on this system). 0, 8449 or 8455.
uint16_t cc_attrs_apply(CO_CTX ctx, const char* path, uint16_t bits, const std::time_t* times);
// The base library's extended-attribute extraction (nothing on this system).
uint16_t cc_attrs_extract_eas(CO_CTX ctx, uint16_t mode, int32_t handle, const char* path, uint32_t ea_length);
