// The Objects page of the configuration notebook: the objects container
// `ObjectContainer` (one `ObjectRecord` a row, several selected at once,
// each click toggling one) and the section list's items. The page itself
// is built, filled and saved by the notebook (swcfgnbk.h); its controls:
//
//   B+29 source label   B+30 source entry (255)   B+33 add files... (15233)
//   B+31 action label   B+32 action selector      B+34 add (15234)
//   B+40 section label  B+41 section list         B+42 section (15242)
//   B+35 the group of the rows above   B+36 the objects container
//   B+37 attributes (15237)   B+38 remove (15238)
//   B+253 the package options: B+254 pack files, B+255 secure package
//   B+39 the page's button bar; the page canvas 7031
//
// The reduced notebook hides the section rows, the columns section, owner,
// group and the three attribute texts, and the two package boxes.
#pragma once
#include <cstdint>

#include "platform/corbel/container.h"

class SWPConfigurationNotebook;
struct dys_summary;

// An item of the section list: the dynamic section it stands for (none for
// "-- NEW --", the main part) and how many objects of the container name
// it.
struct SectionItem {
  dys_summary* section = nullptr;
  int count = 0;
};

// The source entry's text changes: the add button follows them.
class ObjectSourceEditHandler : public corbel::EditHandler {
 public:
  explicit ObjectSourceEditHandler(SWPConfigurationNotebook& notebook) : notebook_(&notebook) {}

 protected:
  bool edit(corbel::Event& event) override;

 private:
  SWPConfigurationNotebook* notebook_;
};

class ObjectContainer : public corbel::Container, private corbel::ContainerHandler {
 public:
  // Its own selection changes reach the notebook's buttons.
  ObjectContainer(uint16_t id, corbel::Window* parent, SWPConfigurationNotebook& notebook);
  ~ObjectContainer() override;

  int selectedCount() const;

 private:
  bool selectedChanged(corbel::Event& event) override;

  SWPConfigurationNotebook* notebook_;
};
