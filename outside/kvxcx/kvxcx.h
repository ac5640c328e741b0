// The secure-key entries of the installation's exit library kvxcx, as the
// change-file build and the install driver call them.
//
// The key of a change file is a text of 31 printable characters made from
// the checksums of its objects (one 32-bit value per object header, in
// file order) and written into the envelope; all zero means no key. It
// shows that the objects are those the key was made from (corruption, a
// header or object taken out or added), not who built the change file:
// this installation's key takes no secret.
#pragma once
#include <cstdint>

#define KVXCX_API __attribute__((visibility("default")))

extern "C" {
// Fills `key` (zeroed by the caller, `key_len` bytes) with the key of the
// `count` checksums, or leaves it all zero when there are none.
KVXCX_API void cx_set_secure_key(const uint32_t* crcs, uint16_t count, char* key, uint16_t key_len);
// Sets *refuse non-zero when a key is present but not in the key's form.
KVXCX_API void cx_check_secure_key(const char* key, uint16_t key_len, uint16_t* refuse);
// Sets *refuse to 1 when a key is present and is not that of the checksums.
// Mount and unmount a 720-byte remote-directory record (kvxcx.cpp says how
// and what the codes mean); the handle is written by the mount.
KVXCX_API uint32_t cx_mount_fs(const void* record, uint32_t* handle, uint16_t value);
KVXCX_API uint32_t cx_unmount_fs(const void* record, uint32_t* handle, uint16_t value);
KVXCX_API void cx_check_crcs(const uint32_t* crcs, uint16_t count, const char* key, uint16_t key_len, uint16_t* refuse);
// Verifies one fileset of a change file of type `type_name`: `product` is
// its product's 597 bytes of texts (tag 145, revision 65, architecture 65,
// vendor tag 65, title 257), `fileset` the 470-byte fileset record (tag 0,
// revision 145, title 210, state byte 467, flag u16 468), both of which
// the exit may change with *state_out. 0 for success (kvxcx.cpp says what
// this installation's exit finds).
KVXCX_API uint16_t cx_vercm(const char* type_name, const void* product, void* fileset, uint8_t* state_out);
}
