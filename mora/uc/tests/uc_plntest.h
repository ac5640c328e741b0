// Helpers of the plan tests: a plan record that releases its entries when
// it goes, profiles written to the test's directory and read or written
// back, and entries added by hand.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/tests/co_testenv.h"
#include "mora/uc/uc_plan.h"
#include "mora/uc/uc_plnprof.h"

namespace pln_test {

// A zeroed plan of a task, its entries released when it goes.
class Plan {
 public:
  explicit Plan(CO_CTX ctx) : ctx_(ctx), plan_(std::make_unique<pln_summary>()) {
    std::memset(plan_.get(), 0, sizeof *plan_);
  }
  ~Plan() { uc_clear_pln(ctx_, plan_.get()); }
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;
  pln_summary* get() const { return plan_.get(); }
  pln_summary* operator->() const { return plan_.get(); }
  // Entry i of the list (which must hold it).
  pln_entry_info& entry(size_t i) const {
    DC_LIST_ELEMENT* e = plan_->list_block.first;
    for (size_t n = 0; n < i; ++n) e = e->next;
    return uc_entry_of(e);
  }
  size_t size() const {
    size_t n = 0;
    for (DC_LIST_ELEMENT* e = plan_->list_block.first; e != nullptr; e = e->next) ++n;
    return n;
  }
  // Appends an entry with `id` and nothing else.
  pln_block& add(const std::string& id) {
    pln_entry_info entry{};
    co::bytes::field_put(entry.block.id, sizeof entry.block.id, id);
    co_add_element(ctx_, &plan_->list_block, plan_->list_block.last, &entry, sizeof entry, CO_LIST_AFTER);
    ++plan_->entry_count;
    return uc_entry_of(plan_->list_block.last).block;
  }

 private:
  CO_CTX ctx_;
  std::unique_ptr<pln_summary> plan_;
};

inline const std::string kHead = "GLOBAL NAME: PLANS.NIGHTLY\n";

// The profile of one entry with `function`.
inline std::string one_entry(const std::string& function) {
  return kHead + "ENTRY:\nID: E1\nFUNCTION: " + function + "\n";
}

inline std::string id_of(const pln_block& b) { return std::string(co::bytes::field_get(b.id, sizeof b.id)); }

// Reads and writes profiles in a directory of the test's.
class Profiles {
 public:
  Profiles(CO_CTX ctx, std::string dir) : ctx_(ctx), dir_(std::move(dir)) {}
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  uint16_t read(const std::string& text, Plan& plan, const uint8_t* session = nullptr) const {
    co_test::write_file(path("in.pln"), text);
    return uc_read_pln_prof(ctx_, path("in.pln").c_str(), plan.get(), session, nullptr, 0, 0, 1);
  }
  // The plan written as a profile ("" when the write fails, rc in *rc).
  std::string write(const Plan& plan, uint16_t* rc = nullptr) const {
    std::filesystem::remove(path("out.pln"));
    const uint16_t r = uc_write_pln_prof(ctx_, path("out.pln").c_str(), plan.get(), nullptr, 0, 0, nullptr);
    if (rc != nullptr) *rc = r;
    return r == 0 ? co_test::read_file(path("out.pln")) : "";
  }
  // The FUNCTION value the writer gives the first entry, without the line's keyword.
  std::string function_of(const Plan& plan) const {
    const std::string text = write(plan);
    const size_t at = text.find("    FUNCTION:");
    if (at == std::string::npos) return "<none>";
    const size_t end = text.find('\n', at);
    std::string line = text.substr(at + 31, end - at - 31);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
  }

 private:
  CO_CTX ctx_;
  std::string dir_;
};

}  // namespace pln_test
