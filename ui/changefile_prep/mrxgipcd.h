// The profile dialogs of the CID change-file types (OrlaneCID 3, DOSCID
// 10, WINCID 12): the refresh, update and fix dialogs of mrxgipcr.h with
// "Programs..." in place of Files..., which edits the change file's
// CID_PROFILE in CIDMicroObjectWnd (mrxgipci.h), and Options..., which
// opens the change-management options without activation
// (CIDPrepInstallWnd: a CID change file has no activation script).
// gi_cf_orlane_cid is the window function the three types register.
//
// Invariants:
// 1. The change file's driver part is a CID_SUMMARY: these dialogs never
//    read it as a general change file's.
// 2. "Ac&tivate..." of CIDPrepInstallWnd stays disabled in every mode.
// 3. Only OK of Programs... or Options... in an editable mode drops the
//    import name (the change file then differs from the imported one).
#pragma once

#include "ui/changefile_prep/mrxgipcr.h"
#include "ui/changefile_prep/mrxgipin.h"

class CIDPrepInstallWnd : public PrepInstallWnd {
 public:
  CIDPrepInstallWnd(Window* parent, cf_summary* summary, DialogMode mode);
};

// Programs... and Options... of a CID profile dialog: true when the
// dialog they open ended with OK.
bool gi_cid_programs(CFCommonWnd* dialog, cf_summary* cf, DialogMode mode);
bool gi_cid_options(CFCommonWnd* dialog, cf_summary* cf, DialogMode mode);
// Relabels Files... as "Programs...".
void gi_cid_label_programs(PushButton& files);

// One CID variant of a refresh, update or fix dialog.
template <class Base>
class CIDProfileWnd : public Base {
 public:
  CIDProfileWnd(Window* parent, cf_summary* cf, unsigned title_id, DialogMode mode, unsigned name_kind, char* name)
      : Base(parent, cf, title_id, mode, name_kind, name) {
    gi_cid_label_programs(this->files_button());
  }
  bool get_files() override { return gi_cid_programs(this, this->cf_, this->mode_); }
  bool get_options() override { return gi_cid_options(this, this->cf_, this->mode_); }
};

class CIDCFRefreshWnd : public CIDProfileWnd<CFRefreshWnd> {
 public:
  using CIDProfileWnd::CIDProfileWnd;
};
class CIDCFUpdateWnd : public CIDProfileWnd<CFUpdateWnd> {
 public:
  using CIDProfileWnd::CIDProfileWnd;
};
class CIDCFFixWnd : public CIDProfileWnd<CFFixWnd> {
 public:
  using CIDProfileWnd::CIDProfileWnd;
};

// The window function of the CID types (the arguments of CFWndFn): 1 when
// the dialog ended with OK and was not opened by a double click (origin
// 4), else 0.
int gi_cf_orlane_cid(Window* parent, char* name, int requested_kind, cf_summary* cf, int origin, DialogMode mode,
                     int name_kind, int keep_name);
