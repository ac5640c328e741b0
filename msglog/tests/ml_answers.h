// The 'QM' side of the message log tests' scripted peer: log lines as the
// server writes them and answers given in turn, each request's log offset
// kept.
#pragma once
#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "guiutil/tests/sw_fixture.h"
#include "mora/rb/rb_log.h"

namespace ml_test {

// A log line as the server writes it: the 64 fixed characters, then text.
inline std::string log_line(const std::string& id, const std::string& text) {
  std::string target = "TARGET-ONE";
  target.resize(25, ' ');
  std::string line = "2026/12/31 10:11:12 " + target + "  12345 " + id + ": ";
  return line + text;
}

// One scripted answer: its code, its lines, the offset it goes on from.
struct Answer {
  uint16_t rc;
  std::vector<std::string> lines;
  uint32_t next;
};

// 'QM' answered by `answers` in turn (the last one again and again); each
// request's log offset goes to `offsets`.
inline void script_qm(rb_peer::ScriptedPeer& peer, std::vector<Answer> answers, std::vector<uint32_t>& offsets) {
  peer.answer(0x514D, [&offsets, answers](std::span<uint8_t> b) -> uint16_t {
    offsets.push_back(sw_test::load32le(b.data() + RB_QM_OFFSET));
    const Answer& a = answers.at(std::min(offsets.size(), answers.size()) - 1);
    size_t at = RB_QM_ANSWER;
    for (const std::string& line : a.lines) {
      std::memcpy(b.data() + at, line.c_str(), line.size() + 1);
      at += line.size() + 1;
    }
    sw_test::store16le(b.data() + RB_QM_COUNT, static_cast<uint16_t>(a.lines.size()));
    sw_test::store32le(b.data() + RB_QM_NEXT, a.next);
    return a.rc;
  });
}

}  // namespace ml_test
