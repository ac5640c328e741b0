// The object attributes dialog (swfattr.h).
#include "swprep/pages/swfattr.h"

#include "guiutil/swsrvcon.h"
#include "mora/co/attrstr.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "swprep/common/swkeyflt.h"

namespace {

using corbel::Application;

// Shows one object's attributes in a modal dialog and collects the edited values for the caller.
// The constructor copies the input into out_ and fills the controls held by Widgets from it.
// Events come back through command, systemCommand and selected. On OK, save reads the controls
// into out_ and closes the dialog only if all three attribute texts convert. The caller should
// therefore read result() and typeName() after the dialog ends with kOk.
constexpr uint16_t kAttrClient = 32776;
constexpr uint16_t kAttrTitle = 31300;
constexpr uint16_t kActualBox = 20350;
constexpr uint16_t kBadGeneral = 5002, kBadUnix = 5003, kBadNetware = 5004;
constexpr uint8_t kGeneralKeys = 11, kUnixKeys = 12, kNetwareKeys = 13;
constexpr int kNameLimit = 256;
constexpr int kOwnerLimit = 8;
constexpr int kTypeChars = 16;

// Gives n dashes for an empty text and returns any other text unchanged, even one shorter than n.
// For example, an empty text with 6 gives "------", and "R" stays "R".
std::string or_dashes(const std::string& text, size_t n) { return text.empty() ? std::string(n, '-') : text; }

}  // namespace

// Members are constructed in the order declared, so every canvas stands above the controls that
// take it as parent. The key filters come last and are attached in the constructor body, when the
// fields they watch exist.
struct FileAttributesDialog::Widgets {
  explicit Widgets(FileAttributesDialog* frame)
      : client(kAttrClient, frame),
        names(20205, &client),
        actionLabel(20207, &names, corbel::app_text(31301)),
        action(20209, &names, kNameLimit),
        sourceLabel(20215, &names, corbel::app_text(31302)),
        source(20217, &names, kNameLimit),
        installLabel(20220, &names, corbel::app_text(31303)),
        install(20225, &names, kNameLimit),
        targetLabel(20235, &names, corbel::app_text(31304)),
        target(20245, &names, kNameLimit),
        typeLabel(20250, &names, corbel::app_text(31305)),
        type(20252, &names, corbel::ComboStyle::dropDownList),
        sizeLabel(20255, &names, corbel::app_text(31306)),
        size(20265, &names, kNameLimit),
        ownerLabel(20275, &names, corbel::app_text(31307)),
        owner(20285, &names, kOwnerLimit),
        groupLabel(20295, &names, corbel::app_text(31308)),
        group(20300, &names, kOwnerLimit),
        actual(kActualBox, &client, corbel::app_text(31315)),
        attributes(20360, &client, corbel::app_text(31309)),
        generalLabel(20405, &attributes, corbel::app_text(31310)),
        general(20410, &attributes, 6),
        unixLabel(20420, &attributes, corbel::app_text(31311)),
        unix(20425, &attributes, 10),
        netwareLabel(20435, &attributes, corbel::app_text(31312)),
        netware(20440, &attributes, 7),
        flag20400(20400, &client, corbel::app_text(31313)),
        flag20450(20450, &client, corbel::app_text(31314)),
        buttons(20500, &client),
        ok(kOk, &buttons, corbel::app_text(31316), corbel::IPushButton::defaultButton),
        cancel(kCancel, &buttons, corbel::app_text(31317)),
        help(20600, &buttons, corbel::app_text(31318), corbel::IPushButton::helpButton),
        generalKeys(kGeneralKeys),
        unixKeys(kUnixKeys),
        netwareKeys(kNetwareKeys) {
    const std::pair<corbel::Window*, corbel::Window*> rows[] = {
        {&actionLabel, &action}, {&sourceLabel, &source}, {&installLabel, &install}, {&targetLabel, &target},
        {&typeLabel, &type},     {&sizeLabel, &size},     {&ownerLabel, &owner},     {&groupLabel, &group}};
    int row = 1;
    // Puts each label in column 1 and its field in column 2 of the same row, so the order of the
    // table is the order on screen.
    for (const auto& [label, field] : rows) {
      names.addToCell(label, 1, row).addToCell(field, 2, row);
      ++row;
    }
    attributes.addToCell(&generalLabel, 1, 1).addToCell(&general, 2, 1);
    attributes.addToCell(&unixLabel, 1, 2).addToCell(&unix, 2, 2);
    attributes.addToCell(&netwareLabel, 1, 3).addToCell(&netware, 2, 3);
    const int pad = corbel::IMultiCellCanvas::screenWidthPercent(0.9);
    // Columns 1 and 3 hold no controls; they are the margins on either side of column 2, where the
    // parts are stacked.
    client.setColumnWidth(1, pad).setColumnWidth(3, pad);
    row = 1;
    for (corbel::Window* w : std::initializer_list<corbel::Window*>{&names, &actual, &attributes, &flag20400,
                                                                   &flag20450, &buttons})
      client.addToCell(w, 2, row++);
    action.setReadOnly(true);
    source.setReadOnly(true);
    size.setReadOnly(true);
    generalKeys.handleEventsFor(&general);
    unixKeys.handleEventsFor(&unix);
    netwareKeys.handleEventsFor(&netware);
  }
  ~Widgets() {
    // The destructor body runs before any member is destroyed, so fields and filters are both
    // still alive when they are separated.
    generalKeys.stopHandlingEventsFor(&general);
    unixKeys.stopHandlingEventsFor(&unix);
    netwareKeys.stopHandlingEventsFor(&netware);
  }
  corbel::IMultiCellCanvas client;
  corbel::IMultiCellCanvas names;
  corbel::IStaticText actionLabel;
  corbel::IEntryField action;
  corbel::IStaticText sourceLabel;
  corbel::IEntryField source;
  corbel::IStaticText installLabel;
  corbel::IEntryField install;
  corbel::IStaticText targetLabel;
  corbel::IEntryField target;
  corbel::IStaticText typeLabel;
  corbel::ComboBox type;
  corbel::IStaticText sizeLabel;
  corbel::IEntryField size;
  corbel::IStaticText ownerLabel;
  corbel::IEntryField owner;
  corbel::IStaticText groupLabel;
  corbel::IEntryField group;
  corbel::ICheckBox actual;
  corbel::IMultiCellCanvas attributes;
  corbel::IStaticText generalLabel;
  corbel::IEntryField general;
  corbel::IStaticText unixLabel;
  corbel::IEntryField unix;
  corbel::IStaticText netwareLabel;
  corbel::IEntryField netware;
  corbel::ICheckBox flag20400;
  corbel::ICheckBox flag20450;
  corbel::ISetCanvas buttons;
  corbel::IPushButton ok;
  corbel::IPushButton cancel;
  corbel::IPushButton help;
  EntryKeyFilter generalKeys, unixKeys, netwareKeys;
};

// The full copy in out_ keeps values that have no control of their own, such as
// fileGeneralAttributes, which actualAttributesToggled reads later.
FileAttributesDialog::FileAttributesDialog(const FileAttributeValues& in, corbel::Window* owner)
    : IFrameWindow(kFrameId), widgets_(std::make_unique<Widgets>(this)), out_(in) {
  Widgets& w = *widgets_;
  setTitleText(corbel::app_text(kAttrTitle));
  corbel::frame_set_dialog_border(*this);
  setClient(&w.client);
  // The owner may be null, or its frame may not be a corbel::Frame; in both cases the dialog is
  // left without an owner frame.
  auto* ownerFrame = owner != nullptr ? dynamic_cast<corbel::Frame*>(owner->frame()) : nullptr;
  if (ownerFrame != nullptr) corbel::frame_set_owner(*this, *ownerFrame);
  w.action.setText(in.actionText);
  w.source.setText(in.sourceName);
  // A remote object with no install source of its own starts from the build source name. For other
  // objects the field is empty and off, so save stores an empty sourceAtInstall for them.
  w.install.setText(in.remote ? (in.sourceAtInstall.empty() ? in.sourceName : in.sourceAtInstall) : std::string());
  w.install.enable(in.remote);
  w.target.setText(in.targetName);
  // The blank row takes index 0, so typeNames[0] is row 1 and selectedType counts rows, not names.
  w.type.addItem("");
  for (const std::string& name : in.typeNames) w.type.addItem(name.substr(0, kTypeChars));
  // An index outside the list falls back to the blank row: with three names the rows are 0 to 3,
  // so 4 or -1 selects 0.
  w.type.select(in.selectedType > 0 && in.selectedType < w.type.count() ? in.selectedType : 0);
  // The limit is set to the text's own length before the text goes in, so a long size text is not
  // held to kNameLimit.
  w.size.setLimit(static_cast<int>(in.sizeText.size()));
  w.size.setText(in.sizeText);
  w.sizeLabel.enable(!in.sizeText.empty());
  w.size.enable(!in.sizeText.empty());
  w.owner.setText(in.owner);
  w.group.setText(in.group);
  w.general.setText(or_dashes(in.generalAttributes, 6));
  w.unix.setText(or_dashes(in.unixAttributes, 10));
  w.netware.setText(or_dashes(in.netwareAttributes, 7));
  w.flag20400.select(in.flag20400);
  w.flag20450.select(in.flag20450);
  if (in.useFileAttributes) {
    w.actual.select(true);
    // Called directly because the select handler is attached further down and does not see this
    // selection. It must follow the filling of the general field above, whose text it replaces
    // with the file's own attributes.
    actualAttributesToggled();
  }
  if (in.infoArea) {
    infoArea_ = std::make_unique<corbel::IInfoArea>(*this, 20700, 2);
    // What the field in focus is for.
    infoArea_->setFocusLines({{20225, 31501}, {20245, 31502}, {20252, 31503}, {20285, 31504}, {20300, 31506},
                              {kActualBox, 31507}, {20410, 31508}, {20425, 31509}, {20440, 31510}, {20400, 31511},
                              {20450, 31512}});
  }
  corbel::ICommandHandler::handleEventsFor(this);
  corbel::ISelectHandler::handleEventsFor(&w.actual);
  // Comes after actualAttributesToggled, which may switch the general field on or off, so the
  // disabling here has the last word. The check box is disabled too, which keeps the user from
  // turning the general field on again through it.
  if (!in.editable) {
    for (corbel::Window* c : std::initializer_list<corbel::Window*>{
             &w.typeLabel, &w.installLabel, &w.ownerLabel, &w.groupLabel, &w.generalLabel, &w.unixLabel,
             &w.netwareLabel, &w.type, &w.install, &w.owner, &w.group, &w.general, &w.unix, &w.netware, &w.actual,
             &w.attributes, &w.flag20450})
      c->enable(false);
  }
  // The frame is fitted to its contents first, because centring uses its final size. On a 1920 by
  // 1080 screen, a 600 by 400 frame goes to 660, 340.
  sizeToClientMinimum(1.0, 1.0);
  const corbel::Size screen = Application::current().screenSize();
  const corbel::Rect r = rect();
  moveSizeTo(corbel::Rect{(screen.width - r.width) / 2, (screen.height - r.height) / 2, r.width, r.height});
}

FileAttributesDialog::~FileAttributesDialog() {
  corbel::ISelectHandler::stopHandlingEventsFor(&widgets_->actual);
  corbel::ICommandHandler::stopHandlingEventsFor(this);
  infoArea_.reset();
  // The client canvas belongs to Widgets, so the frame gives it up before widgets_ is released.
  // The select handler is detached earlier for the same reason, as the box it watches is also in
  // there.
  setClient(nullptr);
  widgets_.reset();
}

// Selecting the box overwrites the general field with the file's attributes and locks it. Clearing
// the box unlocks the field but leaves that text in place; what was typed before is not brought
// back.
void FileAttributesDialog::actualAttributesToggled() {
  Widgets& w = *widgets_;
  const bool actual = w.actual.isSelected();
  if (actual) w.general.setText(or_dashes(out_.fileGeneralAttributes, 6));
  w.general.enable(!actual);
}

// Fills out_ before the checks, so after a refusal it holds the rejected texts until the next OK
// overwrites them. Disabled fields are read and checked like the others.
void FileAttributesDialog::save() {
  Widgets& w = *widgets_;
  out_.sourceAtInstall = w.install.text();
  out_.targetName = w.target.text();
  // The chosen type travels as text; out_.selectedType keeps the value it came in with. The text
  // is the list row's, so a name longer than 16 characters comes back cut.
  typeName_ = w.type.text();
  out_.owner = w.owner.text();
  out_.group = w.group.text();
  out_.generalAttributes = w.general.text();
  out_.unixAttributes = w.unix.text();
  out_.netwareAttributes = w.netware.text();
  out_.flag20400 = w.flag20400.isSelected();
  out_.flag20450 = w.flag20450.isSelected();
  out_.useFileAttributes = w.actual.isSelected();
  CO_CTX ctx = sw_task_context;
  uint8_t general = 0;
  uint32_t mode = 0;
  uint16_t netware = 0;
  uint16_t refusal = 0;
  corbel::IEntryField* field = nullptr;
  // The converters are used for their return codes alone, and the numbers they produce are
  // dropped. The chain stops at the first failure, so one message is shown even if several texts
  // are wrong, and a null field afterwards means that all three passed.
  if (co_str_to_genatr(ctx, out_.generalAttributes.c_str(), &general) != 0) {
    refusal = kBadGeneral;
    field = &w.general;
  } else if (co_str_to_uxatr(ctx, out_.unixAttributes.c_str(), &mode) != 0) {
    refusal = kBadUnix;
    field = &w.unix;
  } else if (co_str_to_nwatr(ctx, out_.netwareAttributes.c_str(), &netware) != 0) {
    refusal = kBadNetware;
    field = &w.netware;
  }
  if (field == nullptr) {
    dismiss(kOk);
    return;
  }
  // Focus is set after the message, so the user returns to the refused field with the dialog still
  // open.
  SwInsertMessageBox(this, refusal).showMsg();
  field->setFocus();
}

bool FileAttributesDialog::command(corbel::Event& event) {
  switch (event.id()) {
    case kOk: save(); return true;
    case kCancel: dismiss(kCancel); return true;
    default: return false;
  }
}

// Closing the frame ends with the same result as Cancel, so the caller has one case to handle for
// both.
bool FileAttributesDialog::systemCommand(corbel::Event& event) {
  if (event.id() != corbel::kSysClose) return false;
  dismiss(kCancel);
  return true;
}

bool FileAttributesDialog::selected(corbel::Event& event) {
  // Selections from any other control are passed on by returning false.
  if (event.id() != kActualBox) return false;
  actualAttributesToggled();
  return true;
}
