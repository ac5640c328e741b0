// The new-profile information record (swpnewpi.h): the texts that follow
// from the description flag and the package kind, from the program's
// resources.
#include "swprep/profiles/swpnewpi.h"

#include "platform/corbel/app.h"

void SwpNewProfileInfo::setDefaultDescription() {
  if (descriptionFlag_ == 0) descriptionText_ = corbel::app_text(kDescriptionText0);
  if (descriptionFlag_ == 1) descriptionText_ = corbel::app_text(kDescriptionText1);
}

void SwpNewProfileInfo::setPackageKindText(std::string_view text) {
  packageKindText_ = text;
  packageKind_ = packageKindText_ == corbel::app_text(kPackageKindText0) ? 0 : 1;
}

void SwpNewProfileInfo::selectPackageKind(uint8_t kind) {
  packageKind_ = kind;
  packageKindText_ = corbel::app_text(kind == 0 ? kPackageKindText0 : kPackageKindText1);
}
