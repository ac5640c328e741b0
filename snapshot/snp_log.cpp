// The snapshot tools' log (see snp_log.h).
#include "snapshot/snp_log.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

FILE* g_log = nullptr;
bool g_detail = true;

std::string now_text() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char full[64];
  std::strftime(full, sizeof full, "%a %b %e %H:%M:%S %Y", &tm);
  const std::string s = full;
  const size_t first = s.find(' '), last = s.rfind(' ');
  return first == last ? s : s.substr(first + 1, last - first - 1);
}

void put_line(const std::string& time, const std::string& text) {
  std::fprintf(g_log, "[%s] %s\n", time.c_str(), text.c_str());
}

void put_place(const std::string& time, const char* module, int line) {
  const std::string_view path = module;
  const size_t slash = path.rfind('/');
  put_line(time, "File.........: " + std::string(slash == std::string_view::npos ? path : path.substr(slash + 1)));
  put_line(time, "Line.........: " + std::to_string(line));
}

}  // namespace

void snp_log_open(const std::vector<std::string>& paths) {
  snp_log_close();
  const char* trace = std::getenv("SHTBXTRC");
  g_detail = !(trace && strcasecmp(trace, "OFF") == 0);
  for (const std::string& path : paths)
    if ((g_log = std::fopen(path.c_str(), "a")) != nullptr) return;
}

void snp_log_close() {
  if (g_log) std::fclose(g_log);
  g_log = nullptr;
}

bool snp_log_detail() { return g_detail; }

std::string snp_format(int number, std::initializer_list<std::string_view> inserts) {
  const std::string_view text = snp_message_text(number);
  std::string out;
  auto next = inserts.begin();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    size_t j = i + 1;
    while (j < text.size() && (text[j] == 'l' || std::isdigit(static_cast<unsigned char>(text[j])))) ++j;
    if (j < text.size() && (text[j] == 's' || text[j] == 'd' || text[j] == 'u')) {
      if (next != inserts.end()) out += *next++;
      i = j;
    } else {
      out += '%';
    }
  }
  return out;
}

void snp_log(const char* module, int line, long rc, int number, std::initializer_list<std::string_view> inserts) {
  if (!g_log) return;
  const std::string time = now_text();
  if (number >= 0) put_line(time, snp_format(number, inserts));
  if (rc != 0 && g_detail) {
    put_line(time, "Logging error information...");
    put_line(time, "============================");
    put_place(time, module, line);
    put_line(time, "Return code..: " + std::to_string(rc));
  }
  std::fflush(g_log);
}

std::string snp_dump_line(const unsigned char* bytes, size_t n) {
  std::string line(57, ' ');
  for (size_t i = 0; i < 16 && i < n; ++i) {
    static const char kHex[] = "0123456789abcdef";
    const size_t at = (i / 4) * 10 + (i % 4) * 2;
    line[at] = kHex[bytes[i] >> 4];
    line[at + 1] = kHex[bytes[i] & 15];
    line[40 + i] = std::isprint(bytes[i]) ? char(bytes[i]) : '.';
  }
  line[38] = '\t';
  line[39] = line[56] = '\'';
  return line;
}

void snp_dump(const char* module, int line, const void* buffer, size_t length) {
  if (!g_log || !g_detail) return;
  const std::string time = now_text();
  put_line(time, "Internal data dump...");
  put_line(time, "=====================");
  put_place(time, module, line);
  put_line(time, "Buffer size..: " + std::to_string(length));
  put_line(time, "Buffer data..:");
  const auto* p = static_cast<const unsigned char*>(buffer);
  for (size_t off = 0; off < length; off += 16) {
    char head[32];
    std::snprintf(head, sizeof head, "%08zx\t", off);
    put_line(time, head + snp_dump_line(p + off, length - off));
  }
  std::fflush(g_log);
}
