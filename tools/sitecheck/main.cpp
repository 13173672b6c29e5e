// Hands the process arguments, as the operating system gives them, to
// sitecheck and its texts to the console.
#include "cli.h"
#include "sys/console.h"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  vn_sys::OsArgs args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const sitecheck::Outcome outcome = sitecheck::run(args);
  vn_sys::write_stdout(outcome.out);
  vn_sys::write_stderr(outcome.err);
  return outcome.exit_code;
}
