// The configuration notebook's script pages: their build, Browse, fill,
// save, undo and the empty-package check (swscrpag.h, swcfgnbk.h).
#include "swprep/pages/swscrpag.h"

#include <cstring>

#include "mora/cc/cc_agdrv.h"
#include "mora/uc/uc_ag.h"
#include "mora/uc/uc_record.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "swprep/notebook/swcfgnbk.h"
#include "swprep/notebook/swpgbar.h"
#include "swprep/profiles/swpnewpi.h"

namespace {

using corbel::Application;

// Builds the script pages from one table and moves their texts to and from the nine program lines
// in the driver summary's header. A group's slot number ties its entries to a line, which
// swp_program_line looks up. Filling splits a line into program and parameters, and saving joins
// the two again. All six pages are created, but only the five-page set or the single page is added
// to the notebook. The hidden groups are filled too, because the save writes all nine lines and
// reads the hidden groups for slots the single page lacks.
constexpr int kScriptLimit = 255;
constexpr int kScriptPageWidth = 480;
constexpr int kScriptPageHeight = 350;
constexpr uint16_t kScriptTab = 8047;
constexpr uint16_t kSingleTab = 200;
constexpr uint16_t kSingleStatus = 201;
constexpr uint16_t kScriptErrorTitle = 6010;
constexpr uint16_t kScriptEmptyPackage = 6028;

// One group's ids (offsets from the control-id base) and texts.
struct GroupSpec {
  // The key to the record's line, not a position: the single page's two groups have slots 2 and 4,
  // which also occur on the Install and Remove pages.
  int slot;
  // Each is added to the base: with a base of 1000 the first Install group's box, 49, gets id
  // 1049. The table is filled by position, so a new member here shifts each row.
  int box, programLabel, program, browse, parametersLabel, parameters;
  // Text ids, used as they stand without the base.
  uint16_t boxText, programText, browseText, parametersText;
};

// The canvas id is used as it stands, while heading and bar are offsets from the base.
struct PageSpec {
  uint16_t canvas;
  uint16_t status;
  int heading;
  uint16_t headingText;
  int bar;
  // Browse after the parameters entry in the tab order.
  bool browseLast;
  // The Activate page sits one column further left.
  int shift;
  // Activate has one group and an empty second element, so loops must stop at this count and not
  // at the array's size.
  int groupCount;
  GroupSpec groups[2];
};

// In the order of building; the pages are added to the notebook as
// Install, Uninstall, Remove, Accept, Activate.
constexpr PageSpec kPages[] = {
    {7041, 8048, 43, 8049, 56, false, 0, 2,
     {{1, 49, 44, 45, 46, 47, 48, 8053, 8050, 8051, 8052}, {2, 55, 50, 52, 53, 51, 54, 8057, 8054, 8056, 8055}}},
    {7071, 8090, 95, 8091, 108, true, 0, 2,
     {{7, 101, 96, 98, 100, 97, 99, 8095, 8092, 8094, 8093}, {8, 107, 102, 104, 106, 103, 105, 8099, 8096, 8098, 8097}}},
    {7051, 8062, 60, 8063, 72, false, 0, 2,
     {{3, 66, 61, 62, 63, 64, 65, 8067, 8064, 8065, 8066}, {4, 76, 67, 68, 69, 70, 71, 8074, 8068, 8069, 8070}}},
    {7061, 8076, 77, 8077, 90, false, 0, 2,
     {{5, 83, 78, 79, 80, 81, 82, 8081, 8078, 8079, 8080}, {6, 89, 84, 85, 86, 87, 88, 8085, 8082, 8083, 8084}}},
    {7081, 8104, 112, 8105, 119, true, 1, 1, {{9, 118, 113, 115, 117, 114, 116, 8109, 8106, 8108, 8107}, {}}},
    {ScriptPages::kSingleCanvas, kSingleStatus, 203, 8204, 56, false, 0, 2,
     {{2, 213, 205, 207, 208, 210, 212, 8214, 8206, 8209, 8211},
      {4, 223, 215, 219, 220, 217, 222, 8224, 8216, 8221, 8218}}},
};
// The single page's index and also the number of pages before it, so it bounds the loops over the
// five-page set. Its row has to stay last in kPages, because singlePage() takes the last page.
constexpr size_t kSinglePage = 5;
// The order in which the five pages get their texts and cells.
constexpr size_t kLayoutOrder[] = {0, 2, 3, 1, 4};

uint16_t offset_id(uint16_t base, int offset) { return static_cast<uint16_t>(base + offset); }

// The page is the parent of the box, and the box is the parent of the other controls. Browse is
// made at one of two points because the order of creation gives the tab order. The texts stay
// empty until lay_out sets them.
ScriptPages::Group make_group(const GroupSpec& g, const PageSpec& p, corbel::Window* page, uint16_t base) {
  ScriptPages::Group group;
  group.slot = g.slot;
  group.box = std::make_unique<corbel::IMultiCellCanvas>(offset_id(base, g.box), page, std::string_view{});
  corbel::Window* box = group.box.get();
  group.programLabel = std::make_unique<corbel::IStaticText>(offset_id(base, g.programLabel), box);
  group.program = std::make_unique<corbel::IEntryField>(offset_id(base, g.program), box, kScriptLimit);
  if (!p.browseLast) group.browse = std::make_unique<corbel::IPushButton>(offset_id(base, g.browse), box, "");
  group.parametersLabel = std::make_unique<corbel::IStaticText>(offset_id(base, g.parametersLabel), box);
  group.parameters = std::make_unique<corbel::IEntryField>(offset_id(base, g.parameters), box, kScriptLimit);
  if (p.browseLast) group.browse = std::make_unique<corbel::IPushButton>(offset_id(base, g.browse), box, "");
  return group;
}

// The cells, sizes and texts of a page that the notebook shows.
void lay_out(ScriptPages::Page& page, const PageSpec& spec) {
  const corbel::Size cell = corbel::IMultiCellCanvas::defaultCell();
  corbel::IMultiCellCanvas& canvas = *page.canvas;
  // A shift of 1 moves the heading from column 7 to 6, the boxes from 4 to 3 and the bar from 5 to
  // 4.
  const int s = spec.shift;
  page.heading->setText(corbel::app_text(spec.headingText));
  canvas.addToCell(page.heading.get(), 7 - s, 4);
  int row = 6;
  for (int i = 0; i < spec.groupCount; ++i) {
    ScriptPages::Group& g = page.groups[static_cast<size_t>(i)];
    const GroupSpec& gs = spec.groups[i];
    g.box->setText(corbel::app_text(gs.boxText));
    g.programLabel->setText(corbel::app_text(gs.programText));
    g.browse->setText(corbel::app_text(gs.browseText));
    g.parametersLabel->setText(corbel::app_text(gs.parametersText));
    corbel::IMultiCellCanvas& box = *g.box;
    box.addToCell(g.programLabel.get(), 1, 1)
        .addToCell(g.program.get(), 3, 1)
        .addToCell(g.browse.get(), 5, 1)
        .addToCell(g.parametersLabel.get(), 1, 3)
        .addToCell(g.parameters.get(), 3, 3, 3, 1);
    // Columns 2 and 4 are the gaps between label, program entry and Browse. The parameters entry
    // spans columns 3 to 5, below both the program entry and the button.
    box.setColumnWidth(2, cell.width).setColumnWidth(3, cell.width, true).setColumnWidth(4, cell.width);
    canvas.addToCell(g.box.get(), 4 - s, row, 8, 9);
    // A box spans nine rows, so a step of 11 leaves two between boxes. Two groups start at rows 6
    // and 17 and end with row at 28, which puts the bar in 29; one group puts it in 18.
    row += 11;
  }
  canvas.addToCell(page.bar.get(), 5 - s, row + 1, spec.groupCount == 1 ? 6 : 10, 1);
  canvas.setColumnWidth(7 - s, cell.width, true).setRowHeight(row, cell.height, true);
  canvas.setMinimumSize(corbel::Size{kScriptPageWidth, kScriptPageHeight});
}

}  // namespace

// Returns a reference to the array itself, so callers can write the line and sizeof still gives
// 256. Slot 9 and any number outside 1 to 8 give the pre-activate line.
SwpProgramLine& swp_program_line(ag_summary& driver, int slot) {
  CF_SCRIPTS& sc = driver.header.scripts;
  switch (slot) {
    case 1: return sc.preinstall;
    case 2: return sc.postinstall;
    case 3: return sc.preremove;
    case 4: return sc.postremove;
    case 5: return sc.preaccept;
    case 6: return sc.postaccept;
    case 7: return sc.preuninstall;
    case 8: return sc.postuninstall;
    default: return driver.header.preactivate;
  }
}

// Pages are created in the table's order, so an index into pages_ is also one into kPages. In the
// single layout the other five are neither added nor laid out, but their entries exist and carry
// the lines that the single page does not show.
ScriptPages::ScriptPages(corbel::INotebook& notebook, uint16_t base, bool single) : single_(single) {
  for (const PageSpec& spec : kPages) {
    Page page;
    page.canvas = std::make_unique<corbel::IMultiCellCanvas>(spec.canvas, &notebook);
    page.heading = std::make_unique<corbel::IStaticText>(offset_id(base, spec.heading), page.canvas.get());
    for (int i = 0; i < spec.groupCount; ++i) page.groups.push_back(make_group(spec.groups[i], spec, page.canvas.get(), base));
    page.bar = std::make_unique<PageButtonBar>(offset_id(base, spec.bar), page.canvas.get());
    // The move hands over the pointers only; the windows stay where they are, so the parents given
    // to the controls remain valid.
    pages_.push_back(std::move(page));
  }
  if (single) {
    Page& page = pages_[kSinglePage];
    notebook.addPage(page.canvas.get(), corbel::app_text(kSingleTab), corbel::app_text(kSingleStatus), true);
    page.shown = true;
    lay_out(page, kPages[kSinglePage]);
    return;
  }
  for (size_t i = 0; i < kSinglePage; ++i) {
    Page& page = pages_[i];
    notebook.addPage(page.canvas.get(), i == 0 ? corbel::app_text(kScriptTab) : std::string(), corbel::app_text(kPages[i].status),
                     i == 0);
    page.shown = true;
  }
  for (const size_t i : kLayoutOrder) lay_out(pages_[i], kPages[i]);
}

// Defined here because the header only declares PageButtonBar, and destroying its unique_ptr needs
// the complete type.
ScriptPages::~ScriptPages() = default;

// A null window matches nothing. A canvas that was not added to the notebook is found as well.
ScriptPages::Page* ScriptPages::pageOf(const corbel::Window* window) {
  for (Page& page : pages_)
    if (window != nullptr && page.canvas.get() == window) return &page;
  return nullptr;
}

// Only pages in the notebook count, so a Browse id of the other layout gives null.
ScriptPages::Group* ScriptPages::browseGroup(uint16_t id) {
  for (Page& page : pages_)
    for (Group& g : page.groups)
      if (page.shown && g.browse->id() == id) return &g;
  return nullptr;
}

// Looks through the five pages only, since slots 2 and 4 occur again on the single page. An
// unknown slot falls back to the first group, pre-install.
ScriptPages::Group& ScriptPages::group(int slot) {
  for (size_t i = 0; i < kSinglePage; ++i)
    for (Group& g : pages_[i].groups)
      if (g.slot == slot) return g;
  return pages_.front().groups.front();
}

// In the single layout slot 2 comes from the single page, while slot 3 is not there and falls
// through to the hidden Remove page.
ScriptPages::Group& ScriptPages::savedGroup(int slot) {
  if (single_)
    for (Group& g : singlePage().groups)
      if (g.slot == slot) return g;
  return group(slot);
}

void ScriptPages::fill(Group& group, ag_summary& driver) {
  const SwpProgramLine& line = swp_program_line(driver, group.slot);
  std::string program, parameters;
  // strnlen stops at the array's end, so a line that fills all 256 characters without a NUL is not
  // read beyond it.
  SWPConfigurationNotebook::splitProgramLine(std::string_view(line, strnlen(line, sizeof line)), program, parameters);
  group.program->setText(program);
  group.parameters->setText(parameters);
}

// The notebook's side: build, commands, fill, save, undo, check.

void SWPConfigurationNotebook::buildScriptPages() {
  // Any value of simplePackage() other than 0 chooses the single page. The notebook and the
  // profile info must exist by now, as both are dereferenced.
  scriptPages_ = std::make_unique<ScriptPages>(*notebook_, controlIdBase_, info_->simplePackage() != 0);
}

std::string SWPConfigurationNotebook::browseFileName() {
  class BrowseHelp : public corbel::IFileDialogHandler {
   public:
    explicit BrowseHelp(SWPConfigurationNotebook& notebook) : notebook_(notebook) {}
    void help(corbel::FileDialog&) override { notebook_.showPageHelp(); }

   private:
    SWPConfigurationNotebook& notebook_;
  } handler(*this);
  // The handler is declared before the dialog and so outlives it, which matters because the dialog
  // holds its address.
  corbel::IFileDialog dialog(this, corbel::IFileDialog::Settings{}, &handler,
                             corbel::IFileDialog::defaultStyle | corbel::IFileDialog::helpButton);
  return dialog.pressedOK() ? dialog.fileName() : std::string();
}

// Turns the offset into a control id and looks for its Browse button. False means that no shown
// script page has it and nothing was done.
bool SWPConfigurationNotebook::scriptCommand(int offset) {
  ScriptPages::Group* g = scriptPages_ != nullptr ? scriptPages_->browseGroup(ctl(offset)) : nullptr;
  if (g == nullptr) return false;
  // A cancelled dialog empties the field too.
  g->program->setText(browseFileName());
  return true;
}

// Null without a record or without its driver summary; the callers test for it before they touch a
// line. The cast relies on drv_summary pointing to an ag_summary.
ag_summary* SWPConfigurationNotebook::scriptDriver() const {
  return record_ != nullptr ? static_cast<ag_summary*>(record_->drv_summary) : nullptr;
}

int SWPConfigurationNotebook::fillScriptPages() {
  ag_summary* driver = scriptDriver();
  if (scriptPages_ == nullptr || driver == nullptr) return 0;
  // The five pages are filled in either layout: if the hidden ones stayed empty, the next save
  // would blank the seven lines the single page lacks.
  for (int slot = 1; slot <= ScriptPages::kSlots; ++slot) ScriptPages::fill(scriptPages_->group(slot), *driver);
  // Slots 2 and 4 go into the single page as well, so these two lines stand in two groups each.
  for (ScriptPages::Group& g : scriptPages_->singlePage().groups) ScriptPages::fill(g, *driver);
  return 0;
}

// Reloads only the groups of the given page from the record; edits on the other pages stay.
bool SWPConfigurationNotebook::refillScriptPage(const corbel::Window* top) {
  ScriptPages::Page* page = scriptPages_ != nullptr ? scriptPages_->pageOf(top) : nullptr;
  ag_summary* driver = scriptDriver();
  if (page == nullptr || driver == nullptr) return false;
  for (ScriptPages::Group& g : page->groups) ScriptPages::fill(g, *driver);
  return true;
}

// Writes each of the nine lines once, whichever layout is shown. For slots 2 and 4 savedGroup
// decides which of the two copies counts.
int SWPConfigurationNotebook::saveScriptPages() {
  ag_summary* driver = scriptDriver();
  if (scriptPages_ == nullptr || driver == nullptr) return 0;
  for (int slot = 1; slot <= ScriptPages::kSlots; ++slot) {
    ScriptPages::Group& g = scriptPages_->savedGroup(slot);
    joinProgramLine(swp_program_line(*driver, slot), g.program->text(), g.parameters->text());
  }
  return 0;
}

// Returns 1 when the package has neither an object nor a program, else 0. The search stops at the
// first program found, and parameters without a program do not count.
int SWPConfigurationNotebook::validateScriptPages() {
  bool programs = false;
  // The programs the save will store; the reduced notebook has none.
  for (int slot = 1; scriptPages_ != nullptr && slot <= ScriptPages::kSlots && !programs; ++slot)
    programs = !scriptPages_->savedGroup(slot).program->text().empty();
  if (objectsPage_->objects().recordCount() != 0 || programs) return 0;
  // The Objects page is brought up before the message, so the user already has the page to fill in
  // front.
  notebook_->turnTo(notebook_->indexOf(objectsPage_->canvas()));
  vuut::MoraErrorBox(this, kScriptErrorTitle, kScriptEmptyPackage);
  return 1;
}
