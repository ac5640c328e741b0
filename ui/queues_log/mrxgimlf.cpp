// The message log's include dialog (mrxgimlf.h).
#include "ui/queues_log/mrxgimlf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "mora/rb/rb_log.h"
#include "ui/common/morabox.h"
#include "ui/common/morasch.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"
#include "ui/queues_log/mrxgimlg.h"

using mrxcv::MoraErrorBox;

namespace {

constexpr unsigned kErrors = 4315, kWarnings = 4314, kInformation = 4313, kMlfSource = 4415, kStart = 4441, kEnd = 4442,
                   kSetStart = 4419, kSetEnd = 4418, kSeqFrom = 4412, kSeqTo = 4413, kRecFrom = 6040, kRecTo = 6041,
                   kMlfDomain = 6042, kMlfUser = 6043, kEntryId = 6044, kCorrelated = 4414, kDefaults = 4440,
                   kMlfOk = 4001;
constexpr unsigned kFromBeginning = 3463, kAtEnd = 3464, kMlfStartTitle = 3070, kMlfStopTitle = 3071;
constexpr unsigned kBadTime = 3552, kBadSequence = 3554, kBadRecursion = 7651;
// A sequence number takes up to ten digits (its open end, 4294967295, is
// what Defaults writes); a recursion number five.
constexpr unsigned kSourceChars = 63, kSequenceChars = 10, kRecursionChars = 9, kTextChars = 15;

HELP_TABLE_ENTRY kMlfHelp[] = {{4415, 620}, {4313, 621}, {4314, 627}, {4315, 628}, {4419, 622},
                               {4418, 623}, {4414, 624}, {4412, 625}, {4413, 626}, {4001, 75},
                               {2, 76},     {4440, 629}, {4008, 3073}};
static_assert(std::size(kMlfHelp) == 13);

// The labels: control id, text, column, row, columns spanned.
struct Label {
  unsigned id, text;
  int column, row, span;
};
// The constructor's initialisers and the labels array in _build both use this table by index, so
// the three orders must agree. Entry 3, for example, is control 4453 with text 6325 at column 3,
// row 10, and belongs to startLabel_.
constexpr Label kMlfLabels[] = {{4450, 6236, 2, 2, 4},  {4451, 6364, 2, 7, 3},  {4452, 6324, 2, 9, 4},
                                {4453, 6325, 3, 10, 2}, {4454, 6326, 3, 11, 2}, {4455, 6327, 2, 13, 4},
                                {4456, 6328, 3, 14, 1}, {4457, 6329, 6, 14, 1}, {4458, 6348, 2, 16, 4},
                                {4459, 6328, 3, 17, 1}, {4460, 6329, 6, 17, 1}, {4461, 6344, 2, 19, 4},
                                {4462, 6345, 2, 20, 4}, {4463, 6347, 2, 21, 4}};

void mlf_set_text(MoraEntryField& field, const std::string& text) { field.edit()->SetText(text.c_str()); }

// The filter holds an empty string where the dialog shows a star. load uses the first function and
// accept the second, so an untouched star goes back as empty, and a field the user clears is
// stored the same way.
std::string star_if_empty(std::string text) { return text.empty() ? "*" : text; }
std::string empty_if_star(std::string text) { return text == "*" ? std::string() : text; }

sched_time sched_of(const mrx_date& d, const mrx_time& t) {
  return sched_time{d.year, d.month, d.day, t.hour, t.minute, t.second, 0};
}

// A time is later than another by date, then by time of day.
bool later(const sched_time& a, const sched_time& b) {
  // The parts are packed into one number with the year on top, so a single comparison settles the
  // date before the time. 1 February 00:00:00 beats 31 January 23:59:59 of the same year, because
  // the month sits at bit 32, above the day, hour, minute and second.
  const auto key = [](const sched_time& s) {
    return (static_cast<uint64_t>(s.year) << 40) | (static_cast<uint64_t>(s.month) << 32) |
           (static_cast<uint64_t>(s.day) << 24) | (static_cast<uint64_t>(s.hour) << 16) |
           (static_cast<uint64_t>(s.minute) << 8) | s.second;
  };
  return key(a) > key(b);
}

}  // namespace

// The checks run in the order time, sequence, recursion, and the first that fails gives the
// message and the control to focus; a message of 0 means accepted. The two callers each fill a
// part of the form and leave the rest at MLFilterForm's initial values.
MLRefusal ml_check_form(const MLFilterForm& f) {
  // If either time is special, the two are not compared. Equal times pass, since later is a strict
  // comparison.
  if (sched_is_special(f.start) == 0 && sched_is_special(f.end) == 0 && later(f.start, f.end))
    return {kBadTime, kSetStart};
  // Equal bounds are accepted: from 5 to 5 selects the single number 5.
  if (f.seq_from > f.seq_to) return {kBadSequence, kSeqFrom};
  if (f.rec_to < f.rec_from) return {kBadRecursion, kRecFrom};
  return {0, 0};
}

// Text without leading digits, such as an empty field, gives 0.
uint32_t ml_number(const char* text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 10)); }

// The text is read in 64 bits so that a value too large for 32 is seen before the cast. 4294967295
// passes; 4294967296, which also has ten digits, is refused and leaves out unchanged. An empty
// field gives 0 and passes.
bool ml_sequence(const char* text, uint32_t& out) {
  const unsigned long long n = std::strtoull(text, nullptr, 10);
  if (n > UINT32_MAX) return false;
  out = static_cast<uint32_t>(n);
  return true;
}

// The dialog edits its controls and its own copies of the two times; accept alone writes to
// filters_, so Cancel leaves the stored filter as it was. The filter block and the owner are kept
// as bare pointers and must outlive the dialog.
MLFiltersWnd::MLFiltersWnd(MessageLogWnd* owner, uint8_t* filters)
    : MoraDlg(owner, kDialogId, kTitle, 0, static_cast<unsigned short>(std::size(kMlfHelp)), kMlfHelp,
              kButtonOk | kButtonCancel | kButtonHelp, 0),
      severityLabel_(this, ResID(kMlfLabels[0].id)),
      sourceLabel_(this, ResID(kMlfLabels[1].id)),
      timeLabel_(this, ResID(kMlfLabels[2].id)),
      startLabel_(this, ResID(kMlfLabels[3].id)),
      endLabel_(this, ResID(kMlfLabels[4].id)),
      seqLabel_(this, ResID(kMlfLabels[5].id)),
      seqFrom_(this, ResID(kMlfLabels[6].id)),
      seqTo_(this, ResID(kMlfLabels[7].id)),
      recLabel_(this, ResID(kMlfLabels[8].id)),
      recFrom_(this, ResID(kMlfLabels[9].id)),
      recTo_(this, ResID(kMlfLabels[10].id)),
      domainLabel_(this, ResID(kMlfLabels[11].id)),
      userLabel_(this, ResID(kMlfLabels[12].id)),
      idLabel_(this, ResID(kMlfLabels[13].id)),
      errors_(this, ResID(kErrors)),
      warnings_(this, ResID(kWarnings)),
      information_(this, ResID(kInformation)),
      source_(this, ResID(kMlfSource), kFieldNoBlank, nullptr, 1),
      seqFromField_(this, ResID(kSeqFrom), kFieldDigits, nullptr, 1),
      seqToField_(this, ResID(kSeqTo), kFieldDigits, nullptr, 1),
      recFromField_(this, ResID(kRecFrom), kFieldDigits, nullptr, 1),
      recToField_(this, ResID(kRecTo), kFieldDigits, nullptr, 1),
      domain_(this, ResID(kMlfDomain), kFieldAnyText, nullptr, 1),
      user_(this, ResID(kMlfUser), kFieldAnyText, nullptr, 1),
      entryId_(this, ResID(kEntryId), kFieldAnyText, nullptr, 1),
      start_(this, ResID(kStart), kFromBeginning),
      end_(this, ResID(kEnd), kAtEnd),
      setStart_(this, ResID(kSetStart)),
      setEnd_(this, ResID(kSetEnd)),
      correlated_(this, ResID(kCorrelated)),
      filters_(filters),
      owner_(owner) {
  UI_TRACE("MLFiltersWnd constructor");
  defaults_ = _addPushButton(ResID(kDefaults), 1, 0);
  _build();
  source_.edit()->SetTextLimit(kSourceChars);
  for (MoraEntryField* f : {&seqFromField_, &seqToField_})
    f->edit()->SetTextLimit(kSequenceChars);
  for (MoraEntryField* f : {&recFromField_, &recToField_})
    f->edit()->SetTextLimit(kRecursionChars);
  for (MoraEntryField* f : {&domain_, &user_, &entryId_})
    f->edit()->SetTextLimit(kTextChars);
  load();
}

MLFiltersWnd::~MLFiltersWnd() { UI_TRACE("MLFiltersWnd destructor"); }

void MLFiltersWnd::_build() {
  UI_TRACE("MLFiltersWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  FixedText* labels[] = {&severityLabel_, &sourceLabel_, &timeLabel_, &startLabel_, &endLabel_,
                         &seqLabel_,      &seqFrom_,     &seqTo_,     &recLabel_,   &recFrom_,
                         &recTo_,         &domainLabel_, &userLabel_, &idLabel_};
  for (size_t i = 0; i < std::size(kMlfLabels); ++i)
    labels[i]->_setPositionAndStyle(g, kMlfLabels[i].column, kMlfLabels[i].row, kMlfLabels[i].span, 1,
                                    ResID(kMlfLabels[i].text), none);
  errors_._setPositionAndStyle(g, 3, 3, 6, 1, ResID(kErrors), none);
  warnings_._setPositionAndStyle(g, 3, 4, 6, 1, ResID(kWarnings), none);
  information_._setPositionAndStyle(g, 3, 5, 6, 1, ResID(kInformation), none);
  source_._setPositionAndStyle(g, 6, 7, 5, 1, ResID(0), none);
  start_._setPositionAndStyle(g, 4, 10, 3, 1, ResID(0), none);
  setStart_._setPositionAndStyle(g, 8, 10, 2, 1, ResID(kSetStart), none);
  end_._setPositionAndStyle(g, 4, 11, 3, 1, ResID(0), none);
  setEnd_._setPositionAndStyle(g, 8, 11, 2, 1, ResID(kSetEnd), none);
  seqFromField_._setPositionAndStyle(g, 4, 14, 2, 1, ResID(0), none);
  seqToField_._setPositionAndStyle(g, 7, 14, 1, 1, ResID(0), none);
  recFromField_._setPositionAndStyle(g, 4, 17, 2, 1, ResID(0), none);
  recToField_._setPositionAndStyle(g, 7, 17, 1, 1, ResID(0), none);
  domain_._setPositionAndStyle(g, 6, 19, 5, 1, ResID(0), none);
  user_._setPositionAndStyle(g, 6, 20, 5, 1, ResID(0), none);
  entryId_._setPositionAndStyle(g, 6, 21, 5, 1, ResID(0), none);
  correlated_._setPositionAndStyle(g, 2, 23, 8, 1, ResID(kCorrelated), none);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (FixedText* t : labels) t->_migrate(canvas, at);
  // The casts give the braced list one element type; without them the loop could not bind the two
  // fields as FixedText pointers.
  for (FixedText* t : {static_cast<FixedText*>(&start_), static_cast<FixedText*>(&end_)}) t->_migrate(canvas, at);
  MoraEntryField* fields[] = {&source_,      &seqFromField_, &seqToField_, &recFromField_,
                              &recToField_,  &domain_,       &user_,       &entryId_};
  for (MoraEntryField* f : fields) f->_migrate(canvas, at);
  for (RadioButton* r : {&errors_, &warnings_, &information_}) {
    r->_migrate(canvas, at, 1);
    // The dialog keeps the three choices itself.
    static_cast<corbel::RadioButton*>(r->_platform())->setExclusive(false);
  }
  setStart_._migrate(canvas, at, 1);
  setEnd_._migrate(canvas, at, 1);
  correlated_._migrate(canvas, at, 1);
  _tidyUp();
  for (MoraEntryField* f : fields) f->GetControl()->_setEnterButton(_okButton());
  for (Control* c : std::initializer_list<Control*>{&errors_, &warnings_, &information_, &correlated_})
    c->_setEnterButton(_okButton());
}

void MLFiltersWnd::load() {
  const uint8_t* b = filters_;
  const RB_QM_FILTER f = rb_qm_get_filter(b);
  // The working copies are filled first, because the schedule fields further down are set from
  // them and the two time dialogs edit them.
  workStart_ = sched_of(f.start_date, f.start_time);
  workEnd_ = sched_of(f.stop_date, f.stop_time);
  // The field is disabled but still filled below, so accept reads the stored source back from it
  // and the filter keeps its value.
  if (ml_source_hidden(gi_rights())) {
    source_.Disable();
    sourceLabel_.Disable();
  }
  // Level 1 selects information, 2 warnings, and a different value falls to errors. accept maps
  // the choice back to 1, 2 or 3, so a stored level outside that range would become 3 on OK.
  setSeverity(f.level == 1 ? kInformation : f.level == 2 ? kWarnings : kErrors);
  correlated_.SetChecked(f.correlated_only != 0 ? 1 : 0);
  char number[16];
  const std::pair<MoraEntryField*, unsigned long> numbers[] = {
      {&seqFromField_, f.seq_first}, {&seqToField_, f.seq_last}, {&recFromField_, f.rec_first}, {&recToField_, f.rec_last}};
  for (const auto& [field, value] : numbers) {
    std::snprintf(number, sizeof number, "%lu", value);
    mlf_set_text(*field, number);
  }
  mlf_set_text(source_, star_if_empty(f.target));
  mlf_set_text(domain_, star_if_empty(f.server));
  mlf_set_text(user_, star_if_empty(f.user));
  mlf_set_text(entryId_, star_if_empty(f.subreq));
  start_.SetSchedule(&workStart_, 0, 0);
  end_.SetSchedule(&workEnd_, 0, 0);
  _setFocusControl(&errors_);
}

// Because _build turned off the platform's own exclusivity, this sets all three buttons: the one
// named goes on and the others off. An id that is none of the three would leave the dialog without
// a choice.
void MLFiltersWnd::setSeverity(unsigned id) {
  errors_.SetState(id == kErrors ? 1 : 0);
  warnings_.SetState(id == kWarnings ? 1 : 0);
  information_.SetState(id == kInformation ? 1 : 0);
}

// This resets the dialog alone; the stored filter waits for OK. The source, domain, user and entry
// id fields keep their text.
void MLFiltersWnd::defaults() {
  workStart_ = sched_time{};
  workEnd_ = sched_time{};
  correlated_.SetChecked(0);
  setSeverity(kInformation);
  mlf_set_text(seqFromField_, "1");
  // This is the largest 32-bit number, the highest that ml_sequence accepts. The recursion end
  // below, 65535, is likewise the largest value of the 16-bit field that accept converts it to.
  mlf_set_text(seqToField_, "4294967295");
  mlf_set_text(recFromField_, "0");
  mlf_set_text(recToField_, "65535");
  start_.SetSchedule(&workStart_, 0, 0);
  end_.SetSchedule(&workEnd_, 0, 0);
}

void MLFiltersWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("MLFiltersWnd::ButtonClick");
  const auto id = static_cast<unsigned>(event.GetControlID());
  switch (id) {
    case kErrors:
    case kWarnings:
    case kInformation: setSeverity(id); return;
    case kSetStart: {
      // The dialog is given workStart_ itself, so start_ has to be refreshed from it once Show
      // returns. Nothing reaches the stored filter here. The end time below works the same way
      // with workEnd_.
      ScheduleWithBefore dialog(this, kMlfStartTitle, MessageLogWnd::kTitle, &workStart_);
      dialog.Show(0);
      start_.SetSchedule(&workStart_, 0, 0);
      return;
    }
    case kSetEnd: {
      ScheduleWithAfter dialog(this, kMlfStopTitle, MessageLogWnd::kTitle, &workEnd_);
      dialog.Show(0);
      end_.SetSchedule(&workEnd_, 0, 0);
      return;
    }
    case kDefaults: defaults(); return;
    // The event goes along because accept decides whether MoraDlg gets to see the click: after a
    // refusal it does not, and the user can correct the input.
    case kMlfOk:
      accept(event);
      return;
    default: MoraDlg::ButtonClick(event);
  }
}

// The result is 1 for acceptable values and 0 after a refusal. The message has then been shown and
// the focus moved, so the caller just has to stop.
int MLFiltersWnd::check_ranges(unsigned long from, unsigned long to) {
  MLFilterForm form;
  form.start = workStart_;
  form.end = workEnd_;
  form.seq_from = static_cast<uint32_t>(from);
  form.seq_to = static_cast<uint32_t>(to);
  const MLRefusal refusal = ml_check_form(form);
  if (refusal.message == 0) return 1;
  refuse(refusal);
  return 0;
}

int MLFiltersWnd::check_rec_ranges(unsigned short from, unsigned short to) {
  MLFilterForm form;
  form.rec_from = from;
  form.rec_to = to;
  const MLRefusal refusal = ml_check_form(form);
  if (refusal.message == 0) return 1;
  refuse(refusal);
  return 0;
}

void MLFiltersWnd::refuse(const MLRefusal& refusal) {
  MoraErrorBox(this, MessageLogWnd::kTitle, refusal.message);
  // kSeqTo comes from accept, when the end number does not fit 32 bits; ml_check_form never names
  // it. kRecFrom has no case of its own and is served by the default.
  switch (refusal.focus) {
    case kSetStart: setStart_.SetFocus(); break;
    case kSeqFrom: seqFromField_.SetFocus(); break;
    case kSeqTo: seqToField_.SetFocus(); break;
    default: recFromField_.SetFocus(); break;
  }
}

// The checks all come before the first write, so refused input leaves the stored filter as it was.
// The two sequence numbers are tested for size first, because check_ranges narrows what it gets to
// 32 bits.
void MLFiltersWnd::accept(ControlEvt event) {
  uint32_t seq_from = 0, seq_to = 0;
  if (!ml_sequence(gi_text_of(seqFromField_, 255).c_str(), seq_from)) return refuse({kBadSequence, kSeqFrom});
  if (!ml_sequence(gi_text_of(seqToField_, 255).c_str(), seq_to)) return refuse({kBadSequence, kSeqTo});
  const auto rec_from = static_cast<uint16_t>(ml_number(gi_text_of(recFromField_, 255).c_str()));
  const auto rec_to = static_cast<uint16_t>(ml_number(gi_text_of(recToField_, 255).c_str()));
  // The first refusal ends the test, so a single message box appears even when both ranges are
  // wrong.
  if (check_ranges(seq_from, seq_to) == 0 || check_rec_ranges(rec_from, rec_to) == 0) return;
  // The filter is read again and then changed, so a field that this dialog does not show goes back
  // with its stored value.
  RB_QM_FILTER f = rb_qm_get_filter(filters_);
  f.start_date = mrx_date{workStart_.year, workStart_.month, workStart_.day};
  f.start_time = mrx_time{workStart_.hour, workStart_.minute, workStart_.second, 0};
  f.stop_date = mrx_date{workEnd_.year, workEnd_.month, workEnd_.day};
  f.stop_time = mrx_time{workEnd_.hour, workEnd_.minute, workEnd_.second, 0};
  f.correlated_only = correlated_.isChecked() != 0 ? 1 : 0;
  f.seq_first = seq_from;
  f.seq_last = seq_to;
  f.rec_first = rec_from;
  f.rec_last = rec_to;
  f.target = empty_if_star(gi_text_of(source_, 255));
  f.server = empty_if_star(gi_text_of(domain_, 255));
  f.user = empty_if_star(gi_text_of(user_, 255));
  f.subreq = empty_if_star(gi_text_of(entryId_, 255));
  f.level = information_.GetState() != 0 ? 1 : warnings_.GetState() != 0 ? 2 : 3;
  rb_qm_put_filter(filters_, f);
  // The new filter must be in the block before the owner shows its entries again. MoraDlg gets the
  // OK click last, when nothing can be refused any more.
  owner_->show_entries();
  MoraDlg::ButtonClick(event);
}
