#include "sys/prompt.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vn_sys {
namespace {

// Puts `fd` in place of a standard descriptor until the end of the scope.
class Redirect {
 public:
  Redirect(int target, int fd) : target_(target), saved_(dup(target)) { dup2(fd, target); }
  ~Redirect() {
    dup2(saved_, target_);
    close(saved_);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int target_;
  int saved_;
};

struct Pipe {
  Pipe() {
    int fds[2];
    if (pipe(fds) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
  ~Pipe() {
    close(read_end);
    close(write_end);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  // Everything written so far, once the writing end is closed.
  std::string drain() {
    close(write_end);
    write_end = -1;
    std::string all;
    char buf[256];
    for (ssize_t n; (n = read(read_end, buf, sizeof buf)) > 0;) all.append(buf, n);
    return all;
  }
  int read_end = -1;
  int write_end = -1;
};

// Calls prompt with standard output caught and standard input taken from `input`.
std::string prompted(int input, BoxKind kind, bool& answer) {
  Pipe out;
  {
    const Redirect in(STDIN_FILENO, input);
    const Redirect to(STDOUT_FILENO, out.write_end);
    answer = prompt("Remove Varnel?", true, kind);
  }
  return out.drain();
}

TEST(Prompt, WithoutATerminalQuestionsArePrintedAndAnsweredNo) {
  Pipe in;
  ASSERT_EQ(write(in.write_end, "y\n", 2), 2);  // typed input is not asked for
  for (const BoxKind kind : {BoxKind::YesNo, BoxKind::RetryCancel}) {
    bool answer = true;
    EXPECT_EQ(prompted(in.read_end, kind, answer), "Remove Varnel?\n");
    EXPECT_FALSE(answer);
  }
  bool answer = false;
  EXPECT_EQ(prompted(in.read_end, BoxKind::Ok, answer), "Remove Varnel?\n");
  EXPECT_TRUE(answer);
}

TEST(Prompt, OnATerminalTheTypedLetterDecides) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    if (master >= 0) close(master);
    GTEST_SKIP() << "no pseudo-terminal here";
  }
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  const struct {
    BoxKind kind;
    const char* typed;
    const char* asked;
    bool answer;
  } cases[] = {
      {BoxKind::YesNo, "y\n", "Remove Varnel? [y/N] ", true},
      {BoxKind::YesNo, " Yes\n", "Remove Varnel? [y/N] ", true},
      {BoxKind::YesNo, "\n", "Remove Varnel? [y/N] ", false},
      {BoxKind::YesNo, "r\n", "Remove Varnel? [y/N] ", false},
      {BoxKind::RetryCancel, "R\n", "Remove Varnel? [r/C] ", true},
      {BoxKind::RetryCancel, "c\n", "Remove Varnel? [r/C] ", false},
  };
  for (const auto& c : cases) {
    // The terminal echoes nothing back to the program's output, which is a pipe.
    ASSERT_GT(write(master, c.typed, std::char_traits<char>::length(c.typed)), 0);
    bool answer = !c.answer;
    EXPECT_EQ(prompted(terminal, c.kind, answer), c.asked) << c.typed;
    EXPECT_EQ(answer, c.answer) << c.typed;
  }
  close(terminal);
  close(master);
}

}  // namespace
}  // namespace vn_sys
