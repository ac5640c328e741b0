// Internal interface of the migration db_mig_das (db31_migrate.cpp: the
// table steps and the driver; db31_migcorr.cpp: the correlator step): the
// files of one step and the nine steps. Not exported from kvxdb31.
//
// Files of one step, in the database directory: the table P, its new file
// P + ".new" and, stand-alone, the saved old file P + ".old".
//
// Locks: everything runs inside db_mig_das's attach (DBR_MEM held).
#pragma once
#include <cstdint>
#include <string>

#include "mora/co/task.h"
#include "mora/db/kvxdb.h"
#include "mora/db31/kvxdb31.h"

// Runs `call` with the new-layout switch on, and turns it off again.
template <typename Call>
uint16_t mig_with_new_layout(Call call) {
  db31_set_new_layout(true);
  uint16_t rc = call();
  db31_set_new_layout(false);
  return rc;
}

// True when the migrating task is the only one attached to the shared
// control area (stand-alone migration).
bool mig_stand_alone(CO_CTX ctx);
// Path of a table (FILE PATH / db / name).
std::string mig_table_path(CO_CTX ctx, const char* table);
// Renames a file, never replacing one: 0, or DBE_IO_ERROR logged KVXDB019E
// (no such file) or KVXDB015E (any other failure, an existing target too).
uint16_t mig_rename(CO_CTX ctx, const std::string& from, const std::string& to);

// One table: its name, the db_id of its file, its key length (piece number
// included) and the task's handle field of its old file.
struct MigFile {
  const char* name;
  int32_t db_id;
  uint16_t key_len;
  idxfp* DBR_TCB::*handle;
};

// The new file of one step, opened through db_open_31 and closed on every
// way out.
class MigNewFile {
 public:
  MigNewFile(CO_CTX ctx, const MigFile& file);
  ~MigNewFile();
  MigNewFile(const MigNewFile&) = delete;
  MigNewFile& operator=(const MigNewFile&) = delete;

  // Fills the table's file control block and opens (or creates) P + ".new".
  bool open();
  idxfp* handle() const { return handle_; }
  idxfp* old_file() const;
  const std::string& path() const { return path_; }
  // Closes the task's old file (its result does not matter: it was read only).
  void close_old();
  // Stand-alone: renames P to P + ".old"; 0 or 0x2107 (logged KVXDB036E).
  uint16_t rename_old();
  // Steps 5 to 7 of a table step: rename P to P + ".old", close the new
  // file, rename P + ".new" to P (the renames stand-alone only). 0, the
  // close's code or 0x2107, each failure logged KVXDB036E with P.
  uint16_t finish();

 private:
  CO_CTX ctx_;
  MigFile file_;
  std::string path_;
  idxfp* handle_ = nullptr;
};

// The steps, in the order db_mig_das runs them: 0 or the failure's code.
uint16_t db_mig_cat(CO_CTX ctx);
uint16_t db_mig_trg(CO_CTX ctx);
uint16_t db_mig_cms_status(CO_CTX ctx);
uint16_t db_mig_tg(CO_CTX ctx);
uint16_t db_mig_dyn_trg(CO_CTX ctx);
uint16_t db_mig_apr(CO_CTX ctx);
uint16_t db_mig_usr(CO_CTX ctx);
uint16_t db_mig_urr(CO_CTX ctx);
uint16_t db_mig_corr(CO_CTX ctx);

// The correlator step's parts (db31_migcorr.cpp).
struct DB_SNA_CORR;
struct req_id;
// Reads the request status file whole: 0 (exactly 10156 bytes), 4000 when it
// does not exist and `recover` is set, else the failure's code.
uint16_t cm_load_status(CO_CTX ctx, const char* path, uint8_t* rrs, uint16_t recover);
// Registers the correlator of the running request (rrstatus in WORK AREA)
// in the task's correlator file: 0, 4000 (no rrstatus), 6 (not registered)
// or the reader's code.
uint16_t init_snacorr_31(CO_CTX ctx, idxfp* new_file);
// Builds the correlator record of a request and registers it; on success
// copies its date, time and sequence words out. 0 or 6 (logged KVXRQ018E).
uint16_t register_sna_corr(CO_CTX ctx, const req_id* id, const char subreq[16], const char* name, uint32_t* date,
                           uint32_t* time, uint32_t* seq);
// The stored correlator of the record's request, or a new one generated and
// stored: 0 or the failing call's code.
uint16_t db_reqid2corr_31(CO_CTX ctx, DB_SNA_CORR* record);
