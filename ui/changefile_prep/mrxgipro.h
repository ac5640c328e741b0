// The products a change file declares for the server's product catalog:
// the product list (ProductsListWnd, "Products List", 1341), the filesets
// of one product (FilesetListWnd, "Filesets List", 1342) and its
// description (ProductsDescrWnd, "Product description", 1343), over the
// library's own records (dc_product, dc_fileset of mora/cc/cc_prd.h).
//
// Invariants:
// 1. Each dialog works on copies: the product list on a working copy of
//    the summary's list (every product with its own description and
//    fileset list), the filesets dialog on a copy of the product's
//    filesets, the description dialog on its field. Only OK hands a copy
//    over; Cancel leaves the summary or product byte for byte.
// 2. The product list's OK looks for a product without filesets before it
//    stores anything: with one, box 7129 and the summary as it was.
// 3. The products length the dialog keeps is the library's count: per
//    product 672 + descr_len + 531 per fileset. descr_len counts bytes:
//    the text, its terminator and one zero byte per double quote, and the
//    description copy holds exactly that many bytes (the change-file
//    writer writes descr_len of them).
// 4. A product's key is tag, revision, architecture and vendor tag, a
//    fileset's tag and revision, compared byte for byte over the
//    zero-filled fields.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "mora/cc/cc_prd.h"
#include "mora/uc/uc_record.h"
#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/common/moralist.h"
#include "ui/common/mrxcvmcl.h"
#include "ui/framework/mrxcvctl.h"

// The pieces without a window.
// descr_len of a description of `bytes` bytes: the bytes, the terminator
// and one more per double quote.
uint16_t gi_descr_len(const char* text, size_t bytes);
// The bytes a product takes in the change file.
uint32_t gi_product_share(const dc_product& product);
// The summary's import flag (the first word of the caller's work area).
uint16_t gi_cf_import_flag(const cf_summary& cf);
void gi_set_cf_import_flag(cf_summary& cf, uint16_t flag);
// Empties `dest` and appends a copy of every fileset (product, with its
// own description and filesets) of `src`: false when memory ran out
// (dest then holds what was copied).
bool gi_copy_filesets(DC_LIST* dest, const DC_LIST& src);
bool gi_copy_products(DC_LIST* dest, const DC_LIST& src);
// Frees a product's description and filesets (the record stays).
void gi_free_product_parts(dc_product& product);
// A field's text, at most `chars` characters of any width; and a
// zero-filled record field of `size` bytes from a text, cut between two
// characters so that its terminator fits.
std::string gi_field_text(MoraEntryField& field, size_t chars);
void gi_put_text(char* field, size_t size, const std::string& text);

class ProductsListWnd;
class FilesetListWnd;

class ProductsEntries : public TitledContentsList {
 public:
  explicit ProductsEntries(ProductsListWnd* owner);
  void QueryItemText(TextOut& out, void* item, int column) override;
  void ColListBoxSel(void* item, int select) override;

 private:
  ProductsListWnd* owner_;
};

class FilesetEntries : public TitledContentsList {
 public:
  explicit FilesetEntries(FilesetListWnd* owner);
  void QueryItemText(TextOut& out, void* item, int column) override;
  void ColListBoxSel(void* item, int select) override;

 private:
  FilesetListWnd* owner_;
};

class ProductsListWnd : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 1341;
  ProductsListWnd(Window* parent, cf_summary* cf, DialogMode mode);
  ~ProductsListWnd() override;
  void _build() override;
  // The selection changed: the buttons and fields follow it.
  void EnDisRemUpd(int selected);

 protected:
  void ButtonClick(ControlEvt event) override;
  void EditChange(ControlEvt event) override;

 private:
  void BuildList();
  void update_entry_fields(const dc_product* product);
  void empty_fields();
  void read_key(dc_product& key);
  void add();
  void remove();
  void update();
  void description();
  void filesets();
  bool ok();
  dc_product* selected_one();
  void error(unsigned title, unsigned text);

  cf_summary* cf_;
  DialogMode mode_;
  DC_LIST work_{};
  dc_product compose_{};   // the product Add will make
  DC_LIST savedSets_{};    // its filesets, kept between Filesets... and Add
  uint16_t savedCount_ = 0;
  char* tempDescr_ = nullptr;  // its description, tempLen_ bytes
  uint16_t tempLen_ = 0;
  uint32_t counter_ = 0;
  FixedText titles_, tagLabel_, revisionLabel_, vendorLabel_, archLabel_, titleLabel_, costLabel_;
  MultiColumnListBox list_;
  ProductsEntries entries_;
  MoraEntryField tag_, revision_, vendor_, arch_, title_, cost_;
  PushButton add_, remove_, update_, filesets_, descr_;
  CheckBox import_;
};

class FilesetListWnd : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 1342;
  FilesetListWnd(Window* parent, unsigned title_id, dc_product* product, DialogMode mode);
  ~FilesetListWnd() override;
  void _build() override;
  void EnDisRemUpd(int selected);

 protected:
  void ButtonClick(ControlEvt event) override;
  void EditChange(ControlEvt event) override;

 private:
  void BuildList();
  void update_entry_fields(const dc_fileset* fileset);
  void empty_fields();
  void read_key(dc_fileset& key);
  void add();
  void remove();
  void update();

  dc_product* product_;
  DialogMode mode_;
  DC_LIST work_{};
  uint16_t count_ = 0;
  FixedText titles_, tagLabel_, revisionLabel_, titleLabel_;
  MultiColumnListBox list_;
  FilesetEntries entries_;
  MoraEntryField tag_, revision_, title_;
  PushButton add_, remove_, update_;
};

class ProductsDescrWnd : public MoraDlg {
 public:
  static constexpr unsigned short kDialogId = 1343;
  ProductsDescrWnd(Window* parent, dc_product* product, DialogMode mode);
  ~ProductsDescrWnd() override;
  void _build() override;

 protected:
  void ButtonClick(ControlEvt event) override;

 private:
  void find();
  // The file's first 8192 bytes into the description; false (nothing
  // read) when it cannot be opened, with box 7611 when it does not exist.
  bool load(const std::string& name);
  bool ok();

  dc_product* product_;
  DialogMode mode_;
  FixedText fileLabel_, textLabel_;
  MoraEntryField file_;
  PushButton find_;
  MultiLineEdit text_;
};
