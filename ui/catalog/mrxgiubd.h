// Unbuild: UnbuildWnd fetches each selected catalogued change file from
// the server into two temporary files, reads it and has the change-file
// library extract its objects back into their source files, then removes
// the temporary files. "Force to override" skips the library's checking
// pass; "Extended File System" is offered to the user "Administrator"
// only. The first failure stops the run with its message; the dialog ends
// after the run in every case.
#pragma once

#include "ui/cmdialogs/mrxgicsh.h"

class CatalogWnd;

class UnbuildWnd : public FilesDlg {
 public:
  explicit UnbuildWnd(Window* parent);
  ~UnbuildWnd() override;
  void _build() override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  // 0, or the message id of the failure.
  unsigned unbuild(const GI_CATALOG_ENTRY& entry, uint16_t force, uint16_t fileSystem);

  FixedText label_;
  CheckBox force_;
  CheckBox extended_;
};

// The catalog window's Unbuild command, on the selected entries.
void catalog_unbuild(CatalogWnd& window, unsigned int id);
