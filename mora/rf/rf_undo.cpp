// The tree half of a rollback: undoing one logged key entry change.
//
// An undo entry (rf_layout.h) of type 1 or 2 carries a tree entry as it was
// stored (its length byte is the undo entry's data length byte). Type 1, an
// insert, is undone by removing that exact entry; type 2, a removal, by
// putting it back (removing an equal entry first, so that a rollback that
// is itself interrupted and repeated does not add it twice).
//
// Invariants: the logged tree entry is read from the file and checked like
// a node's entry (key number 1..20, key inside the entry) before use.
// The caller (the rollback) holds an update bracket.
#include "mora/rf/rf_tree.h"
#include "mora/rf/rf_txn.h"

namespace {

// Removes the entry that the argument names exactly, when it is there.
int remove_exact(CFILE_PSP* c, const SrchArg& a) {
  LANDING land;
  if (int rc = bdescend(c, a, &land); rc != 0) return rc;
  if (!land.ent || bentcmp(c, land.ent, a) != 0) return 0;
  int rc = translog(c, TE_REMOVE, land.ent);
  if (rc != 0) return rc;
  bentdel(land.ent, nb_work.img);
  bposdel(c, a.keyno, land.leaf, land.slot);
  return bputblk(c, &nb_work, land.leaf);
}

}  // namespace

int transundo(CFILE_PSP* c, const uint8_t* entry) {
  int type = entry[kTeType];
  if ((type >= TE_COMMIT && type <= TE_BLOCK) || type >= 128) return 0;
  if (type != TE_INSERT && type != TE_REMOVE) return TL_BADUNDO;
  const uint8_t* te = entry + kTeLen;
  int size = ent_size(te);
  int keyno = ent_keyno(te);
  if (size < kEntHeadLen || keyno < 1 || keyno > 20)
    return rf_damaged(c, kNoBlock, "transaction entry with a bad size or key number");
  int klen = key_len_in(key_type_no(c, keyno), ent_key(te), size - kEntHeadLen);
  if (klen < 0) return rf_damaged(c, kNoBlock, "transaction entry with a bad key");
  uint8_t key[kMaxKeyLen + 2] = {};
  std::memcpy(key, ent_key(te), klen);
  key_order(c, keyno, key);
  SrchArg a{keyno, key, ent_recno(c, te), ent_chunkno(te)};
  int rc = remove_exact(c, a);
  if (rc != 0 || type == TE_INSERT) return rc;
  rc = binsert(c, a, te[2], ent_key(te) + klen, size - kEntHeadLen - klen, 3);
  bpos(c, keyno)->deleted = 0;
  return rc;
}
