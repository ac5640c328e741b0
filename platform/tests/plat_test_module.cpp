// A small module for the module tests: one entry with a known answer.
extern "C" int plat_test_module_answer() { return 42; }
