// File attribute strings (see attrstr.h for the three forms).
//
// The UNIX permission string is checked position by position against a table
// of the characters each position allows and the bits each one stands for;
// the general and NetWare strings against their alphabets. Printing walks the
// same tables, so each form is written down once.
#include "mora/co/attrstr.h"

#include <array>
#include <cstring>
#include <string_view>

#include "mora/co/fileattr.h"
#include "mora/co/trace.h"

namespace {

constexpr uint16_t kDevBits = 0x2000 | 0x1000;  // character device, pipe
constexpr uint32_t kDirBit = 0x4000;
constexpr uint32_t kRegBit = 0x8000;

// One character that a position of the UNIX string allows, with its bits.
struct UxChar {
  char c;
  uint32_t bits;
};

// Positions 2 to 10; position 1 (file type) is handled apart. The first
// entry of each position is its plain letter, the others its special forms;
// "-" (no bits) is allowed everywhere.
struct UxPos {
  uint32_t exec;     // the position's permission bit
  uint32_t special;  // set-user-id, set-group-id or sticky; 0 for none
  std::string_view letters;  // plain, special with exec, special without exec
};

constexpr std::array<UxPos, 9> kUxPos = {{
    {0x0100, 0, "r"},      {0x0080, 0, "w"},      {0x0040, 0x0800, "xsS"},
    {0x0020, 0, "r"},      {0x0010, 0, "w"},      {0x0008, 0x0400, "xsSl"},
    {0x0004, 0, "r"},      {0x0002, 0, "w"},      {0x0001, 0x0200, "xtT"},
}};

// The bits that character c stands for at position p, or false when the
// position does not allow it.
bool ux_char_bits(const UxPos& p, char c, uint32_t* bits) {
  if (c == '-') {
    *bits = 0;
    return true;
  }
  auto at = p.letters.find(c);
  if (at == std::string_view::npos) return false;
  *bits = at == 0 ? p.exec : at == 1 ? p.exec | p.special : p.special;
  return true;
}

struct Letter {
  char c;
  uint16_t bit;
};

constexpr std::array<Letter, 6> kGenLetters = {
    {{'R', 0x01}, {'A', 0x20}, {'H', 0x02}, {'S', 0x04}, {'X', 0x08}, {'B', 0x80}}};
constexpr std::array<Letter, 7> kNwLetters = {{{'T', 0x0010},
                                              {'R', 0x0040},
                                              {'W', 0x0080},
                                              {'P', 0x0100},
                                              {'N', 0x0200},
                                              {'D', 0x0400},
                                              {'C', 0x1000}}};

template <size_t N>
void letters_to_str(const std::array<Letter, N>& alphabet, uint16_t bits, char* out) {
  for (size_t i = 0; i < N; ++i) out[i] = (bits & alphabet[i].bit) ? alphabet[i].c : '-';
  out[N] = '\0';
}

struct LetterErrors {
  uint16_t length, twice, bad_char;
  const char* bad_char_trace;
};

// Parses a string of letters of the alphabet and "-" in any order.
template <size_t N>
uint16_t str_to_letters(CO_CTX ctx, const char* fn, const std::array<Letter, N>& alphabet,
                        const LetterErrors& err, const char* s, uint16_t* bits_out) {
  *bits_out = 0;
  size_t len = std::strlen(s);
  if (len > N) {
    co_trc2(ctx, 5, TRC_CO, fn, "attribute string %s is too long (%lu characters)", s,
            static_cast<unsigned long>(len));
    return err.length;
  }
  for (size_t pos = 0; pos < len; ++pos) {
    char c = s[pos];
    if (c == '-') continue;
    const Letter* l = nullptr;
    for (const auto& cand : alphabet)
      if (cand.c == c) l = &cand;
    if (!l) {
      co_trc2(ctx, 5, TRC_CO, fn, err.bad_char_trace, c, s, static_cast<short>(pos));
      return err.bad_char;
    }
    if (*bits_out & l->bit) {
      co_trc2(ctx, 5, TRC_CO, fn, "Bit %hu already set - char %c (position %hu) already used.",
              l->bit, c, static_cast<unsigned short>(pos));
      return err.twice;
    }
    *bits_out |= l->bit;
  }
  return 0;
}

}  // namespace

uint16_t co_uxatr_to_str(CO_CTX ctx, uint32_t mode, char* string_out) {
  CO_TRACE_FUNCTION(ctx);
  if (mode & kDevBits) {
    co_trc2(ctx, 5, TRC_CO, "co_uxatr_to_str", "UNIX attribute %08lo has device bit(s) set",
            static_cast<unsigned long>(mode));
    return co_trc_fn_.ret(CO_RC_DEVICE_ATTR);
  }
  char s[11];
  s[0] = (mode & kDirBit) ? 'd' : '-';
  for (size_t i = 0; i < kUxPos.size(); ++i) {
    const UxPos& p = kUxPos[i];
    bool exec = mode & p.exec;
    bool special = p.special && (mode & p.special);
    char c = '-';
    if (special)
      c = exec ? p.letters[1] : p.letters[2];
    else if (exec)
      c = p.letters[0];
    s[i + 1] = c;
  }
  s[10] = '\0';
  std::memcpy(string_out, s, sizeof s);
  co_trc2(ctx, 1, TRC_CO, "co_uxatr_to_str", "UNIX attribute string = %s", string_out);
  return co_trc_fn_.ret(0);
}

uint16_t co_str_to_uxatr(CO_CTX ctx, const char* string, uint32_t* mode_out) {
  CO_TRACE_FUNCTION(ctx);
  *mode_out = 0;
  size_t len = std::strlen(string);
  if (len != 10) {
    co_trc2(ctx, 5, TRC_CO, "co_str_to_uxatr",
            "UNIX attribute string %s is the wrong size (%lu characters)", string,
            static_cast<unsigned long>(len));
    return co_trc_fn_.ret(CO_RC_UXATR_LENGTH);
  }
  auto bad = [&](short pos) {
    co_trc2(ctx, 5, TRC_CO, "co_str_to_uxatr",
            "Invalid character %c in UNIX attribute string %s, position %hd", string[pos - 1],
            string, pos);
    return co_trc_fn_.ret(CO_RC_UXATR_CHAR);
  };
  switch (string[0]) {
    case 'd': *mode_out |= kDirBit; break;
    case '-': *mode_out |= kRegBit; break;
    default: return bad(1);
  }
  for (size_t i = 0; i < kUxPos.size(); ++i) {
    uint32_t bits;
    if (!ux_char_bits(kUxPos[i], string[i + 1], &bits)) return bad(static_cast<short>(i + 2));
    *mode_out |= bits;
  }
  co_trc2(ctx, 1, TRC_CO, "co_str_to_uxatr", "UNIX attribute string = %s", string);
  return co_trc_fn_.ret(0);
}

uint16_t co_genatr_to_str(CO_CTX ctx, uint8_t bits, char* string_out) {
  CO_TRACE_FUNCTION(ctx);
  letters_to_str(kGenLetters, bits, string_out);
  co_trc2(ctx, 1, TRC_CO, "co_genatr_to_str", "General attribute value = 0x%hx",
          static_cast<unsigned short>(bits));
  return co_trc_fn_.ret(0);
}

uint16_t co_str_to_genatr(CO_CTX ctx, const char* string, uint8_t* bits_out) {
  CO_TRACE_FUNCTION(ctx);
  static constexpr LetterErrors kErr = {CO_RC_GENATR_LENGTH, CO_RC_GENATR_TWICE,
                                        CO_RC_GENATR_CHAR,
                                        "Invalid character %c in General attr string %s, position %hd"};
  uint16_t bits = 0;
  uint16_t rc = str_to_letters(ctx, "co_str_to_genatr", kGenLetters, kErr, string, &bits);
  *bits_out = static_cast<uint8_t>(bits);
  if (rc == 0)
    co_trc2(ctx, 1, TRC_CO, "co_str_to_genatr", "General attribute value = 0x%hx", bits);
  return co_trc_fn_.ret(rc);
}

uint16_t co_nwatr_to_str(CO_CTX ctx, uint16_t bits, char* string_out) {
  CO_TRACE_FUNCTION(ctx);
  letters_to_str(kNwLetters, bits, string_out);
  co_trc2(ctx, 1, TRC_CO, "co_nwatr_to_str", "Netware extended attribute string = %s",
          string_out);
  return co_trc_fn_.ret(0);
}

uint16_t co_str_to_nwatr(CO_CTX ctx, const char* string, uint16_t* bits_out) {
  CO_TRACE_FUNCTION(ctx);
  static constexpr LetterErrors kErr = {CO_RC_NWATR_LENGTH, CO_RC_NWATR_TWICE, CO_RC_NWATR_CHAR,
                                        "Invalid char %c in Netware ext attr string %s, position %hd"};
  uint16_t rc = str_to_letters(ctx, "co_str_to_nwatr", kNwLetters, kErr, string, bits_out);
  if (rc == 0)
    co_trc2(ctx, 1, TRC_CO, "co_str_to_nwatr", "Netware extended attribute string = %s",
            string);
  return co_trc_fn_.ret(rc);
}

uint16_t co_def_attrs(CO_CTX ctx, uint16_t kind, void* file_info) {
  CO_TRACE_FUNCTION(ctx);
  auto* fi = static_cast<FILE_INFO*>(file_info);
  uint8_t override_attrs = reinterpret_cast<const uint8_t*>(file_info)[sizeof(FILE_INFO)];
  if (!(override_attrs & 0x08)) std::memcpy(fi->owner_name, "Administrator", sizeof fi->owner_name);
  if (!(override_attrs & 0x10)) {
    std::memset(fi->group_name, 0, sizeof fi->group_name);
    std::memcpy(fi->group_name, "KVXADMN", 7);
  }
  if (!(override_attrs & 0x01)) fi->vantix_file_attr = kind ? 0x01E8 : 0x41ED;
  if (!(override_attrs & 0x02)) fi->general_file_attr = 0;
  if (!(override_attrs & 0x04)) fi->nwext_file_attr = 0x1000;
  return co_trc_fn_.ret(0);
}
