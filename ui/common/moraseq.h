// The GUI's row containers. A Sequence is a growable array of pointers to
// records of task memory that it owns and frees (rows fetched from the
// server: targets, global names, users, profiles, requests). A
// SortedSequence keeps its elements in the order of `compare`, which a
// derived class supplies.
//
// "Not found" is index 65535. A sequence never holds more than 16380
// elements: a full one refuses the next (`atInsert` answers false, `insert`
// 65535) and stores nothing. An index out of range leaves the sequence
// unchanged (`at` answers null).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

// One row of a target or group list. Status (targets only): the low three
// bits the state (1 active, 2 available, 4 not available), 8 held.
struct TRG_GRP_INFO {
  char name[64];
  char description[60];
  uint16_t type;    // 0x40: a group; the low five bits the kind of target
  uint16_t mode;    // 0x01 pull, 0x02 push, 0x04 manager, 0x08 focal, 0x40 dynamic group
  uint16_t trace;   // targets only: the request-API trace flag
  uint8_t os;       // targets only
  uint8_t reserved1;
  uint16_t in_group;  // free for a dialog's own marking of its rows
  uint8_t status;   // targets only
  uint8_t reserved2;
};
static_assert(sizeof(TRG_GRP_INFO) == 136 && offsetof(TRG_GRP_INFO, type) == 124 &&
              offsetof(TRG_GRP_INFO, trace) == 128 && offsetof(TRG_GRP_INFO, os) == 130 &&
              offsetof(TRG_GRP_INFO, in_group) == 132 && offsetof(TRG_GRP_INFO, status) == 134);

inline constexpr unsigned SEQ_NOT_FOUND = 65535;
inline constexpr unsigned SEQ_MAX_LIMIT = 16380;

class Sequence {
 public:
  Sequence(unsigned initial_limit, unsigned delta);
  // Virtual, unlike the first platform's class: a typed sequence may be
  // deleted through its base.
  virtual ~Sequence();
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;

  void* at(unsigned i) const;
  // Inserts before element i (i = count appends); false when the sequence
  // is full or i is past the count.
  bool atInsert(unsigned i, void* p);
  void atRemove(unsigned i);
  void atFree(unsigned i);
  void atPut(unsigned i, void* p);
  void atSwap(unsigned i, unsigned j);
  void remove(void* p);
  void free(void* p);
  void removeAll();
  void freeAll();
  unsigned count_item() const { return count_; }
  // The non-null elements to the front, in their order.
  void pack();

  virtual unsigned indexOf(void* p);
  virtual unsigned insert(void* p);
  virtual void setLimit(unsigned n);
  virtual void freeItem(void* p);

 protected:
  std::unique_ptr<void*[]> items_;
  unsigned count_ = 0;
  unsigned limit_ = 0;
  unsigned delta_;
  int owns_ = 1;
};

// A sequence of records of type T, handed out typed.
template <class T>
class TypedSequence : public Sequence {
 public:
  using Sequence::Sequence;
  T* at(unsigned i) const { return static_cast<T*>(Sequence::at(i)); }
};

// A typed sequence that owns its records: they are freed with it.
template <class T>
class OwnedSequence : public TypedSequence<T> {
 public:
  using TypedSequence<T>::TypedSequence;
  ~OwnedSequence() override { this->freeAll(); }
};

class SortedSequence : public virtual Sequence {
 public:
  SortedSequence(unsigned initial_limit, unsigned delta, int duplicates = 0)
      : Sequence(initial_limit, delta), duplicates_(duplicates) {}

  // 1 when an element with that key exists; `index` the position of the
  // first such element (with duplicates), or where the key belongs.
  virtual int search(void* key, unsigned& index);
  virtual void* keyOf(void* element) { return element; }
  virtual int compare(void* key1, void* key2) = 0;

  unsigned indexOf(void* p) override;
  // At the key's position; an equal element without duplicates leaves the
  // sequence as it is. The position either way, 65535 when full.
  unsigned insert(void* p) override;

 protected:
  int duplicates_;
};

// One name of the global-name selection lists: the dotted name, then the
// in_group flag (selected names: 0 or 1 kept, 2 removed until the list is
// compressed; filtered names: 1 shown, 0 taken into the selection).
struct globnm_entry {
  char name[66];
  uint16_t in_group;
};
static_assert(sizeof(globnm_entry) == 68 && offsetof(globnm_entry, in_group) == 66);

using GNSequence = TypedSequence<globnm_entry>;
