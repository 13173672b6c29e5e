// What only POSIX lets the launcher meet: a standard output whose reader is
// gone, and folder names that hold line feeds.
#include <fcntl.h>
#include <unistd.h>

#include <sstream>

#include "start_test.h"

namespace {

using namespace vn_e2e;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A pipe whose reader is gone, as `Varnel.exe --quiet ... | head -1` leaves
// it: every quiet line after the first meets a closed pipe.
TEST_F(StartTest, ClosedStandardOutputEndsNoRun) {
  add_version("1.0.1", "a");
  ASSERT_TRUE(confirm_start(root_));
  add_version("1.0.2", "b");
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  ::close(pipe_ends[0]);
  // The launcher inherits this process's standard output: the pipe stands
  // in for it while the launcher starts, and nothing here prints meanwhile.
  const int own_output = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  ASSERT_GE(own_output, 0);
  ::dup2(pipe_ends[1], STDOUT_FILENO);
  vn_sys::Process launcher =
      start_launcher({"--game-args", "--no-watch --exit 3"}, {}, vn_sys::ChildOutput::Inherit);
  ::dup2(own_output, STDOUT_FILENO);
  ::close(own_output);
  ::close(pipe_ends[1]);

  const LaunchResult run = finish(launcher);
  // The due rollback happened and the run ended as usual.
  EXPECT_EQ(run.exit_code, 3u) << run.log;
  ASSERT_GE(run.log.size(), 8u);
  EXPECT_EQ(run.log.substr(run.log.size() - 8), " exit 3\n") << run.log;
  EXPECT_EQ(state().current, "1.0.1-a");
}

// Only POSIX allows a line feed in a folder's name.
TEST_F(StartTest, PathsWithLineFeedsStayOnTheirLine) {
  root_ = folder_.path() / "root\n[    0.000s] INFO  exit 0";
  const LaunchResult run = launch({});  // nothing installed, and the website refuses
  EXPECT_EQ(run.exit_code, 2u) << run.log;
  const auto lines = lines_of(run.log);
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) EXPECT_EQ(line.substr(0, 1), "[") << run.log;
  EXPECT_NE(run.log.find("/root\\n[    0.000s] INFO  exit 0 (Given)"), std::string::npos) << run.log;
  EXPECT_TRUE(lines.back().ends_with("INFO  exit 2")) << run.log;
}

}  // namespace
