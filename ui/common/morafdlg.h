// The file selection dialogs: FindFileWnd lets the user pick one file and
// hands its full name to a Filename, which checks it; FindFileWithAdd keeps
// the dialog open ("Add" and "Close") and hands each selected file that its
// Filename accepts to a FindAdder, showing an error box for each one it
// refuses. Both dialogs run inside their constructor; Show then reads the
// outcome into the result (4001 after OK, 2 after Cancel or Close).
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/corbel/filedlg.h"
#include "ui/common/morafile.h"
#include "ui/framework/mrxcvwnd.h"

inline constexpr uint32_t IDS_FIND_FILES_TO_ADD = 3053;

class FindAdder {
 public:
  virtual ~FindAdder() = default;
  virtual void add_item(void* item);
  virtual unsigned GetTitle() { return IDS_FIND_FILES_TO_ADD; }
};

class FindFileWnd {
 public:
  FindFileWnd(Window* parent, unsigned notUsed, unsigned titleId, unsigned errorTitle, char* notUsedText,
              Filename* fileName);
  virtual ~FindFileWnd();
  virtual void Show(ShowState state);
  uint32_t Result() const { return result_; }

 protected:
  FindFileWnd() = default;

  std::unique_ptr<corbel::FileDialog> dialog_;
  Filename* fileName_ = nullptr;
  uint32_t errorTitle_ = 0;
  uint32_t result_ = 2;
  Window* parent_ = nullptr;
  friend class FFWAHandler;
};

class FindFileWithAdd;

class FFWAHandler : public corbel::FileDialogHandler {
 public:
  explicit FFWAHandler(FindFileWithAdd* owner) : owner_(owner) {}
  void initialised(corbel::FileDialog& dialog) override;
  // Hands each selected file on; false, so the dialog stays open.
  bool validateName(std::string_view name, corbel::FileDialog& dialog) override;

 private:
  FindFileWithAdd* owner_;
};

class FindFileWithAdd : public FindFileWnd {
 public:
  FindFileWithAdd(Window* parent, unsigned errorTitle, char* notUsedText, Filename* fileName, FindAdder* adder,
                  unsigned short bufferSize);
  ~FindFileWithAdd() override;

 private:
  friend class FFWAHandler;
  FindAdder* adder_;
  uint16_t bufferSize_;
};
