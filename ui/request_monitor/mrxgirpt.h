// The GUI's own file-system index, which the plan and change-file windows
// share with the request monitor: it lives with the request wrappers
// (gi_rbcat.h), below every window folder.
#pragma once
#include "ui/requests/gi_rbcat.h"  // gi_get_filesys
