// The build stamp of the file services library: its compile date and time,
// registered as library number 5 by every exported function on entry.
#include "mora/co/task.h"
#include "mora/fs/kvxfs.h"

namespace {
constexpr unsigned kLibraryNumber = 5;
}  // namespace

void fs_ver_reg(CO_CTX ctx) { co_reg_version(ctx, kLibraryNumber, __DATE__, __TIME__); }
