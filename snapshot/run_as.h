// startas: starts a program, batch file or command file, as the current
// user or, with a user name, domain and password, under that user's logon,
// waits for its end and returns its exit code. It writes its progress to
// "IMPERSON.LOG" in the current directory, each entry followed by an empty
// line, and nothing to the console; user, domain and password never reach
// the log.
//
// On this system ".exe" is dropped from a program's name (the program
// "setup.exe" is the file "setup"), there are no ".com" programs, and
// ".bat" and ".cmd" files are shell scripts. A name without '/' or '\' is
// looked for in the current directory, then along PATH; a name in drive
// form goes through the drive table, as the starting directory does.
//
// The logon goes through PAM (service "startas": authentication, account,
// session); the child then takes the account's groups (initgroups), group
// and user ids (setresgid, setresuid), the starting directory, a session
// of its own (setsid) and the program (execve). A refused logon is logged
// and ends the tool with exit code 1: it never falls back to the current
// user. The password keeps its case, and is blanked from the argument
// vector it came in as soon as it is read.
#pragma once

// The whole tool over its own argument vector (argv[0] the tool): the exit
// code.
int startas_main(int argc, char** argv);
