// The scheduler administration library against the running scheduler: the
// held bits in its target table and the target's record, the quiesce that
// outlives a restart, and purges carried out by the scheduler's purge step
// (daca_cntl 1 -> 2 -> 3), each purged entry failed by its input queue;
// the distribution entries of a queue read one by one, and the priority of
// one of them raised.
#include "outside/kvxsa/kvxsa.h"

#include "mora/rh/tests/rh_tcq_env.h"

namespace {

using namespace sched_env;

SA_QUEUE_ID queue(uint16_t type, const std::string& name) {
  SA_QUEUE_ID q{};
  q.type = type;
  co::bytes::field_put(q.name, name);
  return q;
}

// The distribution identifiers of a queue in its order; none when the
// call fails.
std::vector<uint16_t> ids_of(CO_CTX ctx, const SA_QUEUE_ID& q) {
  std::vector<uint16_t> list(64, 0);
  uint16_t count = 0, status = 0;
  if (sh_display_q(ctx, &q, 0, list.data(), static_cast<uint16_t>(list.size() * 2), nullptr, nullptr, &count,
                   &status) != 0)
    return {};
  return std::vector<uint16_t>(list.begin() + 1, list.begin() + 1 + count);
}

// The priority of the element of request number `seq` in the scheduler's
// schedule control area (a free element's number is 0); -1 when there is none.
int priority_of(CO_CTX ctx, uint32_t seq) {
  int priority = -1;
  under_sched_lock(ctx, [&](SCHED_CTL* sc, SW_HANDLE*) {
    for (uint16_t e = 0; e < sc->dim; ++e)
      if (sr_elem(sc, e)->request_no == seq) priority = sr_elem(sc, e)->priority;
  });
  return priority;
}

// The held byte of a target's record, which the scheduler loads at start.
void set_held(CO_CTX ctx, const std::string& name, uint8_t held) {
  auto r = std::make_unique<DB_TARGET_CONFIG>();
  const char* key = name.c_str();
  ASSERT_EQ(db_get(ctx, DB_TRG, 1, &key, r.get(), sizeof *r), 0);
  r->fixed.log[2] = held;
  ASSERT_EQ(db_put(ctx, DB_TRG, 1, &key, r.get(), sizeof *r), DBE_REPLACED);
}

class Kvxsa : public SchedInstallTest {
 protected:
  // T1, an agent target whose CM work the scheduler keeps (held), with the
  // requests `seqs` waiting for it and `current` handed to its agent.
  void held_target_with(const std::vector<uint32_t>& seqs, uint32_t current) {
    ASSERT_EQ(put_agent_target(ctx_, "T1"), 0);
    set_held_byte("T1", 1);
    for (uint32_t s : seqs) put_scheduled("T1", s, Q_INSTALL_REQ, nullptr, {}, 1);
    put_scheduled("T1", current, Q_INSTALL_REQ);
  }
  uint16_t current_of_t1() {
    uint16_t cur = 0;
    under_sched_lock(probe_, [&](SCHED_CTL*, SW_HANDLE* h) {
      if (TGT_CONFIG* t = sw_find_target(probe_, h, "T1")) cur = t->curr_req;
    });
    return cur;
  }
  void set_held_byte(const std::string& name, uint8_t held) { set_held(ctx_, name, held); }
  uint8_t held_byte(const std::string& name) {
    auto r = std::make_unique<DB_TARGET_CONFIG>();
    const char* key = name.c_str();
    EXPECT_EQ(db_get(ctx_, DB_TRG, 1, &key, r.get(), sizeof *r), 0);
    return r->fixed.log[2];
  }
  uint8_t held_status(const char* name) {
    uint8_t held = 0xEE;
    under_sched_lock(probe_, [&](SCHED_CTL*, SW_HANDLE* h) {
      if (TGT_CONFIG* t = sw_find_target(probe_, h, name)) held = t->held_status;
    });
    return held;
  }
  DACA_CNTL daca() {
    DACA_CNTL copy{};
    under_sched_lock(probe_, [&](SCHED_CTL*, SW_HANDLE*) { copy = *sw_daca_cntl(probe_); });
    return copy;
  }
  // Waits for the purge of `handle` to complete: its rc and count.
  std::pair<uint16_t, uint16_t> completed(uint32_t handle) {
    uint16_t status = 0, total = 0, remaining = 0, active = 1;
    EXPECT_TRUE(wait_until([&] {
      return sh_purge_q_stat(ctx_, handle, &status, &total, &remaining, &active) == 0 && active == 0;
    })) << log();
    EXPECT_LE(daca().purge_count, daca().purge_total);
    return {status, daca().purge_count};
  }
  size_t elements_of(uint16_t target_idx_of_t1) {
    size_t n = 0;
    under_sched_lock(probe_, [&](SCHED_CTL* sc, SW_HANDLE*) {
      for (uint16_t e = sc->head; e != SW_NONE && n < sc->dim; e = sr_elem(sc, e)->next)
        if (sr_elem(sc, e)->target_idx == target_idx_of_t1) ++n;
    });
    return n;
  }
  uint16_t t1_index() {
    uint16_t i = SW_NONE;
    under_sched_lock(probe_, [&](SCHED_CTL*, SW_HANDLE* h) {
      SW_TRG_ID id{};
      co::bytes::field_put(id.targetname, "T1");
      if (sw_get_trg(probe_, h, &id)) i = id.tct_index;
    });
    return i;
  }
  size_t purged_in_log() {
    const std::string l = log();
    size_t n = 0;
    for (size_t at = l.find("KVXSH275E"); at != std::string::npos; at = l.find("KVXSH275E", at + 1)) ++n;
    return n;
  }
};

TEST_F(Kvxsa, HoldAndReleaseSetTheRunningSchedulersHeldBitsAndTheTargetsRecord) {
  ASSERT_EQ(put_agent_target(ctx_, "T1"), 0);
  SA_QUEUE_ID t1 = queue(SA_Q_TARGET, "T1"), gone = queue(SA_Q_TARGET, "NOSUCH");
  EXPECT_EQ(sh_hold_q(ctx_, &t1, 1), SA_RC_NOT_STARTED) << "no scheduler runs";
  start_sched();
  EXPECT_EQ(sh_hold_q(ctx_, &t1, 1), 0);
  EXPECT_EQ(held_status("T1") & (SH_TARGET_HELD | SH_QUEUE_HELD), SH_TARGET_HELD | SH_QUEUE_HELD);
  EXPECT_EQ(held_byte("T1"), 1);
  uint16_t count = 0, status = 0;
  ASSERT_EQ(sh_display_q(ctx_, &t1, 1, nullptr, 0, nullptr, nullptr, &count, &status), SA_RC_SMALL_LIST);
  EXPECT_EQ(status, SA_TARGET_HELD | SA_QUEUE_HELD);
  EXPECT_EQ(sh_release_q(ctx_, &t1, 1), 0);
  EXPECT_EQ(held_status("T1") & (SH_TARGET_HELD | SH_QUEUE_HELD), 0);
  EXPECT_EQ(held_byte("T1"), 0);
  EXPECT_EQ(sh_hold_q(ctx_, &gone, 1), SA_RC_NO_QUEUE);
}

// A hold is kept by what the scheduler loads from the record: a reload of
// its targets (a target added) and a restart both find the queue held, so
// that none of its work, the server's own requests included, is handed out.
TEST_F(Kvxsa, AHoldOutlivesAReloadAndARestartOfTheScheduler) {
  ASSERT_EQ(put_agent_target(ctx_, "T1"), 0);
  start_sched();
  SA_QUEUE_ID t1 = queue(SA_Q_TARGET, "T1");
  ASSERT_EQ(sh_hold_q(ctx_, &t1, 1), 0);
  constexpr uint8_t kBoth = SH_TARGET_HELD | SH_QUEUE_HELD;
  ASSERT_EQ(held_status("T1") & kBoth, kBoth);
  ASSERT_EQ(put_agent_target(ctx_, "T2"), 0);
  co_set_signal(ctx_, EV_CFG, 1);
  ASSERT_TRUE(wait_until([&] { return held_status("T2") != 0xEE; })) << "reloaded with T2\n" << log();
  EXPECT_EQ(held_status("T1") & kBoth, kBoth) << "after the reload";
  co_set_signal(ctx_, EV_SHUT, 4);
  int code = 0;
  ASSERT_EQ(sched_.wait(20000, code), 0);
  start_sched();
  EXPECT_EQ(held_status("T1") & kBoth, kBoth) << "after the restart";
  ASSERT_EQ(sh_release_q(ctx_, &t1, 1), 0);
  EXPECT_EQ(held_status("T1") & kBoth, 0);
  EXPECT_EQ(held_byte("T1"), 0);
}

TEST_F(Kvxsa, AQuiesceOutlivesASchedulerRestart) {
  start_sched();
  ASSERT_EQ(sh_quiesce_sts(ctx_, SA_STS_TRANSFER), 0);
  EXPECT_EQ(daca().sts_quiesced, 1);
  co_set_signal(ctx_, EV_SHUT, 4);
  int code = 0;
  ASSERT_EQ(sched_.wait(20000, code), 0);
  start_sched();
  EXPECT_EQ(daca().sts_quiesced, 1) << "read back from kvxstsqu at the start";
  uint16_t count = 0, status = 0;
  ASSERT_EQ(sh_get_status(ctx_, &count, &status), 0);
  EXPECT_EQ(status, SA_STS_TRANSFER);
  ASSERT_EQ(sh_activate_sts(ctx_, SA_STS_TRANSFER), 0);
  EXPECT_EQ(daca().sts_quiesced, 0);
}

// A single entry by its request number; then the whole target queue: its
// elements in the schedule list, then its current element, which has not
// started; a queue the scheduler no longer has.
TEST_F(Kvxsa, PurgesGoThroughTheSchedulersPurgeStep) {
  held_target_with({11, 12, 13, 14}, 10);
  start_sched();
  const uint16_t t1 = t1_index();
  ASSERT_TRUE(wait_until([&] { return elements_of(t1) == 4 && current_of_t1() != SW_NONE; })) << log();
  SA_QUEUE_ID q = queue(SA_Q_TARGET, "T1");
  std::vector<uint16_t> ids(8, 0);
  uint16_t count = 0, status = 0;
  ASSERT_EQ(sh_display_q(ctx_, &q, 0, ids.data(), 16, nullptr, nullptr, &count, &status), 0);
  ASSERT_EQ(count, 5);
  EXPECT_EQ(ids[1], 10) << "the current element first";

  uint32_t handle = 0;
  ASSERT_EQ(sh_purge_q_entry(ctx_, &q, &handle, ids[3], nullptr), 0);
  EXPECT_EQ(completed(handle), (std::pair<uint16_t, uint16_t>{0, 1}));
  EXPECT_EQ(elements_of(t1), 3u);

  uint16_t total = 0;
  ASSERT_EQ(sh_purge_q(ctx_, &q, &handle, &total), 0);
  EXPECT_EQ(total, 4);
  EXPECT_EQ(completed(handle), (std::pair<uint16_t, uint16_t>{0, 4}));
  EXPECT_EQ(elements_of(t1), 0u);
  EXPECT_EQ(current_of_t1(), SW_NONE);
  EXPECT_TRUE(wait_until([&] { return purged_in_log() == 5; })) << log();

  // Asked for a queue that the scheduler no longer has (its target went).
  under_sched_lock(probe_, [&](SCHED_CTL*, SW_HANDLE*) {
    DACA_CNTL* dc = sw_daca_cntl(probe_);
    dc->purge_q_type = SA_Q_TARGET;
    std::memset(dc->purge_name, 0, sizeof dc->purge_name);
    std::memcpy(dc->purge_name, "GONE", 4);
    dc->purge_correl = 77;
    dc->purge_status = 1 | 0x08;
  });
  EXPECT_EQ(completed(77).first, SA_RC_NO_QUEUE);
}

// A user deleting two distributions in a row: the second delete comes
// while the scheduler still carries out the first and waits for it.
TEST_F(Kvxsa, ADeleteThatComesWhileTheOneBeforeIsCarriedOutWaitsForIt) {
  held_target_with({11, 12, 13}, 10);
  start_sched();
  const uint16_t t1 = t1_index();
  ASSERT_TRUE(wait_until([&] { return elements_of(t1) == 3 && current_of_t1() != SW_NONE; })) << log();
  SA_QUEUE_ID q = queue(SA_Q_TARGET, "T1");
  std::vector<uint16_t> ids(8, 0);
  uint16_t count = 0, status = 0;
  ASSERT_EQ(sh_display_q(ctx_, &q, 0, ids.data(), 16, nullptr, nullptr, &count, &status), 0);
  ASSERT_EQ(count, 4);
  uint32_t first = 0, second = 0;
  ASSERT_EQ(sh_purge_q_entry(ctx_, &q, &first, ids[2], nullptr), 0);
  ASSERT_EQ(sh_purge_q_entry(ctx_, &q, &second, ids[3], nullptr), 0) << "not busy with the first";
  EXPECT_NE(first, second);
  EXPECT_EQ(completed(second), (std::pair<uint16_t, uint16_t>{0, 1}));
  EXPECT_EQ(elements_of(t1), 1u);
}

// A target's queue read entry by entry: the identifiers in queue order
// (the current element first), then each entry, the schedule record's
// first 616 bytes with its address list (an empty one when it has none)
// and the end marker, the position advanced past it. A list or an entry
// buffer too small leaves the position; an entry that left the queue since
// its identifier was read is passed over; past the last there is no more.
TEST_F(Kvxsa, EntriesAreReadOneByOneInQueueOrder) {
  ASSERT_EQ(put_agent_target(ctx_, "T1"), 0);
  set_held_byte("T1", 1);
  const std::vector<uint8_t> three = tcq_env::address_vector(3);
  put_scheduled("T1", 11, Q_INSTALL_REQ, nullptr, three, 1);
  for (uint32_t s : {12u, 13u}) put_scheduled("T1", s, Q_INSTALL_REQ, nullptr, {}, 1);
  put_scheduled("T1", 10, Q_INSTALL_REQ);
  SA_QUEUE_ID q = queue(SA_Q_TARGET, "T1");
  std::vector<uint16_t> list(8, 0);
  uint16_t count = 0, status = 0;
  EXPECT_EQ(sh_display_q(ctx_, &q, 0, list.data(), 16, nullptr, nullptr, &count, &status), SA_RC_NOT_STARTED);
  start_sched();
  const uint16_t t1 = t1_index();
  ASSERT_TRUE(wait_until([&] { return elements_of(t1) == 3 && current_of_t1() != SW_NONE; })) << log();
  EXPECT_EQ(sh_display_q(ctx_, &q, 0, list.data(), 8, nullptr, nullptr, &count, &status), SA_RC_SMALL_LIST);
  EXPECT_EQ(count, 4);
  ASSERT_EQ(sh_display_q(ctx_, &q, 0, list.data(), 16, nullptr, nullptr, &count, &status), 0);
  ASSERT_EQ(std::vector<uint16_t>(list.begin(), list.begin() + 5), (std::vector<uint16_t>{1, 10, 11, 12, 13}));

  std::vector<uint8_t> entry(QE_MAX_LEN, 0xEE);
  uint16_t size = 0;
  auto read = [&](size_t room) {
    size = static_cast<uint16_t>(room);
    return sh_display_q(ctx_, &q, 0, list.data(), 16, entry.data(), &size, &count, &status);
  };
  // The distribution entry's own fields (the layout the displays read),
  // not the schedule record's bytes.
  auto seq = [&] { return co::bytes::load32le(entry.data() + 4 + offsetof(::req_id, seq_no)); };
  const size_t vec = SA_DISTN_FIXED;
  ASSERT_EQ(read(entry.size()), 0);
  EXPECT_EQ(list[0], 2);
  EXPECT_EQ(seq(), 10u);
  EXPECT_EQ(co::bytes::load32le(entry.data()), 10u) << "the number is the entry's identifier";
  EXPECT_EQ(co::bytes::load16le(entry.data() + 120), Q_INSTALL_REQ);
  EXPECT_EQ(co::bytes::field_get(reinterpret_cast<const char*>(entry.data()) + 380, 64), "T1");
  EXPECT_EQ(std::vector<uint8_t>(entry.begin() + 92, entry.begin() + 116), std::vector<uint8_t>(24, 0))
      << "nothing but the fields of the entry";
  EXPECT_EQ(co::bytes::load16le(entry.data() + vec), V_ADDRESS_LIST);
  ASSERT_EQ(co::bytes::load16le(entry.data() + vec + 2), sizeof(V_ADDRESS_HEAD)) << "an empty address list";
  EXPECT_EQ(std::vector<uint8_t>(entry.begin() + vec + 4, entry.begin() + vec + 4 + 84), std::vector<uint8_t>(84, 0));
  EXPECT_EQ(co::bytes::load16le(entry.data() + vec + 88), V_LAST_VECTOR);
  EXPECT_EQ(co::bytes::load16le(entry.data() + vec + 90), 0);
  EXPECT_EQ(size, vec + 92);

  // Its address list whole: first in a buffer four bytes short of it.
  const size_t need = vec + three.size() + 4;
  EXPECT_EQ(read(need - 4), SA_RC_SMALL_LIST);
  EXPECT_EQ(list[0], 2) << "the entry that did not fit is still the next";
  ASSERT_EQ(read(need), 0);
  EXPECT_EQ(seq(), 11u);
  EXPECT_EQ(size, need);
  EXPECT_EQ(std::vector<uint8_t>(entry.begin() + vec, entry.begin() + vec + three.size()), three);
  EXPECT_EQ(co::bytes::load16le(entry.data() + vec + three.size()), V_LAST_VECTOR);
  EXPECT_EQ(list[0], 3);

  // 12 leaves the queue before it is read: the next entry is 13.
  uint32_t handle = 0;
  ASSERT_EQ(sh_purge_q_entry(ctx_, &q, &handle, 12, nullptr), 0);
  EXPECT_EQ(completed(handle), (std::pair<uint16_t, uint16_t>{0, 1}));
  ASSERT_EQ(read(entry.size()), 0);
  EXPECT_EQ(seq(), 13u);
  EXPECT_EQ(list[0], 5);
  EXPECT_EQ(read(entry.size()), SA_RC_NO_MORE);
  list[0] = 9;
  EXPECT_EQ(read(entry.size()), SA_RC_NO_MORE) << "a position past the list";
}

// A distribution raised to the highest priority: on a connection queue it
// goes to the front of the queue, a target's keeps its place in the
// schedule list (the agent's order is the scheduler's); an identifier or a
// queue the scheduler does not have.
class KvxsaSts : public tcq_env::TcqTest {};

TEST_F(KvxsaSts, APrioritisedEntryGoesFirstOnItsConnectionQueue) {
  ASSERT_EQ(put_agent_target(ctx_, "T1"), 0);
  // The stand-in never serves STS1 and transfers stay quiesced: the work
  // waits on the connection's queue.
  std::filesystem::create_directories(dir() / ".platform");
  msg_test::write_file(dir() / ".platform" / "platform.ini", "[kvxsts]\nfail = STS1\n");
  msg_test::write_file(dir() / "kvxstsqu", std::string("\x03\x00", 2));
  for (uint32_t s : {21u, 22u, 23u})
    put_scheduled("", s, Q_INSTALL_REQ, nullptr, tcq_env::address_vector(1), 1, "STS1");
  set_held(ctx_, "T1", 1);
  for (uint32_t s : {31u, 32u}) put_scheduled("T1", s, Q_INSTALL_REQ, nullptr, {}, 1);
  SA_QUEUE_ID sts = queue(SA_Q_STS, "STS1"), t1 = queue(SA_Q_TARGET, "T1");
  EXPECT_EQ(sh_prty_q_entry(ctx_, &sts, 23, nullptr), SA_RC_NOT_STARTED);
  start_sched();
  ASSERT_TRUE(wait_until([&] { return ids_of(ctx_, sts).size() == 3 && ids_of(ctx_, t1).size() == 2; })) << log();
  EXPECT_EQ(ids_of(ctx_, sts), (std::vector<uint16_t>{21, 22, 23}));

  ASSERT_EQ(sh_prty_q_entry(ctx_, &sts, 23, nullptr), 0);
  EXPECT_EQ(ids_of(ctx_, sts), (std::vector<uint16_t>{23, 21, 22}));
  EXPECT_EQ(priority_of(probe_, 23), SW_PR_MAX);
  EXPECT_EQ(priority_of(probe_, 21), SW_PR_LOW);

  ASSERT_EQ(sh_prty_q_entry(ctx_, &t1, 32, nullptr), 0);
  EXPECT_EQ(priority_of(probe_, 32), SW_PR_MAX);
  EXPECT_EQ(ids_of(ctx_, t1), (std::vector<uint16_t>{31, 32}));

  SA_QUEUE_ID gone = queue(SA_Q_STS, "NOSUCH");
  EXPECT_EQ(sh_prty_q_entry(ctx_, &sts, 99, nullptr), SA_RC_NO_MORE);
  EXPECT_EQ(sh_prty_q_entry(ctx_, &gone, 21, nullptr), SA_RC_NO_QUEUE);
  EXPECT_EQ(ids_of(ctx_, sts), (std::vector<uint16_t>{23, 21, 22}));
}

}  // namespace
