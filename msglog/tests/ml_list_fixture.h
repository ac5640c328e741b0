// The message log list of the tests in the test process, over the scripted
// 'QM' peer of a test connection: the window's side (its owner, the query
// run at once on the calling thread) and the fixture that makes the list,
// scripts its answers and fills it.
#pragma once
#include "guiutil/tests/sw_app.h"
#include "guiutil/tests/sw_fixture.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "msglog/swmllist.h"
#include "msglog/tests/ml_answers.h"
#include "platform/corbel/event.h"

namespace ml_test {

using namespace sw_test;

// The window's part, with the query run at once on this thread.
class Owner : public MessageLogOwner {
 public:
  Owner(corbel::IMultiCellCanvas* canvas, SwServerConnection& connection) : canvas_(canvas), connection_(connection) {}
  corbel::IMultiCellCanvas* clientCanvas() const override { return canvas_; }
  SwServerConnection& connection() const override { return connection_; }
  const uint8_t* logFilter() const override { return filter; }
  uint16_t doRequestInBG(uint8_t* block) override {
    queries.emplace_back(block, block + RB_QM_ANSWER);
    return list->FillMsgLogContainer(block);
  }
  void showMessageHelp(const std::string& identifier) override { helped.push_back(identifier); }
  corbel::Window* frameWindow() override { return nullptr; }

  uint8_t filter[RB_QM_FILTER_LEN] = {};
  MessageLogList* list = nullptr;
  std::vector<std::vector<uint8_t>> queries;
  std::vector<std::string> helped;

 private:
  corbel::IMultiCellCanvas* canvas_;
  SwServerConnection& connection_;
};

class MsgLogList : public SwConnection {
 protected:
  void SetUp() override {
    SwConnection::SetUp();
    sw_task_context = conn_->taskWS();
    offscreen_application(install_.dir());
    canvas_ = std::make_unique<corbel::IMultiCellCanvas>(1, nullptr);
    owner_ = std::make_unique<Owner>(canvas_.get(), *conn_);
    list_ = std::make_unique<MessageLogList>(*owner_);
    owner_->list = list_.get();
  }
  void TearDown() override {
    list_.reset();
    owner_.reset();
    canvas_.reset();
    SwConnection::TearDown();
    sw_task_context = nullptr;
  }
  // 'QM' answered by `answers` in turn; each request's log offset kept.
  void script(std::vector<Answer> answers) { ml_test::script_qm(*peer_, std::move(answers), offsets_); }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (int i = 0; i < list_->container().recordCount(); ++i) out.push_back(list_->container().record(i)->field(4));
    return out;
  }
  uint16_t fill() {
    uint8_t block[RB_QM_BLOCK_LEN] = {};
    store16le(block + RB_OFF_CODE, 0x514D);
    store16le(block + 2, static_cast<uint16_t>(RB_QM_BLOCK_LEN));
    return list_->FillMsgLogContainer(block, &stop_);
  }

  std::unique_ptr<corbel::IMultiCellCanvas> canvas_;
  std::unique_ptr<Owner> owner_;
  std::unique_ptr<MessageLogList> list_;
  std::vector<uint32_t> offsets_;
  std::atomic<int> stop_{0};
};

}  // namespace ml_test
