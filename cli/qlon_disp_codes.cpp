// The display converters that turn a code, a bit mask or a status into a
// catalog word (see qlon_disp.h for the contract they share). Each table
// maps a value to a message number; the word of that message, without its
// lead, is the text. Two converters (change-management status, request
// status) join several words into one text.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "cli/qlon_conv.h"
#include "cli/qlon_disp.h"
#include "cli/qlon_disp_writer.h"
#include "mora/co/log.h"
#include "mora/co/msg/cl.h"
#include "mora/co/trace.h"
#include "mora/uc/uc_record.h"
#include "mora/uc/uc_status.h"

namespace {

// One row of a converter's table. lookup compares value as a whole code, first_bit tests it as a
// mask, so a table made for one of them does not suit the other.
struct CodeWord {
  uint32_t value;
  uint16_t msg;
};

// The word of `value` in `table`, or `other`.
uint16_t lookup(std::initializer_list<CodeWord> table, uint32_t value, uint16_t other) {
  // The first row that matches decides, so a value listed twice would take the word of its earlier
  // row.
  for (const CodeWord& row : table)
    if (row.value == value) return row.msg;
  return other;
}

// The word of the first bit of `table` set in `bits`, or `other`.
uint16_t first_bit(std::initializer_list<CodeWord> table, uint32_t bits, uint16_t other) {
  // The order of the rows is the priority, not the order of the bits. With the table of
  // conv2ext_tgttype, 0x09 gives KVXCL948I because the 0x08 row comes before the 0x01 row. A row
  // of value 0 could not match here.
  for (const CodeWord& row : table)
    if ((bits & row.value) != 0) return row.msg;
  return other;
}

// The common end of the simple converters: the caller has already chosen the message, and value
// goes to the trace alone. A code that no table knows can therefore still be read from the trace,
// even though the text shows the fallback word.
void code_word(CO_CTX ctx, const char* fn, uint32_t value, uint16_t msg, char** text, uint16_t mode) {
  disp::trace_value(ctx, fn, "Value is %u", static_cast<unsigned>(value));
  disp::word(ctx, msg, text, mode);
}

constexpr uint16_t kWordYes = KVXCL507I, kWordNo = KVXCL508I, kWordPush = KVXCL630I;

// The words that the transfer, DACA and STS status fields share.
void transfer_status(CO_CTX ctx, const char* fn, uint16_t field, char** text, uint16_t mode) {
  // Takes a field already shifted down to 0..15. The value 0 has no row and shares KVXCLC13I with
  // 4 and above.
  code_word(ctx, fn, field, lookup({{1, KVXCL686I}, {2, KVXCL680I}, {3, KVXCLC12I}}, field, KVXCLC13I), text, mode);
}

// A word got from the change-file profile library, which writes the whole
// line and tells where the word starts (0 with an empty text).
template <typename Fetch>
void library_word(CO_CTX ctx, Fetch fetch, char** text, uint16_t mode) {
  // Starts empty, with offset 0, so a fetch that writes nothing gives an empty text instead of
  // stray bytes.
  char line[CO_LOG_TEXT_MAX] = "";
  uint16_t offset = 0;
  fetch(line, &offset);
  // The whole line is copied into the work area, so the local buffer may go out of scope. Text is
  // set to the word, behind its lead.
  disp::finish(ctx, disp::put_line(ctx, line, offset), text, mode);
}

// Builds the joined text of words written before it (each kept past its
// NUL) and applies the rule to the joined text.
void joined(CO_CTX ctx, std::initializer_list<std::string_view> words, char** text, uint16_t mode) {
  // The words are gathered in a string of their own because writing the result moves on in the
  // same area that holds the pieces. No separator is put between them, and an empty view adds
  // nothing.
  std::string all;
  for (std::string_view w : words) all += w;
  disp::text(ctx, all, text, mode);
}

}  // namespace

void conv2ext_allnone(CO_CTX ctx, uint16_t value, char** text, uint16_t disp_mode) {
  // Compares with 1, not with nonzero: 0 and 2 both give KVXCL944I.
  code_word(ctx, "conv2ext_allnone", value, value == 1 ? KVXCL943I : KVXCL944I, text, disp_mode);
}

void conv2ext_auth(CO_CTX ctx, uint8_t level, char** text, uint16_t disp_mode, uint16_t area) {
  // The area changes just the word for levels above 1; levels 0 and 1 read the same in every area.
  const uint16_t other = area == 2 ? KVXCL797I : KVXCL732I;
  code_word(ctx, "conv2ext_auth", level, lookup({{0, KVXCL730I}, {1, KVXCL731I}}, level, other), text, disp_mode);
}

void conv2ext_connect(CO_CTX ctx, uint8_t state, char** text, uint16_t disp_mode) {
  // The mask drops bit 0x08, which conv2ext_held reports, and the bits above it. What remains is
  // compared as a whole: 0x0A becomes 2 and gives KVXCL851I, while 3, with two bits set, falls to
  // KVXCL856I. The trace still shows the full state.
  code_word(ctx, "conv2ext_connect", state,
            lookup({{1, KVXCL850I}, {2, KVXCL851I}, {4, KVXCL852I}}, state & 7u, KVXCL856I), text, disp_mode);
}

void conv2ext_held(CO_CTX ctx, uint8_t state, char** text, uint16_t disp_mode) {
  disp::trace_value(ctx, "conv2ext_held", "Value is %u", state);
  // A clear bit gives an empty text, not a null pointer, and the position rule still applies to
  // it.
  if ((state & 0x08) == 0) return disp::text(ctx, "", text, disp_mode);
  disp::word(ctx, KVXCL853I, text, disp_mode);
}

void conv2ext_tgstat(CO_CTX ctx, uint8_t state, char** text, uint16_t disp_mode) {
  // Tests the same bit and uses the same word as conv2ext_held, but has a word for the clear bit
  // as well.
  code_word(ctx, "conv2ext_tgstat", state, (state & 0x08) ? KVXCL853I : KVXCLD51I, text, disp_mode);
}

void conv2ext_disc_mode(CO_CTX ctx, uint16_t bits, char** text, uint16_t disp_mode) {
  // Bit 0x02 counts only when 0x01 is set: 0 and 2 give KVXCLE85I, 1 gives KVXCLE86I and 3 gives
  // KVXCLE87I.
  const uint16_t msg = (bits & 0x01) == 0 ? KVXCLE85I : (bits & 0x02) ? KVXCLE87I : KVXCLE86I;
  code_word(ctx, "conv2ext_disc_mode", bits, msg, text, disp_mode);
}

void conv2ext_dtnstat(CO_CTX ctx, uint16_t status, char** text, uint16_t disp_mode) {
  // Codes 2 and 5 share a word on purpose of the table; 4 and values above 6 have no row and take
  // KVXCL592I.
  const uint16_t msg =
      lookup({{0, KVXCL591I}, {1, KVXCL590I}, {2, KVXCL593I}, {3, KVXCL594I}, {5, KVXCL593I}, {6, KVXCLC90I}}, status,
             KVXCL592I);
  code_word(ctx, "conv2ext_dtnstat", status, msg, text, disp_mode);
}

void conv2ext_filter(CO_CTX ctx, uint8_t filter, char** text, uint16_t disp_mode) {
  code_word(ctx, "conv2ext_filter", filter, lookup({{0, KVXCL678I}, {1, KVXCL679I}}, filter, KVXCL677I), text,
            disp_mode);
}

void conv2ext_immed(CO_CTX ctx, char** text, uint16_t disp_mode) { disp::word(ctx, KVXCL738I, text, disp_mode); }
void conv2ext_none(CO_CTX ctx, char** text, uint16_t disp_mode) { disp::word(ctx, KVXCL718I, text, disp_mode); }
void conv2ext_notav(CO_CTX ctx, char** text, uint16_t disp_mode) { disp::word(ctx, KVXCLD83I, text, disp_mode); }

void conv2ext_logno(CO_CTX ctx, uint16_t msg_number, char** text, uint16_t disp_mode) {
  // The value is itself the message number, so the caller must pass one that the catalog holds.
  code_word(ctx, "conv2ext_logno", msg_number, msg_number, text, disp_mode);
}

void conv2ext_origin(CO_CTX ctx, uint16_t origin, char** text, uint16_t disp_mode) {
  code_word(ctx, "conv2ext_origin", origin, origin == 0 ? KVXCL502I : KVXCL503I, text, disp_mode);
}

void conv2ext_qtype(CO_CTX ctx, uint16_t type, char** text, uint16_t disp_mode) {
  // The codes look like bits but are compared whole, so 3 gives KVXCLC17I and not the word of 1 or
  // 2.
  code_word(ctx, "conv2ext_qtype", type, lookup({{1, KVXCLC14I}, {2, KVXCLC15I}, {4, KVXCLC16I}}, type, KVXCLC17I),
            text, disp_mode);
}

void conv2ext_rbtrace(CO_CTX ctx, uint8_t state, char** text, uint16_t disp_mode) {
  code_word(ctx, "conv2ext_rbtrace", state, state == 0 ? KVXCL770I : KVXCL769I, text, disp_mode);
}

void conv2ext_retrflg(CO_CTX ctx, uint16_t flag, char** text, uint16_t disp_mode) {
  code_word(ctx, "conv2ext_retrflg", flag, flag == 0 ? KVXCL924I : KVXCL923I, text, disp_mode);
}

// Bit 0x02 of a request's ordered-list flags marks it held: it starts only
// when it is released.
void conv2ext_start_mode(CO_CTX ctx, uint16_t bits, char** text, uint16_t disp_mode) {
  code_word(ctx, "conv2ext_start_mode", bits, (bits & 0x02) ? KVXCL965I : KVXCL966I, text, disp_mode);
}

void conv2ext_tcqstat(CO_CTX ctx, uint16_t status, char** text, uint16_t disp_mode) {
  const uint16_t msg = lookup({{0, KVXCLD51I}, {1, KVXCL682I}, {2, KVXCL681I}, {3, KVXCL685I}}, status, KVXCL684I);
  code_word(ctx, "conv2ext_tcqstat", status, msg, text, disp_mode);
}

void conv2ext_tcstat(CO_CTX ctx, uint16_t status, char** text, uint16_t disp_mode) {
  // This converter and the next two each read four bits of one status word. For 0x0321 this one
  // sees 1 (KVXCL686I), conv2ext_dacastat sees 2 (KVXCL680I) and conv2ext_stsstat sees 3
  // (KVXCLC12I). The top four bits are not looked at, and the trace shows the field, not the whole
  // word.
  transfer_status(ctx, "conv2ext_tcstat", status & 0x000F, text, disp_mode);
}

void conv2ext_dacastat(CO_CTX ctx, uint16_t status, char** text, uint16_t disp_mode) {
  transfer_status(ctx, "conv2ext_dacastat", (status & 0x00F0) >> 4, text, disp_mode);
}

void conv2ext_stsstat(CO_CTX ctx, uint16_t status, char** text, uint16_t disp_mode) {
  transfer_status(ctx, "conv2ext_stsstat", (status & 0x0F00) >> 8, text, disp_mode);
}

void conv2ext_tgttype(CO_CTX ctx, uint8_t type, char** text, uint16_t disp_mode) {
  const uint16_t msg =
      first_bit({{0x08, KVXCL948I}, {0x01, KVXCL628I}, {0x10, KVXCLE59I}, {0x02, KVXCL947I}}, type, KVXCL949I);
  code_word(ctx, "conv2ext_tgttype", type, msg, text, disp_mode);
}

void conv2ext_ttype(CO_CTX ctx, uint8_t mode, char** text, uint16_t disp_mode) {
  // A mode with none of these bits reads the same as 0x02. Bit 0x08 is tested before 0x04, so 0x0C
  // gives KVXCL627I.
  const uint16_t msg = first_bit(
      {{0x01, KVXCL629I}, {0x02, kWordPush}, {0x08, KVXCL627I}, {0x04, KVXCLB27I}, {0x20, KVXCLE75I}}, mode, kWordPush);
  code_word(ctx, "conv2ext_ttype", mode, msg, text, disp_mode);
}

void conv2ext_true_false(CO_CTX ctx, uint16_t value, char** text, uint16_t disp_mode) {
  // Here 1 is the value that gives kWordYes, while in conv2ext_yesno it is 0. The two cannot be
  // swapped: 0 and 1 give opposite words in them, and 2 gives kWordNo in both.
  code_word(ctx, "conv2ext_true_false", value, value == 1 ? kWordYes : kWordNo, text, disp_mode);
}

void conv2ext_yesno(CO_CTX ctx, uint16_t value, char** text, uint16_t disp_mode) {
  code_word(ctx, "conv2ext_yesno", value, value == 0 ? kWordYes : kWordNo, text, disp_mode);
}

void conv2ext_opsys(CO_CTX ctx, uint8_t os, char** text, uint16_t disp_mode) {
  disp::trace_value(ctx, "conv2ext_opsys", "Operating system is %u", os);
  const ConvKeywordEntry* table = nullptr;
  // The table ends at a row whose word is null. A failed call, a null table and a system without a
  // row all end at the catalog word below.
  if (conv_get_ostypes(ctx, &table) == 0 && table != nullptr)
    for (const ConvKeywordEntry* row = table; row->word != nullptr; ++row)
      if (row->value == os) return disp::text(ctx, row->word, text, disp_mode);
  disp::word(ctx, KVXCL794I, text, disp_mode);
}

void conv2ext_gntoken(CO_CTX ctx, uint8_t token, char** text, uint16_t disp_mode) {
  // The two reserved tokens point text at a constant of the program: disp_mode has no effect and
  // the caller must not write through the pointer. Other tokens are written as numbers into the
  // work area.
  if (token == 254) return disp::literal("No token", text);
  if (token == 255) return disp::literal("End token", text);
  conv2ext_ulong(ctx, token, text, disp_mode);
}

void conv2ext_recfmt(CO_CTX ctx, uint8_t format, char** text, uint16_t disp_mode) {
  // As in conv2ext_gntoken, the known formats are constants that leave disp_pos alone, and other
  // values are shown as numbers.
  if (format == 1) return disp::literal("Fixed", text);
  if (format == 2) return disp::literal("Variable", text);
  conv2ext_ulong(ctx, format, text, disp_mode);
}

void conv2ext_lastreq(CO_CTX ctx, uint8_t code, char** text, uint16_t disp_mode) {
  disp::trace_value(ctx, "conv2ext_lastreq", "Code is %u", code);
  // The lambda may capture by reference because library_word calls it before returning and does
  // not keep it.
  library_word(
      ctx, [&](char* line, uint16_t* offset) { uc_cnv_lastreq(ctx, code, line, offset); }, text, disp_mode);
}

void conv2ext_laststat(CO_CTX ctx, uint8_t code, char** text, uint16_t disp_mode) {
  disp::trace_value(ctx, "conv2ext_laststat", "Code is %u", code);
  library_word(
      ctx, [&](char* line, uint16_t* offset) { uc_cnv_laststat(ctx, code, line, offset); }, text, disp_mode);
}

void conv2ext_usertype(CO_CTX ctx, const char* originator, char** text, uint16_t disp_mode) {
  // Eight characters and a NUL. The array starts as zeros and at most eight bytes are copied, so
  // the name is terminated even when originator fills its eight bytes without a NUL.
  char location[9] = "";
  std::memcpy(location, originator, strnlen(originator, 8));
  const auto* session = reinterpret_cast<const uint8_t*>(&tws_of(ctx)->rbapi_handle);
  library_word(
      ctx, [&](char* line, uint16_t* offset) { uc_cnv_userloc(ctx, location, session, line, offset); }, text,
      disp_mode);
}

// Tries the class word, then the word for the plan bits, then hexadecimal digits. The word output
// tells the caller which it got: 1 for a word, 0 for the digits.
void conv2ext_ftype(CO_CTX ctx, uint32_t file_type, char** text, uint16_t disp_mode, uint16_t raw, uint16_t* word) {
  disp::trace_value(ctx, "conv2ext_ftype", "File type is %#lx", static_cast<unsigned long>(file_type));
  constexpr uint32_t kSoftware = 0x10300000, kPlanBits = 0x00801050;
  *word = 1;
  // A nonzero raw sets the class to 0, which matches no row, so the class words are skipped. With
  // raw 1 the result is the digits; other nonzero values still allow the plan word.
  const uint32_t cls = raw != 0 ? 0 : file_type & 0xFFFF0000u;
  if (cls == kSoftware) {
    uint16_t cftype = 0;
    char name[64] = "";
    // The library gets the full file type, not just its class. If it finds no name, the general
    // word KVXCL550I is shown instead.
    if (uc_get_class_cft(ctx, file_type, &cftype, name) == 0) {
      const std::string line = disp::catalog_line(ctx, KVXCL796I, "%s", name);
      return disp::finish(ctx, disp::put_line(ctx, line, disp::kLeadLen), text, disp_mode);
    }
    return disp::word(ctx, KVXCL550I, text, disp_mode);
  }
  // Only the upper 16 bits are compared: 0x10101234 has class 0x10100000 and gives KVXCL549I.
  const uint16_t msg = lookup({{0x10100000, KVXCL549I},
                               {0x10500000, KVXCL551I},
                               {0x20100000, KVXCL552I},
                               {0x20200000, KVXCL553I},
                               {0x30100000, KVXCLD82I},
                               {0x40100000, KVXCL554I},
                               {0x40200000, KVXCL555I},
                               {0x40300000, KVXCL556I},
                               {0x40400000, KVXCL557I}},
                              cls, 0);
  if (msg != 0) return disp::word(ctx, msg, text, disp_mode);
  // All the plan bits must be set: 0x00801050 passes, 0x00801040 goes on to the digits. The class
  // was tested first, so with raw 0 a known class wins over these bits.
  if ((file_type & kPlanBits) == kPlanBits && raw != 1) return disp::word(ctx, KVXCL925I, text, disp_mode);
  // Always "0x" and eight digits, also for 0, so that the text is as long
  // as the position rule counts it.
  *word = 0;
  disp::textf(ctx, text, disp_mode, "0x%08lx", static_cast<unsigned long>(file_type));
}

void conv2ext_qetype(CO_CTX ctx, uint16_t type, uint32_t flags, char** text, uint16_t disp_mode) {
  // Send, retrieve, uncataloged retrieve, uncataloged send: the first set wins.
  auto transfer = [flags](uint16_t send, uint16_t retrieve, uint16_t unc_retrieve, uint16_t unc_send, uint16_t none) {
    // The row order decides when several bits are set: flags 0x42 give the retrieve word, since
    // 0x02 is tested before 0x40. With none of the four set, the caller's none is used.
    return first_bit({{0x01, send}, {0x02, retrieve}, {0x80, unc_retrieve}, {0x40, unc_send}}, flags, none);
  };
  const bool unc_delete = (flags & 0x100) != 0, unc_initiate = (flags & 0x200) != 0;
  uint16_t msg = 0;
  // Types 21, 24, 25 and 26 choose by the same flags as 5, 8, 9 and 10, with words of their own.
  // Types 9 and 10 differ only when no transfer bit is set.
  switch (type) {
    case 5:
      msg = unc_initiate ? KVXCLC69I : KVXCL605I;
      break;
    case 8:
      msg = unc_delete ? KVXCLC68I : KVXCL604I;
      break;
    case 9:
      msg = transfer(KVXCL687I, KVXCL688I, KVXCLC67I, KVXCLC66I, KVXCL614I);
      break;
    case 10:
      msg = transfer(KVXCL687I, KVXCL688I, KVXCLC67I, KVXCLC66I, KVXCL606I);
      break;
    case 21:
      msg = unc_initiate ? KVXCLD58I : KVXCLD59I;
      break;
    case 24:
      msg = unc_delete ? KVXCLD60I : KVXCLD61I;
      break;
    case 25:
      msg = transfer(KVXCLD62I, KVXCLD63I, KVXCLD64I, KVXCLD65I, KVXCLD66I);
      break;
    case 26:
      msg = transfer(KVXCLD62I, KVXCLD63I, KVXCLD64I, KVXCLD65I, KVXCLD67I);
      break;
    default:
      msg =
          lookup({{1, KVXCL607I},  {2, KVXCL608I},  {3, KVXCL602I},  {4, KVXCL603I},  {11, KVXCL613I}, {12, KVXCL612I},
                  {13, KVXCL615I}, {14, KVXCL609I}, {64, KVXCL969I}, {65, KVXCL970I}, {66, KVXCL971I}, {71, KVXCL968I},
                  {73, KVXCLD95I}, {74, KVXCLE53I}, {75, KVXCLE54I}, {17, KVXCLD54I}, {18, KVXCLD55I}, {19, KVXCLD56I},
                  {20, KVXCLD57I}, {22, KVXCLE60I}, {23, KVXCLE61I}, {27, KVXCLE70I}, {28, KVXCLE71I}, {29, KVXCLE62I},
                  {30, KVXCLE63I}, {31, KVXCLE64I}, {32, KVXCLE65I}, {33, KVXCLE66I}, {34, KVXCLE67I}, {35, KVXCLE68I},
                  {36, KVXCLE69I}, {37, KVXCLE72I}, {38, KVXCLD96I}},
                 type, 0);
      // Message 0 marks a type without a row. It is traced and shown with KVXCL977I, so the caller
      // gets a text all the same.
      if (msg == 0) {
        CL_TRC(ctx, 2, "conv2ext_qetype", "Internal error - unknown request type");
        msg = KVXCL977I;
      }
  }
  disp::trace_value(ctx, "conv2ext_qetype", "Type is %u, flags %#lx", type, static_cast<unsigned long>(flags));
  disp::word(ctx, msg, text, disp_mode);
}

void conv2ext_status(CO_CTX ctx, uint8_t status, char** text, uint16_t disp_mode) {
  disp::trace_value(ctx, "conv2ext_status", "Status is %#x", status);
  // The low four bits are the state and the upper bits are flags that add words before it. For
  // 0x23 the text is KVXCL728I, KVXCL806I and KVXCL566I, in that order.
  const unsigned state = status & 0x0Fu;
  std::string_view in_doubt, pending, not_verified;
  if (status & 0x20) in_doubt = disp::word_kept(ctx, KVXCL728I);
  if (status & 0x40) pending = disp::word_kept(ctx, KVXCL729I);
  // Bit 0x80 has two uses: its absence adds this word to a nonzero state, and for state 0 it
  // chooses between KVXCL571I and KVXCL572I below.
  if (state != 0 && (status & 0x80) == 0) not_verified = disp::word_kept(ctx, KVXCL806I);
  const uint16_t msg = state == 0 ? ((status & 0x80) ? KVXCL571I : KVXCL572I)
                                  : lookup({{1, KVXCL565I},
                                            {2, KVXCL568I},
                                            {3, KVXCL566I},
                                            {4, KVXCL569I},
                                            {5, KVXCL567I},
                                            {6, KVXCL570I},
                                            {8, KVXCL881I},
                                            {9, KVXCL882I},
                                            {10, KVXCL574I},
                                            {11, KVXCL792I},
                                            {12, KVXCL793I}},
                                           state, KVXCL727I);
  // word_kept moves disp_pos past each piece, so this word does not overwrite the earlier ones
  // before joined reads them.
  const std::string_view state_word = disp::word_kept(ctx, msg);
  joined(ctx, {in_doubt, pending, not_verified, state_word}, text, disp_mode);
}

void conv2ext_reqstat(CO_CTX ctx, uint16_t status, char** text, uint16_t annotate, uint16_t disp_mode) {
  disp::trace_value(ctx, "conv2ext_reqstat", "Request status is %u", status);
  // Whole values are compared, so a combination of bits without its own row is unknown. 65 and 66
  // share one word.
  uint16_t msg = lookup({{17, KVXCL978I},
                         {18, KVXCL979I},
                         {33, KVXCL980I},
                         {65, KVXCL981I},
                         {66, KVXCL981I},
                         {129, KVXCL982I},
                         {257, KVXCL983I},
                         {258, KVXCL984I},
                         {259, KVXCL985I},
                         {260, KVXCL986I},
                         {513, KVXCL987I},
                         {1025, KVXCL988I}},
                        status, 0);
  if (msg == 0) {
    // An unknown status is logged with its number, because the word shown for it does not carry
    // the value.
    co_log2(ctx, KVXCL967E, nullptr, CO_MSG_LOG, nullptr, "%u", status);
    msg = KVXCL989I;
  }
  const std::string_view status_word = disp::word_kept(ctx, msg);
  std::string_view note;
  // The note is added for 65 and 66 alone, and only if the caller asks; otherwise it stays empty
  // and joined adds nothing.
  if (annotate != 0 && (status == 65 || status == 66)) note = disp::word_kept(ctx, KVXCLD81I);
  joined(ctx, {status_word, note}, text, disp_mode);
}
