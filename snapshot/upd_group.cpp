// Program Manager's groups (see upd_group.h).
#include "snapshot/upd_group.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "platform/dde/dde.h"
#include "snapshot/snp_files.h"
#include "snapshot/snp_log.h"

namespace {

constexpr int kTransactionMs = 10000;
constexpr int kQueryMs = 10000;
constexpr size_t kGroupImageMax = 32768;
constexpr size_t kFieldMax = 1023;

std::string quoted(const std::string& arg) {
  return arg.find('"') != std::string::npos ? arg : "\"" + arg + "\"";
}

std::string strip_quotes(std::string s) {
  if (s.size() > kFieldMax) s.resize(kFieldMax);
  if (!s.empty() && s.back() == '"') s.pop_back();
  if (!s.empty() && s.front() == '"') s.erase(0, 1);
  return s;
}

// The posted-frame conversation of a group query: 0 success, 1 failure.
int converse(plat::dde::Client& c, const std::string& group, std::string& reply) {
  using namespace plat::dde;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kQueryMs);
  if (c.post(initiate_frame("PROGMAN", "PROGMAN")) != 0) return 1;
  bool asked = false;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    Frame f;
    if (left.count() <= 0 || c.next(f, int(left.count())) != 0) return 1;  // the timer, or Program Manager gone
    switch (f.type) {
      case kFrameAck:
        if (asked || !(ack_status(f) & kAckPositive)) return 1;
        if (c.post(request_frame(group, kFormatText)) != 0) return 1;
        asked = true;
        break;
      case kFrameData:
        reply = data_text(f);
        if (c.post(Frame{kFrameTerminate, {}}) != 0) return 1;
        break;
      case kFrameTerminate:
        return 0;
      default:
        break;
    }
  }
}

}  // namespace

int upd_group_command(const std::string& commands) {
  plat::dde::Client c;
  int rc = c.connect("PROGMAN", "PROGMAN", kTransactionMs);
  if (rc == 0) rc = c.execute(commands, kTransactionMs);
  c.disconnect();
  if (rc) {
    SNP_LOG(rc, 23);
    return 23;
  }
  return 0;
}

int upd_create_group(const ModStatement& st) {
  return upd_group_command("[CreateGroup(" + quoted(st.fields[0]) + ")]");
}

int upd_delete_group(const ModStatement& st) {
  return upd_group_command("[DeleteGroup(" + quoted(st.fields[0]) + ")]");
}

int upd_add_group_item(const ModStatement& st) {
  return upd_group_command("[CreateGroup(" + quoted(st.fields[0]) + ")][AddItem(" + quoted(st.fields[1]) + "," +
                           quoted(st.fields[2]) + ",,,-1,-1," + quoted(st.fields[3]) + ")]");
}

int upd_del_group_item(const ModStatement& st) {
  return upd_group_command("[ShowGroup(" + quoted(st.fields[0]) + ",1)][DeleteItem(" + quoted(st.fields[1]) + ")]");
}

int snp_read_group_file(std::string_view path, std::string& image, size_t& size) {
  image.clear();
  size = 0;
  const std::optional<std::string> host = snp_host_path(path);
  struct stat st;
  if (!host || ::stat(host->c_str(), &st) != 0) {
    SNP_LOG(0, 32, path);
    return 32;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(host->c_str(), "rb"), std::fclose);
  if (!f) {
    SNP_LOG(errno + 1000, 24, path);
    return 24;
  }
  if (size_t(st.st_size) > kGroupImageMax) {
    SNP_LOG(0, 31, path);
    return 31;
  }
  char block[512];
  std::setvbuf(f.get(), nullptr, _IOFBF, sizeof block);
  while (image.size() < kGroupImageMax) {
    const size_t n = std::fread(block, 1, std::min(sizeof block, kGroupImageMax - image.size()), f.get());
    image.append(block, n);
    if (n < sizeof block) break;
  }
  size = image.size();
  const bool at_end = std::fgetc(f.get()) == EOF && !std::ferror(f.get());
  image += '\0';
  if (!at_end) {
    SNP_LOG(errno + 1000, 28, path);
    return 28;
  }
  return 0;
}

int snp_group_file_name(const std::string& image, std::string_view path, std::string& name) {
  name.clear();
  const size_t at = image.size() >= 38 ? size_t(uint8_t(image[36]) | uint8_t(image[37]) << 8) : image.size();
  if (at >= image.size()) {
    SNP_LOG(0, 28, path);
    return 28;
  }
  name = image.c_str() + at;  // the image ends with a NUL
  return 0;
}

void snp_free_group_image(std::string& image) { std::string().swap(image); }

int snp_query_group(const std::string& group, std::string& reply) {
  reply.clear();
  plat::dde::Client c;
  if (c.open("PROGMAN") != 0 || converse(c, group, reply) != 0) {
    SNP_LOG(0, 33, group);
    return 33;
  }
  return 0;
}

int snp_parse_group_item(const std::string& line, std::string& name, std::string& command_line,
                         std::string& directory) {
  size_t commas[4], at = 0;
  for (size_t& c : commas) {
    c = line.find(',', at);
    if (c == std::string::npos) {
      SNP_LOG(0, 33, line);
      return 33;
    }
    at = c + 1;
  }
  name = strip_quotes(line.substr(0, commas[0] ? commas[0] - 1 : 0));
  command_line = strip_quotes(line.substr(commas[0] + 1, commas[1] - commas[0] - 1));
  directory = strip_quotes(line.substr(commas[1] + 1, commas[2] - commas[1] - 1));
  return 0;
}

int snp_group_removed(std::string_view mod_path, std::string_view group_file) {
  std::string image, name;
  size_t size = 0;
  if (int rc = snp_read_group_file(group_file, image, size)) return rc;
  int rc = snp_group_file_name(image, group_file, name);
  if (rc == 0) rc = mod_write_delete_group(mod_path, name);
  snp_free_group_image(image);
  return rc;
}

int snp_group_added(std::string_view mod_path, std::string_view group_file) {
  std::string image, group, reply;
  size_t size = 0;
  if (int rc = snp_read_group_file(group_file, image, size)) return rc;
  int rc = snp_group_file_name(image, group_file, group);
  snp_free_group_image(image);
  if (rc == 0) rc = mod_write_create_group(mod_path, group);
  if (rc == 0) rc = snp_query_group(group, reply);
  size_t at = rc == 0 ? reply.find('\n') : std::string::npos;  // the group's own line is skipped
  while (at != std::string::npos && rc == 0) {
    const size_t from = at + 1;
    at = reply.find('\n', from);
    std::string line = reply.substr(from, at == std::string::npos ? std::string::npos : at - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::string name, command_line, directory;
    rc = snp_parse_group_item(line, name, command_line, directory);
    if (rc == 0) rc = mod_write_add_group_item(mod_path, group, command_line, name, directory);
  }
  return rc;
}
