// The message log list: a container in details view with one entry per
// log line the window's filter matches (icon, date, time, computer,
// message number, text; columns 2 to 5 hideable), filled by one query of
// as many 'QM' requests as the server needs.
//
// A query (FillMsgLogContainer) runs on the worker thread when the window
// has one and on the window's thread otherwise; every change of the
// container goes to the window's thread (corbel::call_on_gui), so the
// worker never touches a window. Between requests it looks at the stop
// flag it is given: a window that closes mid-query waits for one answer
// at most.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "mora/rb/rb_log.h"
#include "msglog/swmlsets.h"
#include "platform/corbel/container.h"
#include "platform/corbel/iclass.h"

class SwServerConnection;

// What the list needs of its window (SwMsgLogWindow; a test's stand-in).
class MessageLogOwner {
 public:
  virtual ~MessageLogOwner() = default;
  virtual corbel::IMultiCellCanvas* clientCanvas() const = 0;
  virtual SwServerConnection& connection() const = 0;
  // The window's 352-byte log filter block.
  virtual const uint8_t* logFilter() const = 0;
  // Runs one query of the list (on the worker or at once); its code.
  virtual uint16_t doRequestInBG(uint8_t* block) = 0;
  virtual void showMessageHelp(const std::string& identifier) = 0;
  // The window itself, owner of the list's boxes.
  virtual corbel::Window* frameWindow() = 0;
};

inline constexpr uint16_t kMsgLogContainer = 105;
inline constexpr uint16_t kMsgLogTitle = 10012;
inline constexpr uint16_t kMsgLogSwitched = 10041;
inline constexpr uint16_t kIconError = 106, kIconWarning = 107, kIconInfo = 108;

// A query's block (RB_QM_BLOCK_LEN bytes): zeroed, the window's filter,
// from the start of the log, oldest first, the stop defaulted.
void ml_prepare_query(uint8_t* block, const uint8_t* filter, const SwServerConnection& connection);

// The icon of a message identifier by its ninth character.
uint16_t ml_icon_of(std::string_view identifier);

class MessageLogEntry : public corbel::ContainerRecord {
 public:
  // date, time, computer, message number (each at its full width) and text.
  MessageLogEntry(std::string_view line, bool keepCorrelator);
  std::string field(int index) const override;
  uint16_t icon() const override { return icon_; }
  const std::string& identifier() const { return fields_[3]; }

 private:
  std::string fields_[5];
  uint16_t icon_;
};

class MessageLogList {
 public:
  explicit MessageLogList(MessageLogOwner& owner);
  ~MessageLogList();
  MessageLogList(const MessageLogList&) = delete;
  MessageLogList& operator=(const MessageLogList&) = delete;

  // New filter and columns: a Correlator change or `refresh` 1 runs a new
  // query; the other four only show or hide their columns.
  void change_filters(const uint8_t* filter, const MLColumns& columns, int refresh);
  // One complete query with the window's filter; 0x3090 shows box 10041.
  void RefreshLog();
  // The requests of one query, the container filled from their answers;
  // the query's code (0 at the end of the log). `stop` set ends it before
  // the next request.
  uint16_t FillMsgLogContainer(uint8_t* block, const std::atomic<int>* stop = nullptr);

  corbel::Container& container() { return *container_; }
  int32_t correlator() const { return columns_.correlator; }

 private:
  class Handler;
  void showColumns();
  MessageLogOwner& owner_;
  MLColumns columns_{0, 1, 1, 1, 1};
  std::unique_ptr<corbel::Container> container_;
  std::unique_ptr<Handler> handler_;
};
