// The program's window for deleting a set of named items with
// confirmation: the profile list deletes profiles through it, the catalog
// filter list filters, each with a subclass that overrides deleteItem.
//
//   id     window                                 text
//   20010  frame                                  20500
//   32776  client grid: group (2, 2), check box (2, 4), buttons (2, 6)
//   20011  group titled 20501: label and description, then label and item list
//   20012  label of the description               20502
//   20013  the description, read-only, limit its length + 5
//   20014  label of the item list                 20503
//   20015  the items, multiple selection, every one selected at start,
//          as many rows high as items, at most 10
//   20016  check box "confirm each deletion", checked at start   20504
//   20017  button row: 1 Delete (default) 20505, 2 Cancel 20506, 20020 Help 20507
//
// Delete walks the selected items in list order: with the check box
// checked each is asked with message 5005 (the item as insert) and only a
// yes deletes it; a deleted item leaves the list, a refused one stays,
// deselected. An empty list ends the run with 1; otherwise the window
// stays with Delete disabled. Cancel and the system close end it with 2.
// Delete is enabled while at least one item is selected. Help (and F1)
// shows the panel that help table 30000 gives the window, 20020, from the
// program's help libraries; without them the user is told so once, when
// the window opens, and the window goes on without help.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/corbel/iclass.h"

class SwDeleteDialog : public corbel::IFrameWindow, public corbel::ICommandHandler, public corbel::ISelectHandler {
 public:
  static constexpr uint16_t kFrameId = 20010;
  static constexpr uint16_t kListId = 20015;
  static constexpr uint16_t kConfirmId = 20016;
  static constexpr char kItemEnd = '\x01';

  // `items`: the names one after the other, each ended by 0x01.
  SwDeleteDialog(std::string_view description, std::string_view items, corbel::Window* parent,
                 corbel::Window* owner);
  ~SwDeleteDialog() override;

 protected:
  // Deletes one item; the base deletes nothing.
  virtual void deleteItem(const std::string& name);
  bool command(corbel::Event& event) override;
  bool systemCommand(corbel::Event& event) override;
  bool selected(corbel::Event& event) override;

 private:
  void setDescription(std::string_view description);
  void setItems(std::string_view items);
  void deleteSelected();
  void selectionChanged();
  struct Widgets;
  std::unique_ptr<Widgets> widgets_;
  std::unique_ptr<corbel::IHelpWindow> help_;
};
