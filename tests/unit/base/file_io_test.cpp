// Reading a regular file without trusting what the path names.
#include "core/base/file_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/unit/support/descriptor_shortage.h"
#include "tests/unit/support/returns_within.h"
#include "tests/unit/support/scratch_dir.h"

namespace quorvel {
namespace {

using quorvel::testing::ScratchDir;

constexpr std::size_t kLimit = 4096;

TEST(ReadRegularFile, WhatThePathNamesDecides) {
  ScratchDir scratch;
  const auto dir = scratch.path();
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  std::filesystem::create_directory(dir / "directory");
  const auto make_file = [&](const char* name, std::size_t size) {
    std::ofstream(dir / name) << std::string(size, 'x');
    return dir / name;
  };
  make_file("at-limit", kLimit);
  make_file("over-limit", kLimit + 1);
  make_file("empty", 0);
  {
    std::ofstream(dir / "sparse");
    std::filesystem::resize_file(dir / "sparse", 100 * 1024 * 1024);
  }

  struct Case {
    const char* name;
    std::optional<std::size_t> size;  // of the content read; none: no file
    std::string error;                // empty: no error
  };
  const Case cases[] = {
      {"fifo", {}, "not a regular file"},
      {"zero", {}, "not a regular file"},
      {"directory", {}, "not a regular file"},
      {"over-limit", {}, "larger than 4096 bytes"},
      {"sparse", {}, "larger than 4096 bytes"},
      {"at-limit", kLimit, ""},
      {"empty", 0, ""},
      {"missing", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    const auto content = quorvel::testing::returns_within(
        std::chrono::seconds(10), std::string("reading the ") + c.name,
        [&] { return read_regular_file(dir / c.name, kLimit); },
        [&] { quorvel::testing::release_fifo_reader(fifo); });
    // Nothing here may wait for a writer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    if (!c.error.empty()) {
      ASSERT_FALSE(content.ok());
      EXPECT_EQ(content.error(), c.error);
      continue;
    }
    ASSERT_TRUE(content.ok()) << content.error();
    ASSERT_EQ(content->has_value(), c.size.has_value());
    if (c.size) {
      EXPECT_EQ((*content)->size(), *c.size);
    }
  }
}

TEST(ReadRegularFile, ADescriptorShortageIsReportedAsItself) {
  ScratchDir scratch;
  const auto file = scratch.path() / "record";
  std::ofstream(file) << "{}";

  testing::DescriptorShortage shortage;
  const auto content = read_regular_file(file, kLimit);
  shortage.release();

  ASSERT_EQ(shortage.refusal_errno(), EMFILE);
  ASSERT_FALSE(content.ok());
  EXPECT_EQ(content.error(), system_error_text(EMFILE));
}

// The directory made is its user's alone under any file-creation mask; its
// parents are made as usual, and a directory already there keeps its mode.
TEST(MakePrivateDirectories, OwnerOnlyWhateverTheMask) {
  quorvel::testing::ScratchDir scratch;
  const struct {
    mode_t mask;
    const char* name;
  } cases[] = {{0, "open"}, {022, "usual"}, {0277, "tight"}};
  for (const auto& c : cases) {
    const auto dir = scratch.path() / c.name / "data" / "auth";
    // A mask that takes the owner's bits would leave parents it made
    // unusable: they are there already.
    if ((c.mask & 0700) != 0) std::filesystem::create_directories(dir.parent_path());
    const mode_t before = ::umask(c.mask);
    std::error_code error;
    make_private_directories(dir, error);
    ::umask(before);
    ASSERT_FALSE(error) << c.name << ": " << error.message();
    struct stat facts {};
    ASSERT_EQ(::stat(dir.c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 07777, 0700u) << c.name;
  }
  const auto existing = scratch.path() / "existing";
  std::filesystem::create_directory(existing);
  ::chmod(existing.c_str(), 0755);
  std::error_code error;
  make_private_directories(existing, error);
  EXPECT_FALSE(error) << error.message();
  struct stat facts {};
  ASSERT_EQ(::stat(existing.c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 07777, 0755u);

  const auto file = scratch.path() / "file";
  quorvel::testing::write_file(file, "x");
  make_private_directories(file, error);
  EXPECT_EQ(error.value(), EEXIST);
  make_private_directories(file / "below", error);
  EXPECT_TRUE(error);
}

}  // namespace
}  // namespace quorvel
