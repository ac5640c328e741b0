// The console form's process entry. Kept apart from the skeleton so that a
// program started through the window form (winstart.cpp) brings its own.
#include "mora/co/start/start.h"

int main(int argc, char** argv) { return task_program_main(argc, argv); }
