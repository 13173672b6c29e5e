#pragma once

#include <string>

// The launcher program under test, as given on the command line, and
// whether it is the console twin (Varnel.com) rather than Varnel.exe.
extern std::string g_launcher_path;
extern bool g_console_twin;

std::string read_launcher_file();
