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

// Every function and every option of the plan functions.
inline const std::string kEveryFunction =
    "GLOBAL NAME: PLANS.EVERY.FUNCTION\n"
    "DESCRIPTION: Every function and option\n"
    "DATA ACCESS KEY: payroll\n"
    "ERROR SEVERITY: 8\n"
    "RECURSION TYPE: NO_RECURSION\n"
    "ENTRY:\nID: SEND1\n"
    "FUNCTION: SEND DATA.FILE.ONE -W ws2 -O -S P -R U -DB 05/01/26 -TB 08:00 -DA 05/03/26 -TA 17:30:15 -Z D\n"
    "DESTINATION: ws1 $(SERVERLIST) $(ORIGINATOR)\n"
    "ENTRY:\nID: SENDF1\n"
    "FUNCTION: SENDF /data/File.txt -W ws2 -O -S U -R P -A \"MYZIP -9\" -TX -C 850 -Y0 /t/0 -Y1 /t/1 -Y2 /t/2 "
    "-Y3 /t/3 -Y4 /t/4 -Y5 /t/5 -Y6 /t/6 -Y7 /t/7 -TA 18:00\n"
    "CONDITION: ET(SEND1) <= WARNING\n"
    "ENTRY:\nID: RTRV1\nFUNCTION: RTRV DATA.FILE.ONE ws3 -S P -R P\n"
    "ENTRY:\nID: RTRVF1\nFUNCTION: RTRVF /remote/f ws3 -Y /local/f -A SNA -TX\n"
    "ENTRY:\nID: INST1\n"
    "FUNCTION: INST APP.ED.REF.1 C1.X.REF.1 C2.X.REF.1 -V S -A -F -I -E -DC -HD -DM S -C E -DB 05/02/26\n"
    "CONDITION: CE(SEND1) AND ED(RTRV1, 50) > NORMAL\n"
    "ENTRY:\nID: INST2\nFUNCTION: INST APP.ED.REF.1 -N\n"
    "ENTRY:\nID: UPD1\nFUNCTION: UPDCM -N REBOOTED -F\n"
    "ENTRY:\nID: UPD2\nFUNCTION: UPDCM APP.ED.REF.1 -N IRR -I\n"
    "ENTRY:\nID: REM1\nFUNCTION: REM APP.ED.REF.1 -V S -I -DC\n"
    "ENTRY:\nID: ACC1\nFUNCTION: ACC APP.ED.REF.1 -I -DC -HD\n"
    "ENTRY:\nID: UNI1\nFUNCTION: UNINST APP.ED -V A -I -DC\n"
    "ENTRY:\nID: ACT1\nFUNCTION: ACT -F -DC -HD\n"
    "ENTRY:\nID: AUTH1\nFUNCTION: AUTH APP.ED.REF.1\n"
    "ENTRY:\nID: UNAUTH1\nFUNCTION: UNAUTH APP.ED.REF.1\n"
    "ENTRY:\nID: EXEC1\nFUNCTION: EXEC APP.RUN.REF.1 -A \"-x 1\"\n"
    "ENTRY:\nID: EXECF1\nFUNCTION: EXECF /opt/Run.sh -A go\n"
    "ENTRY:\nID: DEL1\nFUNCTION: DEL DATA.FILE.TWO\n"
    "ENTRY:\nID: DELF1\nFUNCTION: DELF \"/tmp/Old file.log\"\n"
    "ENTRY:\nID: INV1\nFUNCTION: INV -TB 1:00\n"
    "ENTRY:\nID: VER1\nFUNCTION: VERCM APP.ED.REF.* -I\n"
    "CONDITION: ST(UPD2) = 0810:0001\n";

// Two plans hold the same envelope and the same entries, vectors included.
inline void expect_same(const Plan& a, const Plan& b) {
  EXPECT_EQ(std::memcmp(a.get(), b.get(), UC_PLN_ENVELOPE_LEN), 0);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(pln_test::id_of(a.entry(i).block));
    EXPECT_EQ(std::memcmp(&a.entry(i).block, &b.entry(i).block, sizeof(pln_block)), 0);
    const uint32_t len = a.entry(i).block.vector_length;
    if (len != 0) { EXPECT_EQ(std::memcmp(a.entry(i).vector, b.entry(i).vector, len), 0); }
  }
}

}  // namespace pln_test
