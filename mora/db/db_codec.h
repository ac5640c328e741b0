// Key codecs: the special converters that the external field descriptor
// lists (db_extfmt.h) name for the fields that cannot be copied as they lie.
//
// Every converter has the row converter interface of db_extfmt.h: it adds
// the row's offset to the base itself, keeps within the bytes remaining (or
// the space left) and within the internal length, moves the cursor past what
// it reads or writes and reduces the remaining count by as much. 0 lets the
// conversion go on; any other code ends it.
//
// Stored forms they own:
//   target name    4-byte target-table number in memory order; 0xFFFFFFFF
//                  for an empty name (no target)
//   `trgcfg` key   12 bytes: 0 db_id, 4 target number, 8 piece number
//   name keys      `users`/`auth` 24 bytes, `trggrp`/`dyntggrp` 72 bytes:
//                  0 record type, 4 the name, then the piece number; only
//                  the name is written here, the rest is left as it is
//   `catalog` key  16 bytes: 0 type, 4 CF number, 6 product id, 8 fileset
//                  id (u16 each), 12 piece number; built by the family
//   `snacorr` keys 48 bytes (0 origin domain, 4 user[16], 20 sequence,
//                  24 recursion, 28 function[16], 44 piece) and the 76
//                  behind (48 SNA origin[64], 112 date, 116 time, 120 SNA
//                  sequence)
//   report         u16 type; type 1: then 34 data bytes and a NUL-ended
//                  text; 0xFFFF: nothing more
//   fan-out block,
//   vector         as many bytes as the record's own length field says
//   mobile status  1 byte for a mobile client (flag 0x10 at 144), else none
//
// Target names and numbers are looked up in the shared target table, change
// file names in the shared catalog table: the caller holds `DBR_MEM`.
#pragma once
#include <cstdint>

#include "mora/co/task.h"
#include "mora/db/db_extfmt.h"

ext_parse_conv prs_trg_name;      // target name as its number; steps over the key row of prm/thw/sht/trg
ext_unparse_conv unprs_trg_name;
ext_unparse_conv unprs_trg_key;   // key row of `trg`, `prm`, `thw`, `sht`: the 12-byte `trgcfg` key
ext_parse_conv prs_srv_num;       // the server number of `trg`: nothing stored of its own
ext_unparse_conv unprs_srv_num;
ext_parse_conv prs_usr_name;      // key row of `usr`
ext_unparse_conv unprs_usr_name;
ext_parse_conv prs_apr_name;      // key row of `apr`
ext_unparse_conv unprs_apr_name;
ext_parse_conv prs_ak;            // key row of `tak`, `dak`
ext_unparse_conv unprs_ak;
ext_parse_conv prs_tg_name;       // key row of `tg`
ext_unparse_conv unprs_tg_name;
ext_parse_conv prs_dtg_name;      // key row of `dtg`
ext_unparse_conv unprs_dtg_name;
ext_parse_conv prs_cat_key;       // key row of `cat`, `prd`, `fst`
ext_unparse_conv unprs_cat_key;
ext_parse_conv prs_coo_key;       // first key row of `coi`, `coo`
ext_unparse_conv unprs_coo_key;
ext_parse_conv prs_coi_key;       // second key row of `coi`, `coo`
ext_unparse_conv unprs_coi_key;
ext_parse_conv prs_report;        // the report of `rqt`
ext_unparse_conv unprs_report;
ext_parse_conv prs_fan_blk;       // the fan-out block of `fan`
ext_unparse_conv unprs_fan_blk;
ext_parse_conv prs_vector;        // the vector block of `rqv`
ext_unparse_conv unprs_vector;
ext_parse_conv prs_mobstat;       // the mobile connection status of `trg`
ext_unparse_conv unprs_mobstat;
