// Migration of a server database of the previous layout into the keyed
// files, in place: `db_mig_das` and its six steps.
//
// The previous layout, below the database directory `db`:
//   catalog            1024-byte entries; entry n becomes CF number n
//   target_config/<t>  one keyword text file per target (name = target)
//   target_hw/<t>      hardware parameters of a target (optional)
//   parms/<t>          installation parameters of a target (optional)
//   cm_status/<t>      38-byte CM status entries of a target (optional)
//   target_group/<g>   one keyword text file per target group
//   user_config        rights of the user classes (kept: still current)
//
// Steps, in this order (each may be run again after an interruption; the
// names present in `db` say how far an earlier run came):
//   db_mig_cat  catalog -> catalog.old -> keyed `catalog`; catalog.old.done
//   db_mig_trg  target_config -> target_tmp -> trg/thw/prm records in
//               `trgcfg`, users in `users`; target_del, target_hw and parms
//               removed; the target table built in the task's memory;
//               MAX LOCAL TARGETS raised in qlon.cfg when needed
//   db_mig_cms  cm_status -> cm_status.old -> `cmstatus`; removed
//   db_mig_tg   target_group -> target_group.old -> `trggrp`; removed
//   db_mig_apr  access key tables and the three profiles in `auth`
//   add_remote  the user "remuser"
// A step whose work is done (its old names gone, its records there) changes
// nothing; a run in which every step found its work done logs KVXDB038I.
// Records that a step creates and that already exist are left as they are,
// except where the old data is still under an intermediate name (an
// interrupted step is being resumed): those records are rewritten from it.
//
// Locks: db_mig_das takes "DBRFILE", then "DBR_MEM", for its whole run;
// every step runs under both, in the task that called db_mig_das.
#pragma once
#include <cstdint>

#include "mora/co/task.h"

// Migrates the database of the installation. 0 when every step succeeded
// (or found its work done), else the first failing step's code: 0x2107,
// 0x1919 for an unexpected combination of old and new names, or a code of
// the record layer.
uint16_t db_mig_das(CO_CTX ctx);

// The steps; each runs inside db_mig_das (both mutexes held).
uint16_t db_mig_cat(CO_CTX ctx);
uint16_t db_mig_trg(CO_CTX ctx);
uint16_t db_mig_cms(CO_CTX ctx);
uint16_t db_mig_tg(CO_CTX ctx);
uint16_t db_mig_apr(CO_CTX ctx);
uint16_t add_remote(CO_CTX ctx);
