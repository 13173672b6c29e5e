#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sys/file.h"
#include "sys/file_testing.h"

namespace vn_sys {
namespace {

using testing::TempFolder;
using testing::write_text;

// A child process that holds a file open without delete sharing until it is
// let go (or its owner ends).
class HoldingChild {
 public:
  explicit HoldingChild(const fs::path& path) {
    int ready[2];
    int release[2];
    // Close-on-exec: a program another thread starts meanwhile must not keep
    // the release pipe open, or the child would wait for ever.
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      auto held = File::open(path, Access::Read, Disposition::OpenExisting, ShareRead);
      const char answer = held ? '1' : '0';
      (void)!::write(ready[1], &answer, 1);
      char ignored;
      (void)!::read(release[0], &ignored, 1);  // until the parent closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char answer = 0;
    holding_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == '1';
    ::close(ready[0]);
  }
  ~HoldingChild() { let_go(); }
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;

  [[nodiscard]] bool holding() const { return holding_; }
  void let_go() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool holding_ = false;
};

// The stand-in for share modes works between processes, as on Windows.
TEST(Sharing, AnotherProcessHoldingTheFileKeepsItInPlace) {
  TempFolder dir;
  write_text(dir / "held", "x");
  HoldingChild child(dir / "held");
  ASSERT_TRUE(child.holding());
  const auto removed = remove_file(dir / "held");
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().is_access_trouble()) << removed.error().text();
  child.let_go();
  EXPECT_TRUE(remove_file(dir / "held"));
}

// A copy stands in for a link that could not be made and is flushed to the
// disk afterwards: it must be writable by its owner, whatever the source's
// bits, which it otherwise keeps.
TEST(CopyFile, CopyIsWritableByItsOwner) {
  const struct {
    mode_t source, copy;
  } cases[] = {{0444, 0644}, {0400, 0600}, {0555, 0755}, {0640, 0640}, {0755, 0755}};
  for (const auto& c : cases) {
    TempFolder dir;
    write_text(dir / "from", "content");
    ASSERT_EQ(::chmod((dir / "from").c_str(), c.source), 0);
    ASSERT_TRUE(vn_sys::copy_file(dir / "from", dir / "to"));
    struct stat st{};
    ASSERT_EQ(::stat((dir / "to").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.copy) << std::oct << c.source;
  }
}

}  // namespace
}  // namespace vn_sys
