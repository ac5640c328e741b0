// startas: starts a program, optionally as another user (snapshot/run_as.h).
#include "snapshot/run_as.h"

int main(int argc, char** argv) { return startas_main(argc, argv); }
