// The profile list window's operations (swobjprf.h).
#include "swprep/swobjprf.h"

#include <filesystem>
#include <system_error>

#include "platform/corbel/iclass.h"
#include "platform/corbel/iprofile.h"
#include "swprep/swprflst.h"

void SwObjProfile::deleteProfile(SwProfileContainer& list, const std::string& name) {
  try {
    corbel::IProfile(kSwProfileIndex, kSwProfileApplication).deleteElementWithKey(name);
  } catch (const corbel::IException& e) {
    corbel::IMessageBox(list.frame()).show(e.text(), corbel::BoxButtons::ok, corbel::BoxIcon::error);
  }
  // Only the profile named exactly so: another whose name differs in case
  // has a file of its own.
  for (int at = 0; at < list.recordCount(); ++at) {
    const auto* object = static_cast<const SwProfileRecord*>(list.record(at));
    if (object->name() != name) continue;
    std::error_code ignored;
    std::filesystem::remove(object->info().fileName(), ignored);
    list.removeObject(object);
    return;
  }
}
