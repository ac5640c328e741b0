// Change-file type choice and dispatch: every piece of change-file work the
// catalog window starts goes through gi_changefile, which finds the type,
// asks for a file when one is needed, prepares the change file in memory
// (gi_cf_common) and hands it to the window function registered for the
// type (CFWndClass). The window function runs the type's modal dialog and
// says whether the catalog list must be shown again.
//
// The registry, from its head (each registration becomes the new head, the
// generic group registers first, the CID group second):
//   WINCID 12, DOSCID 10, OrlaneCID 3 (titled, gi_cf_orlane_cid), NWGEN 7,
//   WINGEN 5, DOSGEN 4, OrlaneGEN 2 (untitled), GEN 11 "Generic"
//   (gi_cf_unix_gen).
//
// Invariants:
//   1. The registry is complete before the first window opens and never
//      changes afterwards.
//   2. The supported-type list is filled at most once per process, at the
//      first gi_changefile; cftypes_loaded stays set for the process's life
//      even when that first call found no type.
//   3. Each gi_changefile owns its one cf_summary from allocation to the
//      end of the call; the window function edits it in place and keeps
//      nothing of it.
// Everything here runs on the catalog window's one GUI thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mora/cc/cc_prd.h"
#include "mora/db/db_user.h"
#include "mora/uc/uc_record.h"
#include "ui/cmdialogs/mrxgidak.h"
#include "ui/common/moractl.h"
#include "ui/common/moradlg.h"
#include "ui/common/morafile.h"
#include "ui/common/moralist.h"
#include "ui/common/moraprog.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/listwindows/moralst.h"
#include "ui/requests/gi_rbcat.h"

struct ag_summary;

// The change-file type codes this room handles by value.
enum : unsigned short {
  GI_CFT_UNIXGEN = 0, GI_CFT_VANTIXINSTP = 1, GI_CFT_ORLANEGEN = 2, GI_CFT_ORLANECID = 3, GI_CFT_DOSGEN = 4,
  GI_CFT_WINGEN = 5, GI_CFT_NWGEN = 7, GI_CFT_DOSCID = 10, GI_CFT_GEN = 11, GI_CFT_WINCID = 12
};
// Requested and name kinds.
enum : int { GI_CF_REFRESH = 1, GI_CF_UPDATE = 2, GI_CF_FIX = 3, GI_CF_AS_IS = 4 };
// Open modes of gi_changefile.
enum : int {
  GI_CF_NEW = 1, GI_CF_PROFILE = 2, GI_CF_IMPORT = 3, GI_CF_DETAILS = 4, GI_CF_ANOTHER = 5, GI_CF_UPDATE_ENTRY = 6
};
// The dialog modes of the change-file dialogs (display is kDisplayMode, 3).
inline constexpr DialogMode GI_MODE_CREATE = 0, GI_MODE_MODIFY = 1, GI_MODE_ANOTHER = 2, GI_MODE_UPDATE = 4;

inline constexpr uint16_t GI_RC_NO_CFTYPE = 28691;  // no change-file type can be offered
inline constexpr uint16_t GI_RC_CFTYPE_CANCELLED = 28692;
inline constexpr uint16_t GI_RC_NO_CHANGE_FILE = 24867;  // the server holds no change file of the entry

// Whether `type` is one of the CID types (OrlaneCID, DOSCID, WINCID),
// whose driver part is a CID_SUMMARY (mora/uc/uc_cid.h).
bool gi_cf_is_cid(unsigned short type);
// The general driver part of a change file; null without one, and for the
// CID types, whose driver part has another layout.
ag_summary* gi_cf_general_part(const cf_summary* cf);

// A window function: runs the type's dialog over `cf`; 1 when the catalog
// list is to be shown again, else 0.
using CFWndFn = int (*)(Window* parent, char* name, int requested_kind, cf_summary* cf, int open_mode,
                        DialogMode mode, int name_kind, int keep_name);

class CFWndClass {
 public:
  CFWndClass(int type, unsigned title_id, CFWndFn fn);
  CFWndClass(const CFWndClass&) = delete;
  CFWndClass& operator=(const CFWndClass&) = delete;

  // The first registration of `type` runs with the other arguments; its
  // result, or -1 when no registration has the type.
  static int lookup(int type, Window* parent, char* name, int requested_kind, cf_summary* cf, int open_mode,
                    DialogMode mode, int name_kind, int keep_name);

  static CFWndClass* table;  // the head; null before start-up
  int type;
  unsigned title_id;  // 0: never offered for a new change file
  CFWndFn fn;
  CFWndClass* next;
};

// The supported-type list: the titled registrations, in registry order, at
// most kMaxChoices of them.
inline constexpr int GI_CFTYPE_MAX_CHOICES = 7;
extern choice_item cftype_choices[GI_CFTYPE_MAX_CHOICES];
extern uint16_t cftype_choice_count;
extern bool cftypes_loaded;

// Fills the supported-type list from the registry: 0, or GI_RC_NO_CFTYPE
// after its message when no registration has a title.
uint16_t check_user_exits(Window* parent);

// 1, 2 or 3: the kind that the change file's global name gives by its
// subtree token (no token, or one that is none of REF, UPD, FIX: 1).
int is_ref_fix_upd(const cf_summary* cf);

// Appends to `out` one dc_product per entry of the catalog's product list
// (prd_record), each holding the filesets of the catalog's fileset list
// (fst_record) with its product number, in order.
void gi_build_prodlist(DC_LIST* out, const DC_LIST* products, const DC_LIST* filesets);

// The type choice "Change File Type" (1040) over the supported-type list.
class CFGetType : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 1040;
  static constexpr unsigned kList = 4000;
  CFGetType(Window* parent, uint16_t preset);
  ~CFGetType() override;
  void _build() override;
  uint16_t chosen();

 private:
  ListBox list_;
  std::unique_ptr<ChoiceListBox> choice_;
};

// 0 with `*type` set, GI_RC_NO_CFTYPE (after its message) or
// GI_RC_CFTYPE_CANCELLED. A choice the user makes is kept by the caller.
uint16_t gi_get_cftype(ChangeFileCaller* caller, unsigned short* type);

// Readies `cf` for the window function: 0, or any other code when the
// operation ends (the user has been told, or chose to stop).
uint16_t gi_cf_common(ListWnd* wnd, unsigned short& type, char* name, int& requested_kind, cf_summary* cf,
                      int open_mode, DialogMode& mode, int& name_kind, int& keep_name);

// The catalog's change-file commands and its double-click on a change file.
// `entry` is null for the open modes 1 to 3.
void gi_changefile(ChangeFileCaller* caller, short_cat_entry* entry, int requested_kind, int open_mode);

// The progress function of the change-file library's long calls: it moves
// the indicator of the CFProgress that stands.
void gi_cf_progress_step(void*, uint32_t, uint16_t step);

// The steps that the progress function hands on.
ProgressSteps& gi_cf_steps();

// An indicator titled `title` that the library's calls move while it
// stands (one at a time).
class CFProgress : public FollowedProgress {
 public:
  template <class Owner>
  CFProgress(Owner* owner, unsigned title) : FollowedProgress(owner, gi_cf_steps(), title, kHelp) {}

 private:
  static constexpr unsigned kHelp = 2269;
};

// Captures the attributes of the change file's objects (its general part)
// under a message list that is shown when it collected anything: the
// capture's code.
uint16_t gi_cf_capture(Window* parent, cf_summary* cf);

// The window function of the generic types.
int gi_cf_unix_gen(Window* parent, char* name, int requested_kind, cf_summary* cf, int open_mode, DialogMode mode,
                   int name_kind, int keep_name);

// The refresh, update or fix dialog of `requested_kind` (1 to 3) over `cf`,
// given the import name or null: 1 when it closed with OK outside the
// details, else 0.
int gi_cf_run_dialog(Window* parent, char* name, int requested_kind, cf_summary* cf, int open_mode, DialogMode mode,
                     int name_kind);

// File checkers of the file dialogs that also find the chosen file's
// change-file type.
class TypedLocalFile : public LocalFilename {
 public:
  unsigned short cftype() const { return cftype_; }

 protected:
  unsigned short cftype_ = 0;
};

class ExistingProfile : public TypedLocalFile {
 public:
  uint32_t CheckFileName(char* name) override;
};

class ExistingChangeFile : public TypedLocalFile {
 public:
  uint32_t CheckFileName(char* name) override;
};
