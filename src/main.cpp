// Hands the process arguments, as the operating system gives them, to the launcher.
#include "launcher/app.h"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  vn_sys::OsArgs args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return vn_launcher::main(args);
}
