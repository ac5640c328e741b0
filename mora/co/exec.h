// Program execution and modules: run a program to its end and classify its
// exit code, load a shared library by name, wait.
//
// Programs run from an argument vector, never through a shell: a command
// line is split into words (blanks separate, double quotes group), its first
// word names the program, looked up by path, else in the directory of the
// running program, then along PATH (a trailing ".exe" is ignored). A
// program file that is not executable but readable is a script, which the
// command interpreter runs as a file with the same arguments. Only the
// child's standard output and error go to the output file; the caller's
// stay as they are.
//
// Exit codes: 0 and 51..100 log KVXCO028I, 2..50 KVXCO052I, both with result
// 0; 1 and above 100 log KVXCO051E with result 289. With the output file
// "kvxhwsw.err" (any case) nothing is logged and the result is 0.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mora/co/task.h"

// Runs `command` (leading blanks, tabs and backslashes are removed in
// place). `output_file`: null, or a file that receives the program's
// standard output and error, appended. Returns 0, or 289 when the program
// cannot be started or its exit code counts as an error; *exit_code is set
// whenever the program ran.
uint16_t co_exec_pgm(CO_CTX ctx, char* command, uint32_t* exit_code, const char* output_file);

// The same for a program and its arguments given as a vector (argv[0] is the
// program name); `shown` is the command as messages show it. With
// `die_with_parent` the program is killed when the calling thread ends (and
// so with this process, a crash included).
uint16_t co_exec_argv(CO_CTX ctx, const std::vector<std::string>& argv, uint32_t* exit_code,
                      const char* output_file, const std::string& shown, bool die_with_parent = false);

// The argument vector co_exec_pgm runs for a command line (leading blanks,
// tabs and backslashes are removed from `command` in place).
std::vector<std::string> co_command_argv(char* command);

// Loads the shared library of a module ("name", "name.dll": lib<name>.so,
// from the program's directory first) and, with an entry name, gives the
// entry's address. Returns 0 or 289. The module stays loaded.
uint16_t co_load_module(CO_CTX ctx, const char* module, const char* entry, void** address);

// Suspends the calling thread.
void co_delay(CO_CTX ctx, uint32_t milliseconds);

// Full path of a program as co_exec_pgm finds it; empty when none.
std::string co_find_program(const std::string& name);
