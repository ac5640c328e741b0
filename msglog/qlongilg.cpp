// qlongilg: the message log viewer (msglog/swmlstart.h).
#include "msglog/swmlstart.h"

int main(int argc, char** argv) { return msglog_program(argc, argv); }
