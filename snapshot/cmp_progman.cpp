// Program Manager's desktop profile and its comparison (see cmp_progman.h).
#include "snapshot/cmp_progman.h"

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <optional>
#include <vector>

#include "platform/dde/dde.h"
#include "platform/msgbox.h"
#include "platform/winini.h"
#include "snapshot/dbcs.h"
#include "snapshot/mod_file.h"
#include "snapshot/snp_files.h"
#include "snapshot/snp_log.h"

namespace {

constexpr int kDdeTimeoutMs = 10000;
constexpr size_t kGroupFields = 4, kItemFields = 9;
const char* const kItemKeys[] = {"COMMANDLINE",   "DEFAULTDIR", "ICONPATH",    "XPOSINTOGROUP",
                                 "YPOSINTOGROUP", "ICONINDEX",  "SHORTCUTKEY", "MINIMIZEDFLAG"};

bool same_name(std::string_view a, std::string_view b) {
  return dbcs_stricmp(std::string(a).c_str(), std::string(b).c_str()) == 0;
}

std::string trimmed(std::string_view s) {
  const size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string_view::npos ? std::string() : std::string(s.substr(a, b - a + 1));
}

// The profile copy, read and written through the platform's profile calls;
// every write replaces the file, so each group and item is on disk as soon
// as it is written.
class Profile {
 public:
  explicit Profile(std::string_view name) : name_(name), host_(snp_host_path(name).value_or(std::string())) {}

  // The value without outer blanks and one pair of enclosing quotes;
  // nullopt when the key or its section is missing.
  std::optional<std::string> get(std::string_view section, std::string_view key) const {
    std::string value;
    if (host_.empty() || plat::profile_get(host_, section, key, value) != 0) return std::nullopt;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  int set(std::string_view section, std::string_view key, std::string_view value) const {
    return failed(host_.empty() ? ENOENT : plat::profile_set(host_, section, key, value));
  }
  int drop(std::string_view section) const {
    return failed(host_.empty() ? ENOENT : plat::profile_delete_section(host_, section));
  }
  const std::string& name() const { return name_; }
  const std::string& host() const { return host_; }

 private:
  int failed(int err) const {
    if (err == 0) return 0;
    SNP_LOG(err + 1000, 53, name_);
    return 53;
  }
  std::string name_, host_;
};

std::string group_section(std::string_view group) { return "GROUP_" + std::string(group); }
std::string item_section(std::string_view item, std::string_view group) {
  return "ITEM_" + std::string(item) + "GROUP_" + std::string(group);
}

// A list value split at its commas, a blank before a comma dropped; an
// empty name or "NOVALUE" ends it.
std::vector<std::string> list_of(const std::optional<std::string>& value) {
  std::vector<std::string> names;
  const std::string text = value.value_or(std::string());
  std::string_view rest = text;
  for (bool more = !rest.empty(); more;) {
    const size_t comma = rest.find(',');
    const std::string name = trimmed(rest.substr(0, comma));
    if (name.empty() || name == "NOVALUE") break;
    names.push_back(name);
    more = comma != std::string_view::npos;
    if (more) rest.remove_prefix(comma + 1);
  }
  return names;
}

std::string list_text(const std::vector<std::string>& names, std::string_view separator) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : std::string(separator)) + n;
  return text;
}

// Whether the list holds the name as one of its elements.
bool holds(const std::vector<std::string>& names, std::string_view name) {
  for (const std::string& n : names)
    if (same_name(n, name)) return true;
  return false;
}

void drop_element(std::vector<std::string>& names, std::string_view name) {
  for (auto it = names.begin(); it != names.end(); ++it)
    if (same_name(*it, name)) {
      names.erase(it);
      return;
    }
}

std::vector<std::string> groups_of(const Profile& p) { return list_of(p.get("DESKTOP", "GROUPS")); }
std::vector<std::string> items_of(const Profile& p, std::string_view group) {
  return list_of(p.get(group_section(group), "ITEMS"));
}
int set_items(const Profile& p, std::string_view group, const std::vector<std::string>& items) {
  return p.set(group_section(group), "ITEMS", list_text(items, " ,"));
}

// The lines of a reply without their CR LF, empty ones left out.
std::vector<std::string> lines_of(std::string_view reply) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < reply.size()) {
    size_t end = reply.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = reply.size();
    if (end > at) lines.emplace_back(reply.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The fields of a description line with each separating comma spaced: a
// comma outside double quotes ends a field, which then ends with a blank;
// the last of `max` fields runs to the end of the line.
std::vector<std::string> spaced_fields(const std::string& line, size_t max) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (dbcs_is_lead(uint8_t(c)) && i + 1 < line.size()) {
      fields.back() += line.substr(i++, 2);
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted && fields.size() < max) {
      fields.back() += ' ';
      fields.emplace_back();
      continue;
    }
    fields.back() += c;
  }
  return fields;
}

// The name a field holds between its quotes (the field without its outer
// blanks when it has none).
std::string quoted_name(const std::string& field) {
  const size_t open = field.find('"');
  const size_t close = open == std::string::npos ? open : field.find('"', open + 1);
  return close == std::string::npos ? trimmed(field) : field.substr(open + 1, close - open - 1);
}

int record_item(const Profile& p, std::string_view group, const std::vector<std::string>& f, bool added) {
  const std::string item = quoted_name(f[0]), section = item_section(item, group);
  for (size_t k = 0; k < std::size(kItemKeys); ++k)
    if (int rc = p.set(section, kItemKeys[k], f[k + 1])) return rc;
  std::vector<std::string> items = items_of(p, group);
  items.push_back(item);
  if (int rc = set_items(p, group, items)) return rc;
  return added ? p.set(section, "STATUS", "ADDED") : 0;
}

// An item's recorded values in the form of the live item's fields.
std::vector<std::string> recorded_fields(const Profile& p, const std::string& section) {
  std::vector<std::string> f(kItemFields);
  for (size_t k = 0; k < std::size(kItemKeys); ++k) f[k + 1] = p.get(section, kItemKeys[k]).value_or(std::string());
  f[1] = f[1].empty() ? std::string(" ") : "\"" + f[1] + "\" ";
  for (size_t k = 2; k + 1 < kItemFields; ++k) f[k] += ' ';
  return f;
}

// The fields that count: name and position are not compared.
bool same_item(const std::vector<std::string>& live, const std::vector<std::string>& recorded) {
  for (size_t k : {1, 2, 3, 6, 7, 8})
    if (live[k] != recorded[k]) return false;
  return true;
}

std::string request_failure(const char* what, std::string_view group) {
  return std::string("failure in ") + what + " Items from Group " + std::string(group) + " \n";
}

// A group that yields nothing: its sections and its place in GROUPS go (the
// DESKTOP section with the last group).
int forget_group(const Profile& p, std::string_view group) {
  for (const std::string& item : items_of(p, group))
    if (int rc = p.drop(item_section(item, group))) return rc;
  if (int rc = p.drop(group_section(group))) return rc;
  std::vector<std::string> groups = groups_of(p);
  drop_element(groups, group);
  return groups.empty() ? p.drop("DESKTOP") : p.set("DESKTOP", "GROUPS", list_text(groups, ","));
}

// Marks what changed in a recorded group; an unchanged group is forgotten.
// A group whose description cannot be had is taken as unchanged, so that a
// failed request never deletes its items on the targets.
int check_group(const Profile& p, const std::string& group) {
  SNP_LOG(0, 13);
  std::string reply;
  if (snp_dde_request_text(group, reply) != 0 || reply.empty()) {
    SNP_LOG(0, 3, request_failure("checking", group));
    return forget_group(p, group);
  }
  const std::vector<std::string> lines = lines_of(reply);
  bool changed = false;
  for (size_t n = 1; n < lines.size(); ++n) {
    const std::vector<std::string> live = spaced_fields(lines[n], kItemFields);
    if (live.size() < kItemFields) continue;
    const std::string item = quoted_name(live[0]), section = item_section(item, group);
    int rc = 0;
    if (!p.get(section, "COMMANDLINE")) {
      rc = record_item(p, group, live, true);
      changed = true;
    } else if (!same_item(live, recorded_fields(p, section))) {
      rc = p.set(section, "STATUS", "MODIFIED");
      changed = true;
    } else {
      std::vector<std::string> items = items_of(p, group);
      drop_element(items, item);
      rc = set_items(p, group, items);
      if (rc == 0) rc = p.drop(section);
    }
    if (rc) return rc;
  }
  for (const std::string& item : items_of(p, group)) {
    if (p.get(item_section(item, group), "STATUS")) continue;
    if (int rc = p.set(item_section(item, group), "STATUS", "CANCELLED")) return rc;
    changed = true;
  }
  return changed ? p.set(group_section(group), "STATUS", "UNDELETABLE") : forget_group(p, group);
}

int add_group(const Profile& p, const std::string& group) {
  SNP_LOG(0, 14, group);
  std::string reply;
  if (snp_dde_request_text(group, reply) != 0 || reply.empty()) return 0;
  if (int rc = snp_record_group_reply(p.name(), reply, 2)) return rc;
  std::vector<std::string> groups = groups_of(p);
  groups.push_back(group);
  return p.set("DESKTOP", "GROUPS", list_text(groups, ","));
}

// The section line goes out before the first statement only.
class Statements {
 public:
  explicit Statements(std::string_view mod_path) : mod_(mod_path) {}
  template <typename Write>
  int emit(Write write) {
    if (pending_) {
      std::string name = "PROGMAN.INI";
      if (int rc = mod_write_section(name, mod_)) return rc;
      pending_ = false;
    }
    return write(mod_);
  }

 private:
  std::string_view mod_;
  bool pending_ = true;
};

int group_statements(const Profile& p, const std::string& group, Statements& out) {
  const std::optional<std::string> status = p.get(group_section(group), "STATUS");
  if (status == "ADDED")
    if (int rc = out.emit([&](std::string_view m) { return mod_write_create_group(m, group); })) return rc;
  bool kept = false;
  for (const std::string& item : items_of(p, group)) {
    const std::string section = item_section(item, group);
    const std::optional<std::string> item_status = p.get(section, "STATUS");
    int rc = 0;
    if (!item_status || *item_status == "CANCELLED") {
      rc = p.set(section, "STATUS", "CANCELLED");
      if (rc == 0) rc = out.emit([&](std::string_view m) { return mod_write_del_group_item(m, group, item); });
    } else if (*item_status == "ADDED") {
      std::string command = p.get(section, "COMMANDLINE").value_or(std::string());
      std::string dir = p.get(section, "DEFAULTDIR").value_or(std::string());
      rc = out.emit([&](std::string_view m) { return mod_write_add_group_item(m, group, command, item, dir); });
    }
    kept = kept || (item_status && *item_status != "CANCELLED");
    if (rc) return rc;
  }
  // A group without a status was not met by the check pass: the
  // installation removed it, and it goes on the target too, not only its
  // items (an empty group would stay).
  if (status == "ADDED" || status == "UNDELETABLE" || kept) return 0;
  if (int rc = p.set(group_section(group), "STATUS", "CANCELLED")) return rc;
  return out.emit([&](std::string_view m) { return mod_write_delete_group(m, group); });
}

int write_statements(const Profile& p, std::string_view mod_path) {
  SNP_LOG(0, 15);
  Statements out(mod_path);
  for (const std::string& group : groups_of(p))
    if (int rc = group_statements(p, group, out)) return rc;
  return 0;
}

}  // namespace

int snp_dde_request_text(std::string_view item, std::string& reply) {
  reply.clear();
  plat::dde::Client client;
  if (const int rc = client.connect("PROGMAN", "PROGMAN", kDdeTimeoutMs)) {
    SNP_LOG(rc, 23);
    return 402;
  }
  const int rc = client.request(item, plat::dde::kFormatText, kDdeTimeoutMs, reply);
  client.disconnect();
  if (rc) {
    SNP_LOG(rc, 23);
    return 401;
  }
  if (reply.empty()) SNP_LOG(0, 23);
  return 0;
}

int snp_record_group_reply(std::string_view profile, std::string_view description, int mode) {
  const Profile p(profile);
  const std::vector<std::string> lines = lines_of(description);
  if (lines.empty()) return 0;
  const std::vector<std::string> head = spaced_fields(lines[0], kGroupFields);
  const std::string group = quoted_name(head[0]), section = group_section(group);
  const char* const keys[] = {"GROUPFILEPATH", "ITEMSINTOGROUP", "GROUPFLAG"};
  for (size_t k = 0; k < std::size(keys); ++k)
    if (int rc = p.set(section, keys[k], k + 1 < head.size() ? head[k + 1] : std::string())) return rc;
  if (mode == 2)
    if (int rc = p.set(section, "STATUS", "ADDED")) return rc;
  for (size_t n = 1; n < lines.size(); ++n) {
    const std::vector<std::string> f = spaced_fields(lines[n], kItemFields);
    if (f.size() < kItemFields) continue;
    if (int rc = record_item(p, group, f, mode == 2)) return rc;
  }
  return 0;
}

int snp_record_progman(std::string_view profile) {
  SNP_LOG(0, 11);
  const Profile p(profile);
  if (!p.host().empty()) std::remove(p.host().c_str());
  std::string list;
  const int rc = snp_dde_request_text("PROGMAN", list);
  const std::vector<std::string> groups = lines_of(list);
  if (rc != 0 || groups.empty()) {
    const char* const text = "SendShellCommand(GETGROUP) failed!";
    plat::message_box("Error", text);
    SNP_LOG(0, 3, text);
    return 0;
  }
  std::vector<std::string> recorded;
  for (const std::string& group : groups) {
    std::string reply;
    if (snp_dde_request_text(group, reply) != 0 || reply.empty()) {
      SNP_LOG(0, 3, request_failure("getting", group));
      continue;
    }
    if (int written = snp_record_group_reply(profile, reply, 1)) return written;
    recorded.push_back(group);
  }
  return p.set("DESKTOP", "GROUPS", list_text(recorded, ","));
}

int snp_compare_progman(std::string_view profile_copy, std::string_view mod_path) {
  SNP_LOG(0, 12);
  const Profile p(profile_copy);
  std::string list;
  const int rc = snp_dde_request_text("PROGMAN", list);
  const std::vector<std::string> live = lines_of(list);
  if (live.empty()) return rc;
  for (const std::string& group : live) {
    const int checked = holds(groups_of(p), group) ? check_group(p, group) : add_group(p, group);
    if (checked) return checked;
  }
  return write_statements(p, mod_path);
}
