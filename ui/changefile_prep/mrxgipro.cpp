// The product list, filesets and product description of a change file
// (see the header).
#include "ui/changefile_prep/mrxgipro.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/file.h"
#include "mora/co/mbs.h"
#include "mora/co/memory.h"
#include "mora/uc/uc_pending.h"
#include "mora/uc/uc_products.h"
#include "ui/changefile_prep/mrxgipat.h"
#include "ui/common/morabox.h"
#include "ui/common/morafdlg.h"
#include "ui/common/moraedls.h"
#include "ui/common/morafile.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"

namespace {

constexpr unsigned kProOk = 4001, kProEnter = 4437, kProAdd = kRecordAdd, kProRemove = kRecordRemove,
                   kProUpdate = kRecordUpdate,
                   kProFilesets = 5481, kProDescr = 5479, kProImport = 5482, kProTitles = 4430, kProList = 5465,
                   kSetList = 5489, kDescrFile = 5486, kDescrFind = 4223, kDescrText = 5464;
constexpr unsigned kProCatalog = 3115, kProTitle = 7138, kProViewTitle = 7637, kSetTitle = 7122,
                   kSetViewTitle = 7638, kDescrTitle = 7128, kDescrViewTitle = 7639, kIdsAddFailed = 7114,
                   kIdsProductExists = 7115, kIdsKeyFixed = 7121, kIdsNoFilesets = 7129, kIdsProductMissing = 7139,
                   kIdsSetExists = 7126, kIdsSetKeyFixed = 7127, kIdsSetMissing = 7137, kIdsUnreadable = 7611,
                   kIdsFindTitle = 3053, kIdsNoMemory = 3168;
constexpr uint16_t kProNoFile = 0x2101;
constexpr FieldType kFieldAny = kFieldAnyText;
constexpr size_t kTagChars = 144, kKeyChars = 64, kTitleChars = 256, kTitleKept = 70, kCostDigits = 9,
                 kFileChars = 255;
constexpr int kProMaxRows = 200;
constexpr const char* kDescrLabel = "UC_DESCR";
// The key of a product (tag, revision, architecture, vendor tag) and of a
// fileset (tag, revision): the leading bytes of their records.
constexpr int16_t kProductKey = offsetof(dc_product, title);
constexpr int16_t kFilesetKey = offsetof(dc_fileset, title);

HELP_TABLE_ENTRY g_pro_help[] = {{5467, 5202}, {5469, 5203}, {5471, 5204}, {5473, 5205}, {5475, 5206},
                                 {5477, 5207}, {5465, 5208}, {4104, 5211}, {4055, 5212}, {5480, 5213},
                                 {5481, 5242}, {5479, 5214}, {4001, 75},   {2, 76},     {4008, 7138}};
HELP_TABLE_ENTRY g_pro_view_help[] = {{5467, 5202}, {5469, 5203}, {5471, 5204}, {5473, 5205},
                                      {5475, 5206}, {5477, 5207}, {5465, 5208}, {5481, 5242},
                                      {5479, 5214}, {4001, 75},   {2, 76},      {4008, 7637}};
HELP_TABLE_ENTRY g_set_help[] = {{5483, 5215}, {5484, 5216}, {5485, 5217}, {5489, 5218},
                                 {4104, 5237}, {4055, 5238}, {5480, 5239}, {4075, 5219},
                                 {4001, 75},   {2, 76},      {4008, 7122}};
HELP_TABLE_ENTRY g_set_view_help[] = {{5483, 5215}, {5484, 5216}, {5485, 5217}, {5489, 5218},
                                      {4075, 5219}, {4001, 75},   {2, 76},      {4008, 7638}};
HELP_TABLE_ENTRY g_descr_help[] = {{5486, 5240}, {5464, 5241}, {4223, 134}, {4001, 75}, {2, 76}, {4008, 7128}};
HELP_TABLE_ENTRY g_descr_view_help[] = {{5486, 5240}, {5464, 5241}, {4223, 134}, {4001, 75}, {2, 76}, {4008, 7639}};

std::string first_title(const std::string& text) {
  return std::string(utf8_head(co_first_chars(tws, text, kTitleKept), sizeof(dc_product::title) - 1));
}

uint32_t cost_of(const std::string& digits) {
  return static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 10));
}

// The rows of a list from the elements of `list`, the first 200 shown.
void fill_rows(TitledContentsList& rows, const DC_LIST& list) {
  std::vector<void*> items;
  for (const DC_LIST_ELEMENT* e = list.first; e != nullptr && items.size() < size_t{kProMaxRows}; e = e->next)
    items.push_back(e->data);
  refill_rows(rows, items);
}

DC_LIST_ELEMENT* find_key(DC_LIST& list, const void* record, int16_t key_len) {
  DC_LIST_ELEMENT* found = nullptr;
  if (list.first == nullptr) return nullptr;
  if (co_seek_list(tws, list.first, list.last, 0, key_len, record, &found) != 0) return nullptr;
  return found;
}

bool has_key(DC_LIST& list, const void* record, int16_t key_len) {
  return list.first != nullptr && co_chkone_list(tws, list.first, list.last, 0, key_len, record) != 0;
}

}  // namespace

// ---- pieces without a window ----

std::string gi_field_text(MoraEntryField& field, size_t chars) {
  // UTF-8: at most four bytes a character.
  return gi_text_of(field.GetControl(), 4 * chars);
}

void gi_put_text(char* field, size_t size, const std::string& text) {
  co::bytes::field_put(field, size, utf8_head(text, size - 1));
}

uint16_t gi_descr_len(const char* text, size_t bytes) {
  const auto quotes = static_cast<size_t>(std::count(text, text + bytes, '"'));
  return static_cast<uint16_t>(bytes + 1 + quotes);
}

uint32_t gi_product_share(const dc_product& p) {
  return DC_PRODUCT_IMAGE_LEN + p.descr_len + DC_FILESET_LEN * uint32_t{p.fileset_count};
}

uint16_t gi_cf_import_flag(const cf_summary& cf) {
  uint16_t flag = 0;
  std::memcpy(&flag, cf.work_area, sizeof flag);
  return flag;
}

void gi_set_cf_import_flag(cf_summary& cf, uint16_t flag) { std::memcpy(cf.work_area, &flag, sizeof flag); }

bool gi_copy_filesets(DC_LIST* dest, const DC_LIST& src) {
  co_free_list(tws, dest);
  for (const DC_LIST_ELEMENT* e = src.first; e != nullptr; e = e->next)
    if (co_add_element(tws, dest, dest->last, e->data, sizeof(dc_fileset), CO_LIST_AFTER) != 0) return false;
  return true;
}

void gi_free_product_parts(dc_product& p) {
  if (p.descr != nullptr) co_free_int(tws, p.descr, kDescrLabel);
  p.descr = nullptr;
  co_free_list(tws, &p.filesets);
}

bool gi_copy_products(DC_LIST* dest, const DC_LIST& src) {
  uc_products_free(tws, dest);
  for (const DC_LIST_ELEMENT* e = src.first; e != nullptr; e = e->next) {
    dc_product copy = *static_cast<const dc_product*>(e->data);
    copy.descr = nullptr;
    copy.filesets = DC_LIST{};
    const auto& from = *static_cast<const dc_product*>(e->data);
    bool whole = gi_copy_filesets(&copy.filesets, from.filesets);
    if (whole && from.descr != nullptr && from.descr_len != 0) {
      copy.descr = static_cast<char*>(co_malloc(tws, from.descr_len, CO_TSKMEM, kDescrLabel));
      if (copy.descr != nullptr) std::memcpy(copy.descr, from.descr, from.descr_len);
      whole = copy.descr != nullptr;
    }
    if (!whole || co_add_element(tws, dest, dest->last, &copy, sizeof copy, CO_LIST_AFTER) != 0) {
      gi_free_product_parts(copy);
      return false;
    }
  }
  return true;
}

// ---- ProductsEntries, FilesetEntries ----

ProductsEntries::ProductsEntries(ProductsListWnd* owner)
    : TitledContentsList(kProMaxRows, 0, 4, 0, 146, 13, 13, 20), owner_(owner) {}

void ProductsEntries::QueryItemText(TextOut& out, void* item, int column) {
  const auto* p = static_cast<const dc_product*>(item);
  std::string cell = column == 0 ? p->tag : column == 1 ? p->revision : column == 2 ? p->vendor_tag
                                          : column == 3 ? p->architecture : "????";
  if (column >= 1 && column <= 3) co_trunc_disp_width(tws, cell.data(), 12);
  out.put(cell);
}

void ProductsEntries::ColListBoxSel(void*, int) { owner_->EnDisRemUpd(GetNoSelected()); }

FilesetEntries::FilesetEntries(FilesetListWnd* owner)
    : TitledContentsList(kProMaxRows, 0, 2, 0, 146, 66), owner_(owner) {}

void FilesetEntries::QueryItemText(TextOut& out, void* item, int column) {
  const auto* f = static_cast<const dc_fileset*>(item);
  out.put(column == 0 ? f->tag : column == 1 ? f->revision : "????");
}

void FilesetEntries::ColListBoxSel(void*, int) { owner_->EnDisRemUpd(GetNoSelected()); }

// ---- ProductsListWnd ----

ProductsListWnd::ProductsListWnd(Window* parent, cf_summary* cf, DialogMode mode)
    : MoraDlg(parent, kDialogId, mode == kDisplayMode ? kProViewTitle : kProTitle, 0,
              gi_mode_dialog(mode, g_pro_help, g_pro_view_help).help_entries,
              gi_mode_dialog(mode, g_pro_help, g_pro_view_help).help_table,
              gi_mode_dialog(mode, g_pro_help, g_pro_view_help).buttons, 0),
      cf_(cf),
      mode_(mode),
      titles_(this, ResID(kProTitles)),
      tagLabel_(this, ResID(4022)),
      revisionLabel_(this, ResID(4023)),
      vendorLabel_(this, ResID(4024)),
      archLabel_(this, ResID(4025)),
      titleLabel_(this, ResID(4026)),
      costLabel_(this, ResID(4027)),
      list_(this, ResID(kProList)),
      entries_(this),
      tag_(this, ResID(5467), kFieldAny, nullptr, 1),
      revision_(this, ResID(5469), kFieldAny, nullptr, 1),
      vendor_(this, ResID(5471), kFieldAny, nullptr, 1),
      arch_(this, ResID(5473), kFieldAny, nullptr, 1),
      title_(this, ResID(5475), kFieldAny, nullptr, 1),
      cost_(this, ResID(5477), kFieldDigits, nullptr, 1),
      add_(this, ResID(kProAdd)),
      remove_(this, ResID(kProRemove)),
      update_(this, ResID(kProUpdate)),
      filesets_(this, ResID(kProFilesets)),
      descr_(this, ResID(kProDescr)),
      import_(this, ResID(kProImport)) {
  UI_TRACE("ProductsListWnd constructor");
  _setHelpId(mode == kDisplayMode ? kProViewTitle : kProTitle);
  add_enter_button({tag_.GetControl(), revision_.GetControl(), vendor_.GetControl(), arch_.GetControl(),
                    title_.GetControl(), cost_.GetControl()});
  _build();
  const std::pair<MoraEntryField*, size_t> limits[] = {{&tag_, kTagChars},     {&revision_, kKeyChars},
                                                       {&vendor_, kKeyChars},  {&arch_, kKeyChars},
                                                       {&title_, kTitleChars}, {&cost_, kCostDigits}};
  for (const auto& [f, chars] : limits) f->edit()->SetTextLimit(static_cast<unsigned>(chars));
  for (PushButton* b : {&remove_, &add_, &update_}) b->Disable();
  if (cf_->envelope.cftype == 1) {
    import_.SetChecked(gi_cf_import_flag(*cf_) != 0 ? 1 : 0);
  } else {
    import_.SetChecked(0);
    import_.Hide();
  }
  uc_new_product(tws, &compose_);
  counter_ = cf_->envelope.productslen;
  if (!gi_copy_products(&work_, cf_->products)) {
    ErrConstruction(0x7001, kProCatalog, kIdsNoMemory);
    return;
  }
  list_.SetContents(&entries_);
  BuildList();
  entries_.SetTitleBar(this, &titles_);
  const unsigned columnTitles[] = {7117, 7118, 7119, 7120};
  for (int c = 0; c < 4; ++c) entries_.SetColumnTitle(c, columnTitles[c]);
  list_.Show(0);
  if (mode_ == kDisplayMode) {
    for (MoraEntryField* f : {&tag_, &revision_, &vendor_, &arch_, &title_, &cost_}) f->Disable();
    _setFocusControl(_okButton());
  } else {
    _setFocusControl(tag_.GetControl());
  }
}

ProductsListWnd::~ProductsListWnd() {
  UI_TRACE("ProductsListWnd destructor");
  list_.SetContents(nullptr);
  entries_.Clear();
  uc_products_free(tws, &work_);
  co_free_list(tws, &savedSets_);
  if (tempDescr_ != nullptr) co_free_int(tws, tempDescr_, kDescrLabel);
}

void ProductsListWnd::_build() {
  UI_TRACE("ProductsListWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  titles_._setPositionAndStyle(g, 2, 2, 4, 1, ResID(0), none);
  list_._setPositionAndStyle(g, 2, 3, 4, 17, ResID(kProList), none);
  const LabeledField rows[] = {{&tagLabel_, 6311, &tag_},   {&revisionLabel_, 6312, &revision_},
                               {&vendorLabel_, 6313, &vendor_}, {&archLabel_, 6314, &arch_},
                               {&titleLabel_, 6378, &title_},   {&costLabel_, 6377, &cost_}};
  place_labeled_fields(g, rows, 7, 3, 3);
  int column = 7;
  for (PushButton* b : {&add_, &remove_, &update_})
    b->_setPositionAndStyle(g, column++, 21, 1, 1, ResID(b->GetID()), none);
  filesets_._setPositionAndStyle(g, 2, 21, 1, 1, ResID(kProFilesets), none);
  descr_._setPositionAndStyle(g, 3, 21, 1, 1, ResID(kProDescr), none);
  import_._setPositionAndStyle(g, 5, 21, 1, 1, ResID(kProImport), none);
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(10, cell.width).setRowHeight(22, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  titles_._migrate(canvas, at);
  list_._migrate(canvas, at);
  migrate_labeled_fields(canvas, at, rows);
  for (PushButton* b : {&add_, &remove_, &update_, &filesets_, &descr_}) b->_migrate(canvas, at, 1);
  import_._migrate(canvas, at, 1);
  _tidyUp();
  hide_enter_button();
  if (mode_ == kDisplayMode)
    for (PushButton* b : {&add_, &remove_, &update_}) b->Hide();
}

void ProductsListWnd::BuildList() { fill_rows(entries_, work_); }

void ProductsListWnd::error(unsigned title, unsigned text) { mrxcv::MoraErrorBox box(this, title, text); }

void ProductsListWnd::update_entry_fields(const dc_product* p) {
  char cost[16] = "";
  if (p != nullptr) std::snprintf(cost, sizeof cost, "%lu", static_cast<unsigned long>(p->cost));
  const std::pair<MoraEntryField*, const char*> texts[] = {
      {&tag_, p ? p->tag : ""},          {&revision_, p ? p->revision : ""}, {&vendor_, p ? p->vendor_tag : ""},
      {&arch_, p ? p->architecture : ""}, {&title_, p ? p->title : ""},      {&cost_, cost}};
  for (const auto& [f, text] : texts) f->edit()->SetText(text);
}

void ProductsListWnd::empty_fields() { update_entry_fields(nullptr); }

dc_product* ProductsListWnd::selected_one() {
  if (entries_.GetNoSelected() != 1) return nullptr;
  return static_cast<dc_product*>(entries_.GetFirstSelected());
}

void ProductsListWnd::EnDisRemUpd(int selected) {
  if (mode_ != kDisplayMode) {
    gi_enable(remove_, selected >= 1);
    gi_enable(update_, selected == 1);
  }
  update_entry_fields(selected == 1 ? selected_one() : nullptr);
  gi_enable(filesets_, selected == 1);
}

void ProductsListWnd::EditChange(ControlEvt event) {
  // A product being composed may take filesets and a description once it
  // has a tag, a selected one always.
  const bool tagged = !gi_field_text(tag_, kTagChars).empty();
  if (mode_ != kDisplayMode) gi_enable(add_, tagged);
  gi_enable(descr_, tagged || entries_.GetNoSelected() == 1);
  gi_enable(filesets_, tagged || entries_.GetNoSelected() == 1);
  MoraDlg::EditChange(event);
}

void ProductsListWnd::read_key(dc_product& key) {
  gi_put_text(key.tag, sizeof key.tag, gi_field_text(tag_, kTagChars));
  gi_put_text(key.revision, sizeof key.revision, gi_field_text(revision_, kKeyChars));
  gi_put_text(key.vendor_tag, sizeof key.vendor_tag, gi_field_text(vendor_, kKeyChars));
  gi_put_text(key.architecture, sizeof key.architecture, gi_field_text(arch_, kKeyChars));
}

void ProductsListWnd::add() {
  UI_TRACE("ProductsListWnd::add");
  read_key(compose_);
  if (has_key(work_, &compose_, kProductKey)) return error(kProCatalog, kIdsProductExists);
  gi_put_text(compose_.title, sizeof compose_.title, first_title(gi_field_text(title_, kTitleChars)));
  compose_.cost = cost_of(gi_field_text(cost_, kCostDigits));
  compose_.filesets = savedSets_;
  compose_.fileset_count = savedCount_;
  compose_.descr = tempDescr_;
  compose_.descr_len = tempLen_;
  if (co_add_element(tws, &work_, work_.last, &compose_, sizeof compose_, CO_LIST_AFTER) != 0) {
    // The composed product keeps its filesets and description for another try.
    compose_.filesets = DC_LIST{};
    compose_.descr = nullptr;
    return error(kProCatalog, kIdsAddFailed);
  }
  counter_ += gi_product_share(compose_);
  // The list's copy owns them now.
  savedSets_ = DC_LIST{};
  savedCount_ = 0;
  tempDescr_ = nullptr;
  tempLen_ = 0;
  uc_new_product(tws, &compose_);
  BuildList();
  empty_fields();
  tag_.SetFocus();
}

void ProductsListWnd::remove() {
  UI_TRACE("ProductsListWnd::remove");
  for (const dc_product& key : selected_records<dc_product>(entries_)) {
    DC_LIST_ELEMENT* e = find_key(work_, &key, kProductKey);
    if (e == nullptr) {
      error(kProCatalog, kIdsProductMissing);
      continue;
    }
    auto* p = static_cast<dc_product*>(e->data);
    counter_ -= gi_product_share(*p);
    gi_free_product_parts(*p);
    co_delete_elem(tws, &work_, e);
  }
  BuildList();
  EnDisRemUpd(entries_.GetNoSelected());
  empty_fields();
  tag_.SetFocus();
}

void ProductsListWnd::update() {
  UI_TRACE("ProductsListWnd::update");
  const dc_product* chosen = selected_one();
  if (chosen == nullptr) return;
  DC_LIST_ELEMENT* e = find_key(work_, chosen, kProductKey);
  if (e == nullptr) return error(kProCatalog, kIdsProductMissing);
  auto* p = static_cast<dc_product*>(e->data);
  dc_product key{};
  read_key(key);
  if (std::memcmp(&key, p, kProductKey) != 0) return error(kProTitle, kIdsKeyFixed);
  gi_put_text(p->title, sizeof p->title, first_title(gi_field_text(title_, kTitleChars)));
  p->cost = cost_of(gi_field_text(cost_, kCostDigits));
  BuildList();
  EnDisRemUpd(entries_.GetNoSelected());
  empty_fields();
  tag_.SetFocus();
}

void ProductsListWnd::description() {
  if (dc_product* p = selected_one(); p != nullptr) {
    const uint16_t before = p->descr_len;
    ProductsDescrWnd dialog(this, p, mode_);
    dialog.Show(0);
    counter_ = counter_ - before + p->descr_len;
    return;
  }
  compose_.descr = tempDescr_;
  compose_.descr_len = tempLen_;
  {
    ProductsDescrWnd dialog(this, &compose_, mode_);
    dialog.Show(0);
  }
  tempDescr_ = compose_.descr;
  tempLen_ = compose_.descr_len;
  compose_.descr = nullptr;
  compose_.descr_len = 0;
}

void ProductsListWnd::filesets() {
  if (dc_product* p = selected_one(); p != nullptr) {
    const uint16_t before = p->fileset_count;
    FilesetListWnd dialog(this, mode_ == kDisplayMode ? kSetViewTitle : kSetTitle, p, mode_);
    dialog.Show(0);
    counter_ = counter_ - DC_FILESET_LEN * uint32_t{before} + DC_FILESET_LEN * uint32_t{p->fileset_count};
    return;
  }
  compose_.filesets = savedSets_;
  compose_.fileset_count = savedCount_;
  {
    FilesetListWnd dialog(this, kSetTitle, &compose_, mode_);
    dialog.Show(0);
  }
  savedSets_ = compose_.filesets;
  savedCount_ = compose_.fileset_count;
  compose_.filesets = DC_LIST{};
  compose_.fileset_count = 0;
}

// Every product must have a fileset before the list is stored: a refused
// OK leaves the summary as it was.
bool ProductsListWnd::ok() {
  if (mode_ == kDisplayMode) return true;
  for (const DC_LIST_ELEMENT* e = work_.first; e != nullptr; e = e->next)
    if (static_cast<const dc_product*>(e->data)->fileset_count == 0) {
      error(kProCatalog, kIdsNoFilesets);
      return false;
    }
  list_.SetContents(nullptr);
  entries_.Clear();
  uc_products_free(tws, &cf_->products);
  cf_->products = work_;
  work_ = DC_LIST{};
  cf_->envelope.productslen = counter_;
  if (counter_ == 0) {
    if (tempDescr_ != nullptr) co_free_int(tws, tempDescr_, kDescrLabel);
    tempDescr_ = nullptr;
    tempLen_ = 0;
    gi_set_cf_import_flag(*cf_, import_.isChecked() != 0 ? 1 : 0);
  }
  return true;
}

void ProductsListWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("ProductsListWnd::ButtonClick");
  const auto id = static_cast<unsigned>(event.GetControlID());
  const bool editing = mode_ != kDisplayMode;
  if (record_edit_click(id, editing, [this] { add(); }, [this] { remove(); }, [this] { update(); })) return;
  switch (id) {
    case kProEnter:
      if (editing && !gi_field_text(tag_, kTagChars).empty()) return add();
      if (!ok()) return;
      return EndDlg(static_cast<int>(kProOk));
    case kProFilesets: return filesets();
    case kProDescr: return description();
    case kProOk:
      if (!ok()) return;
      break;
    default: break;
  }
  MoraDlg::ButtonClick(event);
}

// ---- FilesetListWnd ----

FilesetListWnd::FilesetListWnd(Window* parent, unsigned title_id, dc_product* product, DialogMode mode)
    : MoraDlg(parent, kDialogId, static_cast<unsigned short>(title_id), 0,
              gi_mode_dialog(mode, g_set_help, g_set_view_help).help_entries,
              gi_mode_dialog(mode, g_set_help, g_set_view_help).help_table,
              gi_mode_dialog(mode, g_set_help, g_set_view_help).buttons, 0),
      product_(product),
      mode_(mode),
      titles_(this, ResID(kProTitles)),
      tagLabel_(this, ResID(5468)),
      revisionLabel_(this, ResID(5470)),
      titleLabel_(this, ResID(5476)),
      list_(this, ResID(kSetList)),
      entries_(this),
      tag_(this, ResID(5483), kFieldAny, nullptr, 1),
      revision_(this, ResID(5484), kFieldAny, nullptr, 1),
      title_(this, ResID(5485), kFieldAny, nullptr, 1),
      add_(this, ResID(kProAdd)),
      remove_(this, ResID(kProRemove)),
      update_(this, ResID(kProUpdate)) {
  UI_TRACE("FilesetListWnd constructor");
  _setHelpId(title_id);
  add_enter_button({tag_.GetControl(), revision_.GetControl(), title_.GetControl()});
  _build();
  tag_.edit()->SetTextLimit(kTagChars);
  revision_.edit()->SetTextLimit(kKeyChars);
  title_.edit()->SetTextLimit(kTitleChars);
  for (PushButton* b : {&remove_, &add_, &update_}) b->Disable();
  if (!gi_copy_filesets(&work_, product_->filesets)) {
    ErrConstruction(0x7001, kProCatalog, kIdsNoMemory);
    return;
  }
  count_ = product_->fileset_count;
  list_.SetContents(&entries_);
  BuildList();
  entries_.SetTitleBar(this, &titles_);
  entries_.SetColumnTitle(0, 7123);
  entries_.SetColumnTitle(1, 7124);
  list_.Show(0);
  if (mode_ == kDisplayMode) {
    for (MoraEntryField* f : {&tag_, &revision_, &title_}) f->Disable();
    _setFocusControl(_okButton());
  } else {
    _setFocusControl(tag_.GetControl());
  }
}

FilesetListWnd::~FilesetListWnd() {
  UI_TRACE("FilesetListWnd destructor");
  list_.SetContents(nullptr);
  entries_.Clear();
  co_free_list(tws, &work_);
}

void FilesetListWnd::_build() {
  UI_TRACE("FilesetListWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  titles_._setPositionAndStyle(g, 2, 2, 1, 1, ResID(0), none);
  list_._setPositionAndStyle(g, 2, 3, 1, 10, ResID(kSetList), none);
  const LabeledField rows[] = {{&tagLabel_, 5468, &tag_}, {&revisionLabel_, 5470, &revision_}, {&titleLabel_, 5476, &title_}};
  place_labeled_fields(g, rows, 4, 3, 3);
  int column = 4;
  for (PushButton* b : {&add_, &remove_, &update_})
    b->_setPositionAndStyle(g, column++, 12, 1, 1, ResID(b->GetID()), none);
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(2, 20 * cell.width).setColumnWidth(7, cell.width).setRowHeight(13, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  titles_._migrate(canvas, at);
  list_._migrate(canvas, at);
  migrate_labeled_fields(canvas, at, rows);
  for (PushButton* b : {&add_, &remove_, &update_}) b->_migrate(canvas, at, 1);
  _tidyUp();
  hide_enter_button();
  if (mode_ == kDisplayMode)
    for (PushButton* b : {&add_, &remove_, &update_}) b->Hide();
}

void FilesetListWnd::BuildList() { fill_rows(entries_, work_); }

void FilesetListWnd::update_entry_fields(const dc_fileset* f) {
  tag_.edit()->SetText(f != nullptr ? f->tag : "");
  revision_.edit()->SetText(f != nullptr ? f->revision : "");
  title_.edit()->SetText(f != nullptr ? f->title : "");
}

void FilesetListWnd::empty_fields() { update_entry_fields(nullptr); }

void FilesetListWnd::EnDisRemUpd(int selected) {
  if (mode_ != kDisplayMode) {
    gi_enable(remove_, selected >= 1);
    gi_enable(update_, selected == 1);
  }
  update_entry_fields(selected == 1 ? static_cast<const dc_fileset*>(entries_.GetFirstSelected()) : nullptr);
}

void FilesetListWnd::EditChange(ControlEvt event) {
  if (mode_ != kDisplayMode) gi_enable(add_, !gi_field_text(tag_, kTagChars).empty());
  MoraDlg::EditChange(event);
}

void FilesetListWnd::read_key(dc_fileset& key) {
  gi_put_text(key.tag, sizeof key.tag, gi_field_text(tag_, kTagChars));
  gi_put_text(key.revision, sizeof key.revision, gi_field_text(revision_, kKeyChars));
}

void FilesetListWnd::add() {
  UI_TRACE("FilesetListWnd::add");
  dc_fileset fresh{};
  uc_new_fileset(tws, &fresh);
  read_key(fresh);
  if (has_key(work_, &fresh, kFilesetKey)) return mrxcv::MoraErrorBox(this, kProCatalog, kIdsSetExists), void();
  gi_put_text(fresh.title, sizeof fresh.title, first_title(gi_field_text(title_, kTitleChars)));
  if (co_add_element(tws, &work_, work_.last, &fresh, sizeof fresh, CO_LIST_AFTER) != 0)
    return mrxcv::MoraErrorBox(this, kProCatalog, kIdsAddFailed), void();
  ++count_;
  BuildList();
  empty_fields();
  tag_.SetFocus();
}

void FilesetListWnd::remove() {
  UI_TRACE("FilesetListWnd::remove");
  for (const dc_fileset& key : selected_records<dc_fileset>(entries_)) {
    DC_LIST_ELEMENT* e = find_key(work_, &key, kFilesetKey);
    if (e == nullptr) {
      mrxcv::MoraErrorBox box(this, kProCatalog, kIdsSetMissing);
      continue;
    }
    co_delete_elem(tws, &work_, e);
    --count_;
  }
  empty_fields();
  BuildList();
  EnDisRemUpd(entries_.GetNoSelected());
  tag_.SetFocus();
}

void FilesetListWnd::update() {
  UI_TRACE("FilesetListWnd::update");
  if (entries_.GetNoSelected() != 1) return;
  DC_LIST_ELEMENT* e = find_key(work_, entries_.GetFirstSelected(), kFilesetKey);
  if (e == nullptr) return mrxcv::MoraErrorBox(this, kProCatalog, kIdsSetMissing), void();
  auto* f = static_cast<dc_fileset*>(e->data);
  dc_fileset key{};
  read_key(key);
  if (std::memcmp(&key, f, kFilesetKey) != 0) return mrxcv::MoraErrorBox(this, kSetTitle, kIdsSetKeyFixed), void();
  gi_put_text(f->title, sizeof f->title, first_title(gi_field_text(title_, kTitleChars)));
  empty_fields();
  BuildList();
  EnDisRemUpd(entries_.GetNoSelected());
  tag_.SetFocus();
}

void FilesetListWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("FilesetListWnd::ButtonClick");
  const auto id = static_cast<unsigned>(event.GetControlID());
  const bool editing = mode_ != kDisplayMode;
  if (record_edit_click(id, editing, [this] { add(); }, [this] { remove(); }, [this] { update(); })) return;
  switch (id) {
    case kProEnter:
      if (editing && !gi_field_text(tag_, kTagChars).empty()) return add();
      break;
    default: break;
  }
  if (id == kProOk || id == kProEnter) {
    list_.SetContents(nullptr);
    entries_.Clear();
    co_free_list(tws, &product_->filesets);
    product_->filesets = work_;
    product_->fileset_count = count_;
    work_ = DC_LIST{};
    return EndDlg(static_cast<int>(kProOk));
  }
  MoraDlg::ButtonClick(event);
}

// ---- ProductsDescrWnd ----

ProductsDescrWnd::ProductsDescrWnd(Window* parent, dc_product* product, DialogMode mode)
    : MoraDlg(parent, kDialogId, mode == kDisplayMode ? kDescrViewTitle : kDescrTitle, 0,
              gi_mode_dialog(mode, g_descr_help, g_descr_view_help).help_entries,
              gi_mode_dialog(mode, g_descr_help, g_descr_view_help).help_table,
              gi_mode_dialog(mode, g_descr_help, g_descr_view_help).buttons, 0),
      product_(product),
      mode_(mode),
      fileLabel_(this, ResID(4026)),
      textLabel_(this, ResID(4027)),
      file_(this, ResID(kDescrFile), kFieldAny, nullptr, 1),
      find_(this, ResID(kDescrFind)),
      text_(this, ResID(kDescrText)) {
  UI_TRACE("ProductsDescrWnd constructor");
  _setHelpId(mode == kDisplayMode ? kDescrViewTitle : kDescrTitle);
  add_enter_button({file_.GetControl()});
  _build();
  file_.edit()->SetTextLimit(kFileChars);
  text_.SetTextLimit(UC_DESCR_MAX);
  if (product_->descr != nullptr && product_->descr_len != 0)
    text_.SetText(std::string(product_->descr, strnlen(product_->descr, product_->descr_len)).c_str());
  if (mode_ == kDisplayMode) {
    file_.Disable();
    text_.Disable();
    _setFocusControl(_okButton());
  } else {
    _setFocusControl(file_.GetControl());
  }
}

ProductsDescrWnd::~ProductsDescrWnd() { UI_TRACE("ProductsDescrWnd destructor"); }

void ProductsDescrWnd::_build() {
  UI_TRACE("ProductsDescrWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  fileLabel_._setPositionAndStyle(g, 2, 2, 1, 1, ResID(6162), none);
  file_._setPositionAndStyle(g, 3, 2, 1, 1, ResID(0), none);
  find_._setPositionAndStyle(g, 4, 2, 1, 1, ResID(kDescrFind), none);
  textLabel_._setPositionAndStyle(g, 2, 4, 1, 1, ResID(6161), none);
  text_._setPositionAndStyle(g, 3, 4, 2, 2, ResID(0), none);
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(3, 30 * cell.width, true).setColumnWidth(5, cell.width);
  g->setRowHeight(5, 12 * cell.height, true).setRowHeight(6, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (FixedText* t : {&fileLabel_, &textLabel_}) t->_migrate(canvas, at);
  file_._migrate(canvas, at);
  find_._migrate(canvas, at, 1);
  text_._migrate(canvas, at);
  _tidyUp();
  hide_enter_button();
  if (mode_ == kDisplayMode) find_.Hide();
}

bool ProductsDescrWnd::load(const std::string& name) {
  co::FileHandle in(tws);
  if (const uint16_t rc = co_open(tws, name.c_str(), CO_O_RDONLY, in.out()); rc != 0) {
    if (rc == kProNoFile) mrxcv::MoraErrorBox(this, kProCatalog, kIdsUnreadable);
    return false;
  }
  std::string bytes(UC_DESCR_MAX, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    auto n = static_cast<uint16_t>(bytes.size() - got);
    if (co_read(tws, in.get(), bytes.data() + got, &n) != 0 || n == 0) break;
    got += n;
  }
  bytes.resize(got);
  text_.SetText(bytes.c_str());
  return true;
}

void ProductsDescrWnd::find() {
  Filename chosen;
  FindFileWnd dialog(this, 0, kIdsFindTitle, kProCatalog, nullptr, &chosen);
  dialog.Show(0);
  if (dialog.Result() != kProOk) return;
  char name[FILENAME_CHARS] = {};
  if (chosen.GetFileName(name) != 0) return;
  file_.edit()->SetText(name);
  load(name);
}

// The text as the change file holds it: at most 8192 bytes, whole
// characters, in a copy of descr_len bytes (the zero bytes behind the text
// are the room the change file keeps for the quotes).
bool ProductsDescrWnd::ok() {
  const std::string text(utf8_head(gi_text_of(&text_, 4 * UC_DESCR_MAX), UC_DESCR_MAX));
  const uint16_t length = gi_descr_len(text.data(), text.size());
  auto* copy = static_cast<char*>(co_malloc(tws, length, CO_TSKMEM, kDescrLabel));
  if (copy == nullptr) {
    mrxcv::MoraErrorBox(this, kProCatalog, kIdsNoMemory);
    return false;
  }
  std::memset(copy, 0, length);
  std::memcpy(copy, text.data(), text.size());
  if (product_->descr != nullptr) co_free_int(tws, product_->descr, kDescrLabel);
  product_->descr = copy;
  product_->descr_len = length;
  return true;
}

void ProductsDescrWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("ProductsDescrWnd::ButtonClick");
  const auto id = static_cast<unsigned>(event.GetControlID());
  if (mode_ != kDisplayMode) {
    switch (id) {
      case kDescrFind: return find();
      case kProEnter:
        text_.SetText("");
        load(gi_field_text(file_, kFileChars));
        return;
      case kProOk:
        if (!ok()) return;
        break;
      default: break;
    }
  } else if (id == kProEnter) {
    return EndDlg(static_cast<int>(kProOk));
  }
  MoraDlg::ButtonClick(event);
}
