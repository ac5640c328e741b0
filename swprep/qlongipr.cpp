// qlongipr: the software-preparation program (swprep/profiles/swpstart.h).
#include "swprep/profiles/swpstart.h"

int main(int argc, char** argv) { return swp_program(argc, argv); }
