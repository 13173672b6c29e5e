// Hands the process arguments to publish and its texts to the console.
#include "cli.h"
#include "sys/console.h"

int main(int argc, char** argv) {
  vn_sys::OsArgs args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const publish::Outcome outcome = publish::run(args);
  vn_sys::write_stdout(outcome.out);
  vn_sys::write_stderr(outcome.err);
  return outcome.exit_code;
}
