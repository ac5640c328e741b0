// kvxqlon: the command line built as a library. Its one export runs one
// command, or the interactive session on standard input when the argument
// vector holds no command word, and writes what the command shows into the
// caller's output file.
#pragma once

// argv[0] must have the base name "qlon_api" (any directory, case or
// extension). Returns the command's command-line return code (0 success,
// 1 to 590 a row of the error table), 99 for another program name, or -1
// when the output file cannot be opened. With an empty or null output file
// name the command's output goes to standard output and its errors to
// standard error.
extern "C" int qlon_api(int argc, char** argv, const char* output_file);
