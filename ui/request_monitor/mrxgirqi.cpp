// The request window's include dialog (mrxgirqi.h).
#include "ui/request_monitor/mrxgirqi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/corbel/control.h"
#include "ui/common/morabox.h"
#include "ui/common/morasch.h"
#include "ui/framework/gi_tws.h"
#include "ui/request_monitor/mrxgireq.h"
#include "ui/request_monitor/mrxgirut.h"

namespace {

constexpr unsigned short kTitle = 7169;
// Serves both as the id of this dialog's OK button and as the result editTime expects from an
// accepted schedule dialog.
constexpr unsigned kOk = 4001;
// Tested against gi_rights() in fill; without this bit the user field is locked to the user's own
// id.
constexpr uint32_t kAnyUserRight = 0x400000;
// A status value of its own, compared as a whole. While it is chosen, the level, time and severity
// controls are switched off by enableSelections.
constexpr uint16_t kNotStarted = 17;
// Controls (each id its text's unless a text is given).
constexpr unsigned kServerLabel = 4029, kUserLabel = 6408, kSeqLabel = 4022, kObjectLabel = 4023,
                   kFunctionLabel = 4024, kStatusLabel = 4025, kSeverityLabel = 4026, kRangeLabel = 4027,
                   kLevelLabel = 4028, kAddressedLabel = 5418;
constexpr unsigned kServer = 4125, kUser = 5410, kSeq = 5409, kObject = 5568, kFunction = 5411, kAddressed = 5420;
constexpr unsigned kFrom = 5424, kSetFrom = 5422, kTo = 5425, kSetTo = 5426;
constexpr unsigned kRequest = 5419, kDomain = 5423, kTarget = 5421;
constexpr unsigned kNotStartedButton = 6006;
// Text ids and control ids are separate sets even where numbers meet: 5418 is the control id of
// the addressed label and also the text of the server label.
constexpr unsigned kTextServer = 5418, kTextSeq = 6327, kTextObject = 6170, kTextFunction = 6372,
                   kTextStatus = 6235, kTextSeverity = 6236, kTextRange = 6333, kTextLevel = 6254,
                   kTextAddressed = 6335, kTextDomain = 6418, kTextAddressedDomain = 7179,
                   kTextAddressedTarget = 7180, kFromSpecial = 7301, kToSpecial = 7302, kStartTitle = 3070,
                   kStopTitle = 3071, kIdsOutOfOrder = 7203;
// Character limits for the entry fields and loaded texts. read_mask and accept ask for one more
// than the limit, which must still fit their 260-byte buffers.
constexpr unsigned kServerChars = 63, kUserChars = 15, kSeqChars = 8, kObjectChars = 255, kNameChars = 63,
                   kLabelChars = 30, kFunctionChars = 13;

// One radio button: its control id, its text, its grid cell and the filter value it stands for.
// {5414, 6430, 4, 9, 64} sits in column 4, row 9 and puts 64 into work_.status.
struct Radio {
  unsigned id, text;
  int column, row;
  uint16_t value;
};
// Status: All, Scheduled, Successful, Waiting / Held, Deleted, Failed, Not started.
constexpr Radio kStatus[] = {{5413, 6439, 3, 9, 0},    {5414, 6430, 4, 9, 64},  {5415, 6429, 5, 9, 512},
                             {5402, 6431, 6, 9, 32},   {5121, 6437, 3, 10, 128}, {5512, 6432, 4, 10, 256},
                             {5513, 6433, 5, 10, 1024}, {kNotStartedButton, 6006, 6, 10, kNotStarted}};
// The order matters: the constructor and _build pair entry i with severity_[i], just as kStatus is
// paired with status_, so a new entry needs a matching one in the constructor.
constexpr Radio kSeverity[] = {{5549, 5549, 3, 13, 0}, {5416, 6440, 3, 14, 8}, {4314, 6435, 4, 14, 4},
                               {5417, 6436, 5, 14, 12}, {5401, 6438, 6, 14, 16}};

HELP_TABLE_ENTRY kHelp[] = {
    {4125, 5431}, {5409, 5432}, {5410, 5433}, {5411, 5434}, {5413, 5435}, {5549, 5510}, {5513, 5611}, {5512, 5512},
    {5121, 5513}, {5402, 5514}, {5417, 5515}, {5419, 2058}, {5414, 5436}, {5415, 5437}, {5416, 5511}, {6006, 5561},
    {4314, 5439}, {5401, 5418}, {5424, 5440}, {5425, 5441}, {5420, 5442}, {5422, 5446}, {5426, 5446}, {5421, 5499},
    {5423, 5500}, {4001, 75},   {5568, 5417}, {2, 76},      {4008, 7169},
};
// The constructor passes the table's own size; this check makes a pair added or dropped by
// accident stop the build.
static_assert(std::size(kHelp) == 29);


// Clearing first leaves no remains of a longer old text, and copying at most size - 1 bytes keeps
// the last byte zero. With size 16, "AB" becomes two characters and 14 zero bytes. The text must
// not lie inside the field, as it would be cleared before the copy.
void put(char* field, size_t size, const char* text) {
  std::memset(field, 0, size);
  std::memcpy(field, text, strnlen(text, size - 1));
}
// A field's text, at most `chars` bytes; a text that begins with "*" (or,
// with `empty_is_any`, none) is "*" alone.
void read_mask(MoraEntryField& field, char* to, size_t size, unsigned chars, bool empty_is_any = false) {
  char text[260] = {};
  field.edit()->GetText(text, static_cast<int>(chars + 1));
  // A leading "*" swallows the rest: "*AB" becomes "*", while "AB*" stays as typed.
  if (text[0] == '*' || (empty_is_any && text[0] == '\0')) text[1] = '\0', text[0] = '*';
  put(to, size, text);
}
// The size is that of the source field, which may be full without a terminator; the zeroed copy
// supplies one before the text reaches the control.
void set_text(MoraEntryField& field, const char* text, size_t size) {
  char copy[260] = {};
  std::memcpy(copy, text, strnlen(text, std::min(size, sizeof copy - 1)));
  field.edit()->SetText(copy);
}
// As wide as one half of the filter's window; accept stores it for an end whose display is
// special.
constexpr uint8_t kUnset[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

// Zero stands for any number, and fill shows it as "*" again. "120" gives 120, "*12" gives 0, and
// text without leading digits gives 0 as well, since strtol finds nothing to convert.
uint32_t req_filter_seq_no(const char* text) {
  if (text[0] == '*') return 0;
  return static_cast<uint32_t>(std::strtol(text, nullptr, 10));
}

REQFiltersWnd::REQFiltersWnd(RequestWnd* parent, unsigned short* level, rb_filter_req* filter)
    : MoraDlg(parent, kDialogId, kTitle, 0, static_cast<unsigned short>(std::size(kHelp)), kHelp,
              kButtonOk | kButtonCancel | kButtonHelp, 0),
      work_(*filter),
      filter_(filter),
      level_(level),
      owner_(parent),
      serverLabel_(this, ResID(kServerLabel)),
      userLabel_(this, ResID(kUserLabel)),
      seqLabel_(this, ResID(kSeqLabel)),
      objectLabel_(this, ResID(kObjectLabel)),
      functionLabel_(this, ResID(kFunctionLabel)),
      statusLabel_(this, ResID(kStatusLabel)),
      severityLabel_(this, ResID(kSeverityLabel)),
      rangeLabel_(this, ResID(kRangeLabel)),
      levelLabel_(this, ResID(kLevelLabel)),
      addressedLabel_(this, ResID(kAddressedLabel)),
      server_(this, ResID(kServer), kFieldNoBlank, nullptr, 1),
      user_(this, ResID(kUser), kFieldNoBlank, nullptr, 1),
      seq_(this, ResID(kSeq), kFieldNoBlank, nullptr, 1),
      object_(this, ResID(kObject), kFieldGlobalPattern, nullptr, 1),
      addressed_(this, ResID(kAddressed), kFieldNoBlank, nullptr, 1),
      function_(this, kFunction, DropDownListCombo, 1),
      status_{{{this, ResID(kStatus[0].id)}, kStatus[0].value}, {{this, ResID(kStatus[1].id)}, kStatus[1].value},
              {{this, ResID(kStatus[2].id)}, kStatus[2].value}, {{this, ResID(kStatus[3].id)}, kStatus[3].value},
              {{this, ResID(kStatus[4].id)}, kStatus[4].value}, {{this, ResID(kStatus[5].id)}, kStatus[5].value},
              {{this, ResID(kStatus[6].id)}, kStatus[6].value}, {{this, ResID(kStatus[7].id)}, kStatus[7].value}},
      severity_{{{this, ResID(kSeverity[0].id)}, kSeverity[0].value},
                {{this, ResID(kSeverity[1].id)}, kSeverity[1].value},
                {{this, ResID(kSeverity[2].id)}, kSeverity[2].value},
                {{this, ResID(kSeverity[3].id)}, kSeverity[3].value},
                {{this, ResID(kSeverity[4].id)}, kSeverity[4].value}},
      request_(this, ResID(kRequest)),
      domain_(this, ResID(kDomain)),
      target_(this, ResID(kTarget)),
      from_(this, ResID(kFrom), kFromSpecial),
      to_(this, ResID(kTo), kToSpecial),
      setFrom_(this, ResID(kSetFrom)),
      setTo_(this, ResID(kSetTo)) {
  // The dialog edits work_, a copy of the caller's filter. The filter and level pointers are kept
  // and written when accept succeeds, so both must outlive the dialog; leaving by another button
  // drops the edits.
  UI_TRACE("REQFiltersWnd constructor");
  // Has to come before fill, which builds the combo box from this table; accept reads the table
  // again.
  get_request_function_table(&functions_, &n_functions_);
  _build();
  fill();
}

REQFiltersWnd::~REQFiltersWnd() { UI_TRACE("REQFiltersWnd destructor"); }

void REQFiltersWnd::_build() {
  UI_TRACE("REQFiltersWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  // One table drives both the placing and the later migration of the labels, so a label added to
  // it gets both.
  struct Label {
    FixedText* text;
    unsigned id;
    int column, row, span;
  };
  const Label labels[] = {
      {&serverLabel_, kTextServer, 2, 2, 2},   {&userLabel_, kUserLabel, 2, 3, 2},
      {&seqLabel_, kTextSeq, 2, 4, 2},         {&objectLabel_, kTextObject, 2, 5, 2},
      {&functionLabel_, kTextFunction, 2, 6, 2}, {&statusLabel_, kTextStatus, 2, 8, 2},
      {&severityLabel_, kTextSeverity, 2, 12, 2}, {&rangeLabel_, kTextRange, 2, 16, 5},
      {&levelLabel_, kTextLevel, 2, 20, 2},    {&addressedLabel_, kTextAddressed, 3, 24, 4},
  };
  for (const Label& l : labels) l.text->_setPositionAndStyle(g, l.column, l.row, l.span, 1, ResID(l.id), none);
  server_._setPositionAndStyle(g, 4, 2, 3, 1, ResID(kServer), none);
  user_._setPositionAndStyle(g, 4, 3, 3, 1, ResID(kUser), none);
  seq_._setPositionAndStyle(g, 4, 4, 3, 1, ResID(kSeq), none);
  object_._setPositionAndStyle(g, 4, 5, 3, 1, ResID(kObject), none);
  function_._setPositionAndStyle(g, 4, 6, 3, 1, ResID(kFunction), none);
  // Button i takes its cell and text from entry i, the same pairing the constructor used for ids
  // and values.
  for (size_t i = 0; i < std::size(kStatus); ++i)
    status_[i].button._setPositionAndStyle(g, kStatus[i].column, kStatus[i].row, 1, 1, ResID(kStatus[i].text), none);
  for (size_t i = 0; i < std::size(kSeverity); ++i)
    severity_[i].button._setPositionAndStyle(g, kSeverity[i].column, kSeverity[i].row, 1, 1,
                                             ResID(kSeverity[i].text), none);
  from_._setPositionAndStyle(g, 3, 17, 3, 1, ResID(kFrom), none);
  setFrom_._setPositionAndStyle(g, 6, 17, 1, 1, ResID(kSetFrom), none);
  to_._setPositionAndStyle(g, 3, 18, 3, 1, ResID(kTo), none);
  setTo_._setPositionAndStyle(g, 6, 18, 1, 1, ResID(kSetTo), none);
  request_._setPositionAndStyle(g, 3, 22, 1, 1, ResID(kRequest), none);
  domain_._setPositionAndStyle(g, 4, 22, 1, 1, ResID(kTextDomain), none);
  target_._setPositionAndStyle(g, 5, 22, 1, 1, ResID(kTarget), none);
  addressed_._setPositionAndStyle(g, 3, 25, 3, 1, ResID(kAddressed), none);
  // The controls end at column 6 and row 25; column 7 and row 27 stay empty and get one default
  // cell each.
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(7, cell.width);
  g->setRowHeight(27, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (const Label& l : labels) l.text->_migrate(canvas, at);
  for (MoraEntryField* f : {&server_, &user_, &seq_, &object_, &addressed_}) f->_migrate(canvas, at);
  function_._migrate(canvas, at);
  for (ScheduleDisplay* d : {&from_, &to_}) d->_migrate(canvas, at);
  for (PushButton* b : {&setFrom_, &setTo_}) b->_migrate(canvas, at, 1);
  // The platform button's own exclusiveness is turned off, so chooseStatus, chooseSeverity and
  // chooseLevel have to clear the other buttons of their group themselves.
  auto migrate_radio = [&](RadioButton& b) {
    b._migrate(canvas, at, 1);
    // Each group's buttons are set in code.
    static_cast<corbel::RadioButton*>(b._platform())->setExclusive(false);
  };
  for (Choice& c : status_) migrate_radio(c.button);
  for (Choice& c : severity_) migrate_radio(c.button);
  for (RadioButton* b : {&request_, &domain_, &target_}) migrate_radio(*b);
  _tidyUp();
}

// Brings the stored filter and level into the controls. It reads work_ and *level_ and changes
// neither, so opening the dialog alone alters nothing.
void REQFiltersWnd::fill() {
  const bool any_user = (gi_rights() & kAnyUserRight) != 0;
  const gi_shared_area* area = tws->shared_area;
  // The field is disabled but still filled, because accept reads the user from it whether or not
  // it can be edited. sizeof does not evaluate area, so a null area is harmless in that argument.
  if (!any_user) {
    set_text(user_, area != nullptr ? area->user_id : "", sizeof area->user_id);
    user_.Disable();
    userLabel_.Disable();
  } else {
    set_text(user_, work_.user, sizeof work_.user);
  }
  // A button is set when its value equals the stored one; a stored value outside the table leaves
  // the whole group unset.
  for (Choice& c : severity_) c.button.SetState(c.value == work_.severity ? 1 : 0);
  for (Choice& c : status_) c.button.SetState(c.value == work_.status ? 1 : 0);
  request_.SetState(*level_ == 0 ? 1 : 0);
  domain_.SetState(*level_ == 1 ? 1 : 0);
  target_.SetState(*level_ == 2 ? 1 : 0);
  const bool not_started = work_.status == kNotStarted;
  for (Control* c : std::initializer_list<Control*>{&request_, &domain_, &target_, &setFrom_, &setTo_})
    gi_enable(*c, !not_started);
  if (not_started) enableAddressed(false);
  seq_.edit()->SetTextLimit(kSeqChars);
  // Sequence number 0 means any and is shown as "*", the reverse of req_filter_seq_no.
  char seq[16] = "*";
  if (work_.seq_no != 0) std::snprintf(seq, sizeof seq, "%u", work_.seq_no);
  seq_.edit()->SetText(seq);
  server_.edit()->SetTextLimit(kServerChars + 1);
  set_text(server_, work_.server_id, sizeof work_.server_id);
  user_.edit()->SetTextLimit(kUserChars);
  object_.edit()->SetTextLimit(kObjectChars + 1);
  set_text(object_, work_.object[0] != '\0' ? work_.object : "*", sizeof work_.object);
  int chosen = 0;
  // Every function is added at its own table index, so accept can use the combo box's index to
  // look up functions_.
  for (unsigned short i = 0; i < n_functions_; ++i) {
    function_.AddString(mrxcv::ResString(ResID(functions_[i].ids), kFunctionChars).Addr(), i);
    // Only the low byte is compared, so a table value of 0x0140 matches type 0x40. The last match
    // wins, and row 0 is chosen when there is none.
    if ((functions_[i].value & 0xFF) == work_.type) chosen = i;
  }
  function_.ChangeCurrentIndex(chosen);
  if (*level_ == 0) {
    enableAddressed(false);
  } else {
    // One field serves two masks: at level 1 it shows the server mask, otherwise the target mask,
    // with the label changed to suit.
    const bool domains = *level_ == 1;
    addressedLabel_.SetText(
        mrxcv::ResString(ResID(domains ? kTextAddressedDomain : kTextAddressedTarget), kLabelChars).Addr());
    set_text(addressed_, domains ? work_.server : work_.target, sizeof work_.server);
  }
  // The window holds two times of 8 bytes, the start at offset 0 and the end at offset 8. They are
  // raw bytes, hence the copies into real sched_time objects.
  sched_time from{}, to{};
  std::memcpy(&from, work_.window, sizeof from);
  std::memcpy(&to, work_.window + 8, sizeof to);
  from_.SetSchedule(&from, 0, 0);
  to_.SetSchedule(&to, 0, 0);
  // Enter in any field, in the combo box or on any radio button is OK.
  for (MoraEntryField* f : {&server_, &user_, &seq_, &object_, &addressed_}) f->edit()->_setEnterButton(_okButton());
  function_._setEnterButton(_okButton());
  for (Choice& c : status_) c.button._setEnterButton(_okButton());
  for (Choice& c : severity_) c.button._setEnterButton(_okButton());
  for (RadioButton* b : {&request_, &domain_, &target_}) b->_setEnterButton(_okButton());
  _setFocusControl(&status_[0].button);
}

void REQFiltersWnd::enableAddressed(bool on) {
  gi_enable(addressed_, on);
  gi_enable(addressedLabel_, on);
}

// Called by chooseStatus with false for the not-started status and true for the others, so leaving
// that status brings the controls back.
void REQFiltersWnd::enableSelections(bool on) {
  for (Control* c : std::initializer_list<Control*>{&request_, &domain_, &target_, &setFrom_, &setTo_})
    gi_enable(*c, on);
  // Switching on must not open the mask field at request level, where there is no domain or target
  // to name.
  enableAddressed(on && request_.GetState() != 1);
  for (Choice& c : severity_) gi_enable(c.button, on);
}

// Visits every button so that one stays set and the others are cleared. The value goes into work_
// at once but reaches the caller through accept.
void REQFiltersWnd::chooseStatus(unsigned id) {
  for (Choice& c : status_) {
    const bool chosen = c.button.GetID() == id;
    c.button.SetState(chosen ? 1 : 0);
    if (chosen) work_.status = c.value;
  }
  enableSelections(id != kNotStartedButton);
}

// Same scheme as chooseStatus, but no other control depends on the severity.
void REQFiltersWnd::chooseSeverity(unsigned id) {
  for (Choice& c : severity_) {
    const bool chosen = c.button.GetID() == id;
    c.button.SetState(chosen ? 1 : 0);
    if (chosen) work_.severity = c.value;
  }
}

// Sets the buttons but does not store the level; accept works it out from their states.
void REQFiltersWnd::chooseLevel(unsigned id) {
  request_.SetState(id == kRequest ? 1 : 0);
  domain_.SetState(id == kDomain ? 1 : 0);
  target_.SetState(id == kTarget ? 1 : 0);
  // At request level both masks fall back to "*", and the field shows that before it is disabled.
  if (id == kRequest) {
    put(work_.server, sizeof work_.server, "*");
    put(work_.target, sizeof work_.target, "*");
    set_text(addressed_, work_.server, sizeof work_.server);
    enableAddressed(false);
    return;
  }
  // The field keeps its text when switching between domain and target, so a mask typed for one is
  // then read for the other.
  addressedLabel_.SetText(
      mrxcv::ResString(ResID(id == kDomain ? kTextAddressedDomain : kTextAddressedTarget), kLabelChars).Addr());
  enableAddressed(true);
}

void REQFiltersWnd::editTime(bool from) {
  // Start and end share the code below and differ in the offset, the schedule dialog and the
  // display that is refreshed.
  uint8_t* stored = work_.window + (from ? 0 : 8);
  sched_time copy{};
  std::memcpy(&copy, stored, sizeof copy);
  if (gi_date_set(&copy)) copy = sched_time{};
  int ended = 0;
  if (from) {
    ScheduleWithBefore dialog(this, kStartTitle, RequestWnd::kTitle, &copy);
    dialog.Show(0);
    ended = dialog.GetResult();
  } else {
    ScheduleWithAfter dialog(this, kStopTitle, RequestWnd::kTitle, &copy);
    dialog.Show(0);
    ended = dialog.GetResult();
  }
  // The dialog worked on a copy, so any result but OK leaves the stored time alone.
  if (ended == static_cast<int>(kOk)) std::memcpy(stored, &copy, sizeof copy);
  // The display must be refreshed from work_, because accept takes the times from the displays and
  // not from work_.window.
  sched_time shown{};
  std::memcpy(&shown, stored, sizeof shown);
  (from ? from_ : to_).SetSchedule(&shown, 0, 0);
}

void REQFiltersWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("REQFiltersWnd::ButtonClick");
  const auto id = static_cast<unsigned>(event.GetControlID());
  // The radio tables are searched first; an id found in neither falls through to the switch.
  for (const Radio& r : kStatus)
    if (r.id == id) return chooseStatus(id);
  for (const Radio& r : kSeverity)
    if (r.id == id) return chooseSeverity(id);
  switch (id) {
    case kRequest:
    case kDomain:
    case kTarget: chooseLevel(id); return;
    case kSetFrom: editTime(true); return;
    case kSetTo: editTime(false); return;
    case kOk:
      // The base class gets the OK click only when accept has stored the filter. After a refusal
      // the click ends here and the user can correct the times.
      if (accept()) MoraDlg::ButtonClick(event);
      return;
    default: MoraDlg::ButtonClick(event);
  }
}

bool REQFiltersWnd::accept() {
  UI_TRACE("REQFiltersWnd::accept");
  // Everything is gathered in a local copy, so a refusal leaves both the caller's filter and work_
  // as they were.
  rb_filter_req edited = work_;
  read_mask(server_, edited.server_id, sizeof edited.server_id, kServerChars);
  // Starts from the present level, which stays if none of the three buttons is set. The branches
  // below read the mask for the chosen level; the other mask keeps its value from work_.
  unsigned short level = *level_;
  if (domain_.GetState() == 1) {
    read_mask(addressed_, edited.server, sizeof edited.server, kNameChars, true);
    level = 1;
  } else if (target_.GetState() == 1) {
    read_mask(addressed_, edited.target, sizeof edited.target, kNameChars, true);
    level = 2;
  } else if (request_.GetState() == 1) {
    put(edited.server, sizeof edited.server, "*");
    put(edited.target, sizeof edited.target, "*");
    level = 0;
  }
  read_mask(user_, edited.user, sizeof edited.user, kUserChars);
  char seq[16] = {};
  seq_.edit()->GetText(seq, 10);
  edited.seq_no = req_filter_seq_no(seq);
  const int row = function_.GetCurrentIndex();
  // An index outside the table, such as -1 when nothing is current, gives type 0 instead of a read
  // past the table.
  edited.type = static_cast<uint16_t>(row >= 0 && row < n_functions_ ? functions_[row].value : 0);
  // Taken as typed, without read_mask, so a pattern such as "*AB" keeps the part after the star.
  char object[260] = {};
  object_.edit()->GetText(object, static_cast<int>(kObjectChars + 1));
  put(edited.object, sizeof edited.object, object);
  // Checked before anything is written to the caller; equal times pass.
  if (from_ > to_) {
    MoraInfoBox(this, RequestWnd::kTitle, kIdsOutOfOrder);
    return false;
  }
  for (ScheduleDisplay* d : {&from_, &to_}) {
    // The start goes to offset 0 and the end to offset 8, the layout fill reads.
    uint8_t* stored = edited.window + (d == &from_ ? 0 : 8);
    int priority = 0;
    if (d->isSpecial() != 0)
      std::memcpy(stored, kUnset, sizeof kUnset);
    else
      std::memcpy(stored, d->GetSchedule(&priority), 8);
  }
  *filter_ = edited;
  *level_ = level;
  // Filter and level have been written together by now, so the caller does not see one without the
  // other.
  return true;
}
