/*
 * Tests the size-based rotating log writer. A write that crosses the limit finishes in the current
 * file before that file becomes ".1". Generations shift up to ".5" and the oldest is dropped. A
 * file already over the limit is rotated when the writer opens. Other tests cover open failure,
 * repeated Close, stderr following rotation in a forked child, and concurrent writers. The helpers
 * build sparse files so the default limit can be reached without writing megabytes.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/logwriter.h"
#include "support/tempdir.h"
#include "support/waitfor.h"

namespace norvane::app {
namespace {

using testing::readText;

// Returns -1 when stat fails, so a missing file can be told apart from an empty one of size 0.
int64_t sizeOf(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A sparse file of the given size, so that the real 10 MiB limit costs nothing.
void makeFile(const std::string& path, int64_t size, const std::string& head = "") {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  // ftruncate extends the file past the head with a hole, and the head bytes stay at the start,
  // where the generation tests read them back.
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

TEST(RotatingWriter, WriteCrossingTheLimitCompletesInTheOldFile) {
  testing::TempDir dir;
  const std::string log = dir.file("norvane.log");
  // This is 10 bytes under 10,485,760, so the 20-byte line reaches 10,485,770 and crosses the
  // limit inside a single write.
  makeFile(log, 10'485'750);
  auto w = newRotatingWriter(log);
  ASSERT_TRUE(w.ok()) << w.error();
  const std::string line(20, 'x');
  auto n = (*w)->Write(line);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 20u);
  // The ".1" file holds every byte of the line, so the line was not split across files.
  EXPECT_EQ(sizeOf(log + ".1"), 10'485'770);
  EXPECT_EQ(sizeOf(log), 0);
  ASSERT_TRUE((*w)->Write("next\n").ok());
  EXPECT_EQ(readText(log), "next\n");
}

TEST(RotatingWriter, RotationShiftsFiveGenerationsAndDropsTheOldest) {
  testing::TempDir dir;
  const std::string log = dir.file("norvane.log");
  // Each generation is exactly 4 bytes, "gen1" to "gen5", so any shift shows in its contents.
  for (int i = 1; i <= 5; ++i) makeFile(log + "." + std::to_string(i), 4, "gen" + std::to_string(i));
  // The 13-byte line exceeds the 10-byte limit on the first write.
  auto w = newRotatingWriter(log, /*limit=*/10);
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE((*w)->Write("current-line\n").ok());
  EXPECT_EQ(readText(log + ".1"), "current-line\n");
  for (int i = 2; i <= 5; ++i) EXPECT_EQ(readText(log + "." + std::to_string(i)), "gen" + std::to_string(i - 1));
  EXPECT_EQ(sizeOf(log + ".6"), -1);
  EXPECT_EQ(sizeOf(log), 0);
}

TEST(RotatingWriter, OversizeFileIsRotatedAtStart) {
  testing::TempDir dir;
  const std::string log = dir.file("norvane.log");
  makeFile(log, 12 * 1024 * 1024, "old");
  auto w = newRotatingWriter(log);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(sizeOf(log + ".1"), 12 * 1024 * 1024);
  ASSERT_TRUE((*w)->Write("first\n").ok());
  EXPECT_EQ(readText(log), "first\n");
}

TEST(RotatingWriter, OpenFailureIsReportedAndClosedWriterRefusesWrites) {
  testing::TempDir dir;
  EXPECT_FALSE(newRotatingWriter(dir.file("missing-dir/norvane.log")).ok());
  auto w = newRotatingWriter(dir.file("norvane.log"));
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE((*w)->Close().ok());
  EXPECT_TRUE((*w)->Close().ok());
  EXPECT_FALSE((*w)->Write("late\n").ok());
}

TEST(RotatingWriter, StandardErrorFollowsTheRotation) {
  testing::TempDir dir;
  const std::string log = dir.file("norvane.log");
  // In a child process, so that the test runner's own standard error stays put.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit, which skips atexit handlers and stdio flushing inherited from
  // the test runner.
  if (pid == 0) {
    auto w = newRotatingWriter(log, /*limit=*/100);
    if (!w.ok()) ::_exit(3);
    // The 121-byte write crosses the 100-byte limit, and the checks below show that fd 2 moves to
    // the new file with it.
    redirectStderrToFile((*w)->fd());
    (*w)->followStderr(true);
    ::write(STDERR_FILENO, "before\n", 7);
    (void)(*w)->Write(std::string(120, 'a') + "\n");
    ::write(STDERR_FILENO, "after\n", 6);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(readText(log), "after\n");
  // The rfind at position 0 is a prefix check: "before" opens the rotated file.
  EXPECT_EQ(readText(log + ".1").rfind("before\n", 0), 0u);
}

TEST(RotatingWriter, ConcurrentWritersLoseNoLine) {
  testing::TempDir dir;
  const std::string log = dir.file("norvane.log");
  auto w = newRotatingWriter(log, /*limit=*/4000);
  ASSERT_TRUE(w.ok());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) (void)(*w)->Write(fmt::format("t{}-{:03d}-{}\n", t, i, std::string(40, '.')));
    });
  }
  for (auto& th : threads) th.join();
  std::string all;
  // Concatenates from the oldest generation to the current file, so the lines come in rotation
  // order.
  for (int g = 5; g >= 1; --g) all += readText(log + "." + std::to_string(g));
  all += readText(log);
  // Each line ends in exactly one newline, so counting newlines counts the lines that reached
  // disk.
  size_t lines = static_cast<size_t>(std::count(all.begin(), all.end(), '\n'));
  // 100 lines of 48 bytes cross the 4000-byte limit once: nothing falls off the end.
  EXPECT_EQ(lines, 100u);
}

}  // namespace
}  // namespace norvane::app
