// Server objects for the tests, built field by field: GDS variables,
// sub-fields, and a request and a report that parse clean under the grammar.
// A test changes one part of a sample to show one rule.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "mora/fs/fs_sobj.h"

namespace so_test {

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
inline Bytes gds(uint16_t id, const Bytes& data = {}) {
  const size_t ll = data.size() + SO_GDS_HEADER;
  return cat({{uint8_t(ll >> 8), uint8_t(ll), uint8_t(id >> 8), uint8_t(id)}, data});
}
inline Bytes sf(uint8_t key, const Bytes& data = {}) {
  return cat({{uint8_t(data.size() + SO_SUBFIELD_HEADER), key}, data});
}
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A name sub-field of the given tokens (token i has key i + 1).
inline Bytes name(uint8_t key, const std::vector<std::string>& tokens) {
  Bytes data;
  for (size_t i = 0; i < tokens.size(); ++i) data = cat({data, sf(uint8_t(i + 1), text(tokens[i]))});
  return sf(key, data);
}

// Token text as it travels (CCSID 61712): the letters, digits and '/' that
// the tests' names use.
inline Bytes ebc(const std::string& s) {
  Bytes out;
  for (char c : s) {
    if (c >= 'A' && c <= 'I') out.push_back(uint8_t(0xC1 + (c - 'A')));
    else if (c >= 'J' && c <= 'R') out.push_back(uint8_t(0xD1 + (c - 'J')));
    else if (c >= 'S' && c <= 'Z') out.push_back(uint8_t(0xE2 + (c - 'S')));
    else if (c >= '0' && c <= '9') out.push_back(uint8_t(0xF0 + (c - '0')));
    else if (c == '/') out.push_back(0x61);
    else out.push_back(0x3F);  // no code here: a character no name takes
  }
  return out;
}
// A name sub-field of the given tokens as they travel.
inline Bytes ename(uint8_t key, const std::vector<std::string>& tokens) {
  Bytes data;
  for (size_t i = 0; i < tokens.size(); ++i) data = cat({data, sf(uint8_t(i + 1), ebc(tokens[i]))});
  return sf(key, data);
}

inline Bytes tail() { return cat({gds(SO_ID_SUFFIX_1536), gds(SO_ID_SUFFIX_1533), gds(SO_ID_SUFFIX)}); }

// A store request: instructions, class, the names given, and `extra`
// variables inside the 0x1536 unit after the names.
inline Bytes request(const Bytes& instructions, const Bytes& names, const Bytes& extra = {}) {
  return cat({gds(SO_ID_REQUEST, instructions), gds(SO_ID_UNIT_1533), gds(SO_ID_UNIT_1536),
              gds(SO_ID_CLASS, sf(SO_KEY_CLASS, {0, 0, 0, 0})), gds(SO_ID_NAMES, names), extra, tail()});
}
inline Bytes store_instructions() {
  return cat({sf(SO_KEY_DECODER, {0x21, 0x20}), sf(SO_KEY_TARGET, {0x31, 0x20, 0x30})});
}
inline Bytes store_request() {
  return request(store_instructions(), name(SO_NAME_STORE, {"ACME", "EDITOR", "REF"}),
                 cat({gds(SO_ID_USER_DATA, text("user-data")),
                      gds(SO_ID_TRANSFORM, sf(0x01, cat({sf(0x01, {2}), sf(0x02, sf(0x01, {1}))}))),
                      gds(SO_ID_ALLOCATION, cat({sf(0x08, {0, 0, 0, 0, 0, 0, 0x10, 0}),
                                                 sf(0x09, cat({sf(0x0A, {1}), sf(0x0B, {0, 0, 0, 0, 0, 0, 0, 80})})),
                                                 sf(0x0A, {0, 0, 0, 0, 0, 0, 0x10, 0})}))}));
}
inline Bytes report(const Bytes& instruction, const Bytes& inside) {
  return cat({gds(SO_ID_REPORT, instruction), inside, gds(SO_ID_SUFFIX)});
}
inline Bytes snacr(uint32_t sense) {
  return gds(SO_ID_SNACR, sf(SO_KEY_SENSE, {uint8_t(sense >> 24), uint8_t(sense >> 16), uint8_t(sense >> 8),
                                            uint8_t(sense)}));
}
inline Bytes report_names(const Bytes& names) {
  return cat({gds(SO_ID_UNIT_1533), gds(SO_ID_UNIT_1536), gds(SO_ID_NAMES, names), gds(SO_ID_SUFFIX_1536),
              gds(SO_ID_SUFFIX_1533)});
}

// The parser's result over `in`, and the sense code of its report.
struct Parsed {
  int16_t rc;
  uint32_t sense;
};
inline Parsed parse(const Bytes& in) {
  uint8_t report[NG_SNACR_LEN] = {};
  uint16_t len = 0;
  const Bytes copy = in;  // exactly its size, for the sanitizer
  Parsed p{ng_gen_prs_env(nullptr, nullptr, report, &len, copy.data(), &so_grammar, 0, uint32_t(copy.size())), 0};
  if (len >= 10) p.sense = uint32_t(report[6]) << 24 | uint32_t(report[7]) << 16 | uint32_t(report[8]) << 8 | report[9];
  return p;
}

}  // namespace so_test
