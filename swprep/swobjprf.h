// The profile list window of the software-preparation program. So far its
// operation on a list that it hands over: the deletion of a profile, which
// the delete-profiles dialog calls once per profile it deletes.
#pragma once
#include <string>

class SwProfileContainer;

class SwObjProfile {
 public:
  // The profile `name` removed from `list`: its index key, and the file
  // and the object of the profile named exactly so (never another
  // profile's whose name differs in case only). A failing index deletion
  // shows its text in a box and the rest goes on; a failing file deletion
  // is not reported.
  static void deleteProfile(SwProfileContainer& list, const std::string& name);
};
