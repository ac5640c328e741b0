// cidgetrc <result file>: writes the result file of the CID program that
// ran last (its 4 bytes, little-endian: retrieval status, return code).
//
// A CID program's 16-bit return code does not fit an exit status. The
// driver names a fresh file in the environment variable KVX_CID_RC before
// it starts each program, and the program writes its code there as four
// hexadecimal digits (a line end after them is allowed). Retrieval status:
//   0   the code was read
//   2   no such file (the program did not start, or wrote nothing)
//   13  the file holds something else
// The exit code is 0 whenever the result file was written, else 1.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr uint16_t kGot = 0, kNone = 2, kMalformed = 13;

// The code in `text`, or false when it is not four hexadecimal digits.
bool parse(std::string text, uint16_t* code) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.size() != 4) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  *code = uint16_t(std::strtoul(text.c_str(), nullptr, 16));
  return true;
}

uint16_t read_code(uint16_t* code) {
  const char* path = std::getenv("KVX_CID_RC");
  if (!path || !*path) return kNone;
  std::ifstream in(path, std::ios::binary);
  if (!in) return kNone;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse(text, code) ? kGot : kMalformed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cidgetrc <result file>\n");
    return 1;
  }
  uint16_t code = 0;
  const uint16_t status = read_code(&code);
  const unsigned char bytes[4] = {uint8_t(status), uint8_t(status >> 8), uint8_t(code), uint8_t(code >> 8)};
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  out.close();
  return out ? 0 : 1;
}
