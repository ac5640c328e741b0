// Target definition: the GUI's view of a target's configuration record
// with its protocol address, the defaults of a new target, the syntax of a
// typed SNA address, and the save of a target with its parameter records
// (TargetDefinition), which the target definition dialog runs on OK; and
// deltg, the pending-request check the delete dialog runs before each
// deletion.
//
// The save works on working copies that the dialog owns: the target record
// (db_id 4), its installation parameters (5), the shared parameters of the
// connected server (32) and its hardware record (11). Nothing reaches the
// server before the target record is stored; a later step that fails
// leaves the earlier ones stored and the dialog open. A refusal names the
// message to show and the control that takes the focus; the dialog shows
// it through its hooks, so that the save runs the same without windows.
//
// Passwords: the record holds a target's password in the server's stored
// form. In update mode two empty password fields keep it: the record goes
// back with the password as it was read, which the server recognises as
// unchanged. No password or confirmation is ever written to a trace.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/cfg.h"
#include "mora/co/sysquery.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_user.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/moradlg.h"
#include "ui/common/moraent.h"
#include "ui/common/moractl.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/common/moralist.h"
#include "ui/listwindows/morastw.h"
#include "ui/framework/mrxcvwnd.h"

inline constexpr uint16_t DB_PROT_TCPIP = 1;
inline constexpr uint16_t DB_PROT_SNA = 2;
inline constexpr uint16_t DB_PROT_NETBIOS = 3;
inline constexpr uint16_t DB_PROT_IPX = 4;
inline constexpr uint16_t DB_PROT_ASYNC = 7;

// The GUI's "no mode" of a target that takes no change management (Ui).
inline constexpr uint8_t GI_TGT_NO_MODE = 0x10;

// The protocol part of a target record with the address of each protocol
// laid over the others. Texts are NUL-terminated.
struct network_config {
  uint16_t prot_type;  // DB_PROT_*; 0 not set
  union {
    struct {
      char name[256];
    } tcpip;
    struct {
      char profile[9];
      char netid[9];
      char luname[9];
      char lumode[9];  // one that begins with a blank counts as none
    } sna;
    struct {
      char name[17];
    } netbios;
    struct {
      char object_name[49];
    } ipx;
    struct {
      char phone[40];
    } async;
    char area[284];
  } address;
};
static_assert(sizeof(network_config) == sizeof(CFG_PROTOCOL));
static_assert(offsetof(network_config, address) == offsetof(CFG_PROTOCOL, address));
static_assert(offsetof(network_config, address.sna.netid) == 2 + CO_SNA_FIELD);
static_assert(offsetof(network_config, address.sna.lumode) == 2 + 3 * CO_SNA_FIELD);

using target_config = DB_TARGET_CONFIG;
using target_parms = DB_TARGET_PARMS;
using target_hw = DB_TARGET_HW;
static_assert(offsetof(target_config, network_config) == 702);
static_assert(offsetof(target_config, fixed.rr.rgn) == 124 && offsetof(target_config, fixed.rr.ren) == 132);

inline network_config& net_of(target_config& record) {
  return *reinterpret_cast<network_config*>(&record.network_config);
}
inline const network_config& net_of(const target_config& record) {
  return *reinterpret_cast<const network_config*>(&record.network_config);
}

// The length of a record of parameters holding `count` entries.
inline uint16_t parms_length(uint16_t count) {
  return static_cast<uint16_t>(offsetof(target_parms, parm) + sizeof(DB_TRG_PARM) * count);
}

// Clears the record and gives it type, mode, OS 0, log level 1 and the
// change-management and distribution windows 00:00:00 to 23:59:59.
void new_target(char type, char mode, target_config* record);

// 1 when `text` holds a dot, a second dot after it and at least one
// character after the second; else 0.
int check_netid_lu_string(char* text);

// The SNA address as the protocol dialog shows it: network ID, a dot and
// the LU name, then a dot and the mode when one is set.
std::string sna_netid_text(const network_config& net);
// The defaults of an SNA address from the record's domain and target
// addresses, mode one blank.
void sna_defaults(target_config& record);
// OK with the NetID LU choice: stores `text` into the SNA address; false
// (the defaults stored) when the text is refused.
bool store_netid_lu(target_config& record, const char* text);

// The server's target access key table, fetched through the GUI's request
// hand-off: 0, or the fetch's code (the table is then unchanged).
uint16_t gi_get_tak_table(ak_table* table);
// The target name a network-management caller put in the GUI shared area
// with its call; empty outside one.
std::string gi_nm_target_name();

// 0 for a group or a target without pending requests, 1 when requests are
// pending, -1 when the check failed. `window` and `title` are not used.
short deltg(TWS* work_area, Window* window, unsigned int title, unsigned short type, char* name);

// The controls of the target definition dialog as the save reads them.
struct TargetForm {
  std::string name, description, lan_address, target_address, server_name, domain_address;
  std::string password, verify;  // never traced
  uint8_t os = 0, type = 0;
  bool push = false, pull = false, manager = false, focal = false;
  int tak_position = 0;
};

// What the save shows and asks; the dialog's are boxes and focus changes.
class TargetSaveHooks {
 public:
  virtual ~TargetSaveHooks() = default;
  // MoraQuestionBox: true for Yes.
  virtual bool ask(unsigned title, unsigned message) = 0;
  virtual void info(unsigned title, unsigned message) = 0;
  virtual void error(unsigned title, unsigned message) = 0;
  virtual void focus(unsigned control_id) = 0;
  // A refused password: both password fields are emptied.
  virtual void clear_passwords() {}
  // The targets window rereads its list: false when it could not.
  virtual bool reread_targets() { return true; }
};

// Ids of the dialog's controls the save puts the focus on.
inline constexpr unsigned kTgName = 4246, kTgTargetAddress = 4277, kTgLanAddress = 4183, kTgPassword = 5507,
                          kTgParameters = 4134;

// The working copies of the target definition dialog and its save.
class TargetDefinition {
 public:
  // Mode 0 new, 1 update, 2 create another, 3 view.
  TargetDefinition(uint8_t mode, unsigned message_title);

  // Reads the target, its parameters, shared parameters and hardware
  // (modes 1 to 3): 0, or the code of the target's read.
  short read(const char* name, Window* window);
  // A new target of the defaults that the session's rights give.
  void start_new(const char* name);
  // The keys the Access Key list offers after "NONE" (7092): those of
  // `user_mask` in table order, in view mode all 32. A target's own key
  // that the user does not hold is offered behind them, so that a save
  // sends it back unchanged rather than dropping it.
  void set_keys(const ak_table& table, uint32_t user_mask);
  // The short names of the offered keys, in list order after "NONE".
  std::vector<std::string> key_names() const;
  // The list position of the record's key: 0 ("NONE") for none, else the
  // entry of its lowest bit.
  int key_position() const;

  // The save's steps; true when the dialog may end with OK.
  bool save(const TargetForm& form, TargetSaveHooks& hooks, Window* window);

  uint8_t mode() const { return mode_; }
  target_config& target() { return *target_; }
  target_parms& parms() { return *parms_; }
  target_parms& shared() { return *shared_; }
  target_hw& hardware() { return *hw_; }
  uint16_t parms_existed = 1, shared_existed = 1, save_parms = 1, own_server = 0;

 private:
  bool owning_server(const TargetForm& form, TargetSaveHooks& hooks, Window* window, target_config& server);
  void remote_parts(const TargetForm& form, const target_config& server);
  bool take_password(const TargetForm& form, TargetSaveHooks& hooks);
  bool store_parms(TargetSaveHooks& hooks, Window* window);

  uint8_t mode_;
  unsigned title_;
  std::unique_ptr<target_config> target_;
  std::unique_ptr<target_parms> parms_, shared_;
  std::unique_ptr<target_hw> hw_;
  std::string read_name_;
  std::vector<const ak_entry*> offered_;
  ak_table keys_{};
};

// The connected server's name (the session's).
std::string gi_server_name();

class LocalTargetWnd;

// The protocol dialog (1400, "Protocol Type"): chooses the protocol by
// which the server reaches the target and edits its address in place in
// the owner's working copy of the record. It takes the target type the
// owner's type list has chosen (the record's without an owner or a list):
// a server or single system is never reached over an asynchronous line.
class ProtocolTypeWnd : public MoraDlg {
 public:
  ProtocolTypeWnd(LocalTargetWnd* owner, target_config* record, DialogMode mode);
  ~ProtocolTypeWnd() override;
  void _build() override;

 protected:
  void ButtonClick(ControlEvt event) override;
  void EditChange(ControlEvt event) override;

 private:
  struct Protocol;
  void choose(const Protocol& chosen);
  void choose_sna(bool netid);
  void show_stored();
  // OK: false when the dialog stays.
  bool store();

  DialogMode mode_;
  target_config* record_;
  uint8_t type_;
  RadioButton tcp_, appc_, netbios_, ipx_, async_, netidChoice_, profileChoice_;
  FixedText hostLabel_, netbiosLabel_, ipxLabel_, phoneLabel_;
  MoraEntryField host_, netid_, profile_, netbiosName_, ipxName_, phone_;
};

class TargetWnd;

// The combo of target types; a choice greys and ungreys the dialog's
// controls.
class TargetTypeCombo : public MoraCombo {
 public:
  TargetTypeCombo(LocalTargetWnd* owner, unsigned int id, ComboStyle style, DialogMode mode);
  void ComboBoxSel();

 private:
  LocalTargetWnd* owner_;
};

// The target definition dialog (1014): a new target, an existing one to
// update or look at, or a new one made as a copy of another (create
// another). It edits the working copies of TargetDefinition and saves
// them on OK; Cancel discards every change.
class LocalTargetWnd : public MoraDlg, private TargetSaveHooks {
 public:
  // `name`: the target to read in modes 1 to 3. `targets`: the window
  // whose list is reread after a save, or null.
  LocalTargetWnd(Window* parent, char* name, unsigned int title, unsigned int message_title, DialogMode mode,
                 TargetWnd* targets);
  ~LocalTargetWnd() override;
  void _build() override;
  void BuildTargetTypeList();
  TargetDefinition& definition() { return definition_; }
  // The type the type list has chosen, the record's before it has a list.
  uint8_t chosen_type();

 protected:
  void ButtonClick(ControlEvt event) override;
  void EditChange(ControlEvt event) override;
  void ListBoxSel(ControlEvt event) override;

 private:
  friend class TargetTypeCombo;
  void start(const char* name, Window* parent);
  void by_stored_type();
  void fill_os_list();
  void fill_keys();
  void type_chosen();
  void set_cm_radio(RadioButton* on);
  void enable_local_parts(bool on);
  TargetForm form();
  bool is_server_name(const std::string& name) const;
  // TargetSaveHooks: boxes over the dialog.
  bool ask(unsigned title, unsigned message) override;
  void info(unsigned title, unsigned message) override;
  void error(unsigned title, unsigned message) override;
  void focus(unsigned control_id) override;
  void clear_passwords() override;
  bool reread_targets() override;

  DialogMode mode_;
  unsigned messageTitle_;
  TargetWnd* targets_;
  TargetDefinition definition_;
  bool pending_ = false;
  std::vector<choice_item> osTable_;
  std::unique_ptr<ChoiceListBox> osList_, typeList_;
  FixedText nameLabel_, descriptionLabel_, cmLabel_, addressLabel_, lanLabel_, typeLabel_, serverLabel_, osLabel_,
      domainLabel_, keyLabel_, passwordLabel_, verifyLabel_;
  MoraEntryField name_;
  ModeSingleLineEdit description_;
  RadioButton push_, pull_, manager_, focal_;
  MoraEntryField address_, lan_;
  TargetTypeCombo type_;
  MoraEntryField server_;
  MoraCombo os_;
  MoraEntryField domain_;
  MoraCombo key_;
  MoraEntryField password_, verify_;
  PushButton details_, periods_, parameters_, hardware_, log_, shared_, protocol_;
};

// A process started for a network-management call to add a target: the
// target definition dialog in new mode over the name the call placed in
// the shared area.
void gi_new_target_call();
