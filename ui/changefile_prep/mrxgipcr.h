// The refresh, update and fix change-file dialogs: each a change-file
// profile dialog (CFCommonWnd, mrxgipcc.h) with the entry fields of its
// global name's level part, built on OK into
//
//   CFRefreshWnd  component.REF.level.version             (1001 / 1004)
//   CFUpdateWnd   component.UPD.old.new.version           (1002 / 1005)
//   CFFixWnd      component.FIX.level.problem.version     (1003 / 1006)
//
// (dialog ids in display mode / otherwise). The version may hold several
// dotted tokens; an empty part is left out of the name. The three differ
// only by their table (CFLevelSpec), which CFLevelWnd follows.
//
// Invariants:
//   1. Outside display mode Build, Catalog and Profile... are enabled in
//      Mode_Create and mode 2 exactly while the component and every
//      required name field hold text; in the other modes they keep their
//      first state.
//   2. The header's catalog fields are copied back from the built entry on
//      every OK, whether the name was accepted or not.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/changefile_prep/mrxgipcc.h"

// One name field of a variant.
struct CFNameField {
  unsigned id;
  unsigned label_text;  // 0: the version, under the base's "Version" label
  FieldType type;
  unsigned limit;
  bool required;
};

struct CFLevelSpec {
  int kind;  // GI_CF_REFRESH, GI_CF_UPDATE or GI_CF_FIX
  unsigned display_id, other_id;
  short gfn_type;
  unsigned send_label;
  uint16_t help;
  CFNameField fields[3];
  int n_fields;
  // Per kind of the existing name (refresh, update, fix) and field: the
  // token taken, counted from the subtree token (0: left empty).
  int8_t fill[3][3];
};

class CFLevelWnd : public CFCommonWnd {
 public:
  ~CFLevelWnd() override;
  uint16_t get_cf_data() override;

 protected:
  CFLevelWnd(const CFLevelSpec& spec, Window* parent, cf_summary* cf, unsigned type_caption, DialogMode mode,
             unsigned name_kind, char* import_name);
  void _build() override;
  void EditChange(ControlEvt event) override;

 private:
  bool name_complete();
  void prefill();
  void install_help();

  const CFLevelSpec& spec_;
  std::unique_ptr<FixedText> firstLabel_, secondLabel_;
  std::vector<std::unique_ptr<MoraEntryField>> fields_;
  std::vector<HELP_TABLE_ENTRY> help_;
};

class CFRefreshWnd : public CFLevelWnd {
 public:
  CFRefreshWnd(Window* parent, cf_summary* cf, unsigned type_caption, DialogMode mode, unsigned name_kind,
               char* import_name);
};

class CFUpdateWnd : public CFLevelWnd {
 public:
  CFUpdateWnd(Window* parent, cf_summary* cf, unsigned type_caption, DialogMode mode, unsigned name_kind,
              char* import_name);
};

class CFFixWnd : public CFLevelWnd {
 public:
  CFFixWnd(Window* parent, cf_summary* cf, unsigned type_caption, DialogMode mode, unsigned name_kind,
           char* import_name);
};
