/*
 * Asks the kernel through fcntl whether a descriptor is still open, to show that UniqueFd closes
 * it once its last owner ends or resets, and not when it is moved from or released.
 */
#include "sys/handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace vn_sys {
namespace {

bool is_open_fd(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesWhatItHoldsOnce) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int read_end = pipe_fds[0];
  const int write_end = pipe_fds[1];
  {
    UniqueFd first(read_end);
    UniqueFd second(write_end);
    EXPECT_TRUE(first.valid());
    UniqueFd moved(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(moved.get(), read_end);
    // Move assignment closes what the target held.
    second = std::move(moved);
    // The write end was closed inside the assignment, while the read end now belongs to `second`
    // and lives until the scope ends.
    EXPECT_FALSE(is_open_fd(write_end));
    EXPECT_TRUE(is_open_fd(read_end));
  }
  EXPECT_FALSE(is_open_fd(read_end));
  EXPECT_FALSE(UniqueFd().valid());
}

TEST(UniqueFd, ReleaseHandsOver) {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    UniqueFd owner(fd);
    EXPECT_EQ(owner.release(), fd);
    EXPECT_FALSE(owner.valid());
  }
  EXPECT_TRUE(is_open_fd(fd));
  UniqueFd again(fd);
  again.reset();
  EXPECT_FALSE(is_open_fd(fd));
}

}  // namespace
}  // namespace vn_sys
