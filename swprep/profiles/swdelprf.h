// The deletion window of the profile list: the program's confirmation
// list (swdelete.h) naming what it deletes "profiles" (string 5000) and
// removing each confirmed profile from the list window's profile list,
// the profile index and the disk (SwObjProfile::deleteProfile).
//
// The profile list window is not owned and outlives the dialog.
#pragma once
#include <string>
#include <string_view>

#include "swprep/common/swdelete.h"

class SwObjProfile;

class SwDeleteProfilesDialog : public SwDeleteDialog {
 public:
  static constexpr uint16_t kDescription = 5000;

  // `items`: the profile names, each ended by SwDeleteDialog::kItemEnd.
  SwDeleteProfilesDialog(std::string_view items, corbel::Window* parent, corbel::Window* owner,
                         SwObjProfile& profiles);

 protected:
  void deleteItem(const std::string& name) override;

 private:
  SwObjProfile& profiles_;
};
