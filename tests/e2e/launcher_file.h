#pragma once

#include <string>

// The launcher program under test, as given on the command line.
extern std::string g_launcher_path;

std::string read_launcher_file();
