// The authorize and unauthorize request dialogs (1022): the change files
// chosen in the catalog window, their targets, the schedule, a termination
// procedure and a recurrence; the action button sends one schedule-request
// block per change file (and per GI_SR_MAX_NAMES targets) with request type
// 65 (Q_AUTHORIZE_REQ) or 66 (Q_UNAUTHORIZE_REQ). Everything but the
// layout, the texts and the request type is the bases' (mrxgicsh.h): the
// dialogs add no check of their own, the server decides whether the user
// may authorize.
#pragma once
#include <memory>
#include <vector>

#include "ui/cmdialogs/mrxgicsh.h"

class CMAuthorizeWnd : public BaseCMDlg {
 public:
  explicit CMAuthorizeWnd(Window* parent);
  ~CMAuthorizeWnd() override;
  void _build() override;
  int add_sched_info(uint8_t* block, GI_CATALOG_ENTRY* file) override;

  // What makes one of the two dialogs: its texts, help and request type.
  struct Kind;

 protected:
  CMAuthorizeWnd(Window* parent, const Kind& kind);

 private:
  const Kind& kind_;
  std::vector<std::unique_ptr<FixedText>> labels_;
};

class CMUnAuthorizeWnd : public CMAuthorizeWnd {
 public:
  explicit CMUnAuthorizeWnd(Window* parent);
};

// The dialog of catalog command 6214 (authorize) or 6215 (unauthorize) over
// the catalog window's selected change files and its target filter.
void show_authorize_dialog(Window* owner, CatalogChoice* catalog, unsigned command);
