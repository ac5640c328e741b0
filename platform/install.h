// Installation scoping of named objects.
//
// Every named object (mapping, mutex, event, semaphore, share-mode lock)
// lives in the namespace of one installation: the canonical path of the
// directory that the environment variable `kvxcfg` names. Several
// installations on one host (servers, agents, test runs side by side) never
// see each other's objects. The namespace is a private run directory,
// created mode 0700 on first use.
#pragma once
#include <string>

namespace plat {

// Canonical path of the installation directory (`kvxcfg`); empty when the
// variable is unset or names no directory.
const std::string& install_dir();

// The run directory that holds this installation's named objects; empty when
// there is no installation. Created on first call.
const std::string& run_dir();

// Forget the cached installation so that the next call reads `kvxcfg` again.
// Only for tests that switch installations inside one process; no named
// object of the old installation may still be open.
void install_reset();

// How many times install_reset has run in this process: whatever was taken
// from the installation under another count belongs to an earlier one.
unsigned install_generation();

}  // namespace plat
