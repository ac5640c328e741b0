// The new-profile information record (swpnewpi.h): the texts that follow
// from the description flag and the package kind, from the program's
// resources.
#include "swprep/swpnewpi.h"

#include "platform/corbel/app.h"

namespace {

std::string record_text(uint16_t id) { return corbel::Application::current().string(id); }

}  // namespace

void SwpNewProfileInfo::setDefaultDescription() {
  if (descriptionFlag_ == 0) descriptionText_ = record_text(kDescriptionText0);
  if (descriptionFlag_ == 1) descriptionText_ = record_text(kDescriptionText1);
}

void SwpNewProfileInfo::setPackageKindText(std::string_view text) {
  packageKindText_ = text;
  packageKind_ = packageKindText_ == record_text(kPackageKindText0) ? 0 : 1;
}

void SwpNewProfileInfo::selectPackageKind(uint8_t kind) {
  packageKind_ = kind;
  packageKindText_ = record_text(kind == 0 ? kPackageKindText0 : kPackageKindText1);
}
