// Delete from catalog: UncatDlgWnd sends one uncatalog request ('DC') per
// file the user keeps selected, with the delete flag when "Delete file" is
// checked, under a progress indicator; the requests that fail are listed
// afterwards in UncatResults, one row per file (an entry that was no
// longer catalogued is not a failure). Every file is tried.
//
// A result row (68 bytes): the dotted global name (66 bytes, terminated),
// then the request's 16-bit return code.
#pragma once
#include <cstdint>
#include <memory>

#include "ui/common/moraprog.h"
#include "ui/common/mrxcvmcl.h"
#include "ui/cmdialogs/mrxgicsh.h"

class CatalogWnd;

struct uncat_result {
  char name[66];
  uint16_t rc;
};
static_assert(sizeof(uncat_result) == 68);

class UncatResults : public MoraDlg, public ContentsList {
 public:
  UncatResults(Window* parent, unsigned short count);
  ~UncatResults() override;
  void _build() override;
  void QueryItemText(TextOut& out, void* row, int column) override;
  // The next row, while rows are left.
  void add(const char* name, uint16_t rc);

 private:
  MultiColumnListBox list_;
  uncat_result* rows_ = nullptr;
  unsigned short capacity_;
  unsigned short rowCount_ = 0;
};

class UncatDlgWnd : public FilesDlg {
 public:
  explicit UncatDlgWnd(Window* parent);
  ~UncatDlgWnd() override;
  void _build() override;
  void start_cat() override;
  void process_cat(GI_CATALOG_ENTRY* entry) override;
  void end_cat() override;

 private:
  CheckBox deleteFile_;
  FixedText label_;
  std::unique_ptr<UncatResults> results_;
  std::unique_ptr<ProgressIndicator> progress_;
  int done_ = 0;
};

// The catalog window's Delete from catalog command: on the selected
// entries; once it ended with OK no row stays selected and the list is
// read anew.
void catalog_uncatalog(CatalogWnd& window, unsigned int id);
