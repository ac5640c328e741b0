// qlongipr: the software-preparation program (swprep/swpstart.h).
#include "swprep/swpstart.h"

int main(int argc, char** argv) { return swp_program(argc, argv); }
