// The profile list's deletion window (swdelprf.h).
#include "swprep/profiles/swdelprf.h"

#include "platform/corbel/app.h"
#include "swprep/profiles/swobjprf.h"

SwDeleteProfilesDialog::SwDeleteProfilesDialog(std::string_view items, corbel::Window* parent,
                                               corbel::Window* owner, SwObjProfile& profiles)
    : SwDeleteDialog(corbel::Application::current().string(kDescription), items, parent, owner),
      profiles_(profiles) {}

void SwDeleteProfilesDialog::deleteItem(const std::string& name) {
  SwObjProfile::deleteProfile(profiles_.profileList(), name);
}
