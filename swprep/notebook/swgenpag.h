// The configuration notebook's General page (canvas 7010, tab 8001), the
// first page of the full and reduced notebooks: the name-type selector
// B+2 (label B+1, 8003; the forms refresh 8005, update 8006, fix 8007,
// numbered 0, 1, 2; its text 8004) over the global-name panel of the
// chosen form in cell (2,9) (B+7, swgnpanl.h), and the page's button bar
// B+3. The panel is the only control replaced while the notebook is
// open: a chosen form (a changed selection or Enter) brings its panel,
// the six values typed moving with it.
//
// The page also holds the name state (swglobnm.h): the record's name
// split by its type token, and the parts the save builds into the record
// through the server's 'CC'. The selector's numbering (0 refresh, 1
// update, 2 fix) is not the state's type (2, 1, 0).
#pragma once
#include <cstdint>
#include <memory>

#include "platform/corbel/iclass.h"
#include "swprep/notebook/swglobnm.h"

class GlobalNamePanel;
template <class Owner>
class SwpNameFormSelect;
class PageButtonBar;
class SwServerConnection;
struct CF_ENVELOPE;

class SwpGeneralPage {
 public:
  static constexpr uint16_t kCanvas = 7010;

  // The page added to `notebook`, the refresh form chosen.
  SwpGeneralPage(corbel::INotebook& notebook, uint16_t base);
  ~SwpGeneralPage();

  corbel::IMultiCellCanvas* canvas() const { return canvas_.get(); }
  // The panel of the selector's form; the six values typed move with it.
  void switchGlobalNamePanel();
  // The envelope's name split into the name state, of `nameType` when
  // the name has no type token; the state's type back in `nameType`.
  void splitName(const CF_ENVELOPE& env, uint8_t& nameType);
  // splitName, the panel of its form (a name without a type token leaves
  // the panel shown), the parts shown.
  void fill(const CF_ENVELOPE& env);
  // A new profile's default parts in the panel and the name state.
  void initNewProfile();
  // 0, or 1 when the name is refused: the panel's checks, then the name
  // as the save will build it (a refusal told in a box over `frame`, the
  // page on top).
  int validate(SwServerConnection& connection, corbel::Window* frame, const CF_ENVELOPE& env);
  // The panel's parts into the name state and built into the envelope;
  // 0 or the build's code.
  uint16_t save(SwServerConnection& connection, CF_ENVELOPE& env);

  int nameTypeIndex() const { return nameTypeIndex_; }
  const SwpGlobalName& nameState() const { return name_; }

 private:
  // The name state with the panel's parts of the form `selector`.
  SwpGlobalName panelValues(int selector) const;
  uint16_t ctl(int offset) const { return static_cast<uint16_t>(base_ + offset); }

  corbel::INotebook& notebook_;
  uint16_t base_;
  std::unique_ptr<corbel::IMultiCellCanvas> canvas_;
  std::unique_ptr<corbel::IStaticText> nameTypeLabel_;
  std::unique_ptr<corbel::ComboBox> nameTypeSelector_;
  std::unique_ptr<GlobalNamePanel> namePanel_;
  std::unique_ptr<PageButtonBar> bar_;
  std::unique_ptr<SwpNameFormSelect<SwpGeneralPage>> nameTypeHandler_;
  int nameTypeIndex_ = 0;
  SwpGlobalName name_;
  // Whether the record's name, last split, has a type token.
  bool nameHasForm_ = false;
};
