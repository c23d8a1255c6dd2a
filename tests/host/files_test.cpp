/*
 * Checks how text files are saved and who may ask for it. write_file_atomically is tested directly
 * for content, mode, symlinks and refusals. The bridge operation file_write_text adds a condition:
 * the path must first have been entered in WriteGrants. The helpers look at the disk itself, so
 * the tests do not rely on the returned status alone.
 */
#include "files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "bridge_fixture.h"

namespace lumaro {
namespace {

using testing::call;
using testing::TempDir;

// A file that cannot be read gives "<missing>" rather than an empty string, which keeps it apart
// from an empty file.
std::string read(const std::string& path) {
  g_autofree char* data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &data, &size, nullptr)) return "<missing>";
  return std::string(data, size);
}

mode_t mode_of(const std::string& path) {
  // The struct starts zeroed, so a failed stat gives mode 0 and not a random value.
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// GDir leaves out "." and ".." but does list hidden names, so a leftover temporary file is counted
// even if its name starts with a dot.
size_t entries_in(const std::string& dir) {
  g_autoptr(GDir) d = g_dir_open(dir.c_str(), 0, nullptr);
  size_t n = 0;
  while (d && g_dir_read_name(d)) ++n;
  return n;
}

TEST(WriteFileAtomically, WritesExactlyTheBytesAndKeepsAnExistingMode) {
  TempDir dir;
  const std::string path = dir.path() + "/plan.md";
  const std::string text = "# Lumaro — 计划导出\n- [ ] a\r\n\xef\xbb\xbf no BOM added\n";
  ASSERT_TRUE(write_file_atomically(path, text).ok());
  EXPECT_EQ(read(path), text);
  // umask can be read only by setting it, so a value is set for a moment and the old one put back.
  // With a umask of 022 the new file's mode is 0666 & ~022 = 0644.
  const mode_t umask_now = umask(022);
  umask(umask_now);
  EXPECT_EQ(mode_of(path), 0666 & ~umask_now);

  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(write_file_atomically(path, "short").ok());
  EXPECT_EQ(read(path), "short") << "the old, longer content is gone entirely";
  EXPECT_EQ(mode_of(path), 0640u);
  EXPECT_EQ(entries_in(dir.path()), 1u) << "no temporary file is left behind";
}

TEST(WriteFileAtomically, FollowsASymlinkToItsFile) {
  TempDir dir;
  const std::string real = dir.path() + "/real.md", link = dir.path() + "/link.md";
  ASSERT_TRUE(g_file_set_contents(real.c_str(), "old", -1, nullptr));
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  ASSERT_TRUE(write_file_atomically(link, "new").ok());
  EXPECT_EQ(read(real), "new");
  EXPECT_TRUE(g_file_test(link.c_str(), G_FILE_TEST_IS_SYMLINK)) << "the link stays a link";
}

// A missing parent directory is not created, and a relative path is refused instead of being
// resolved against the working directory.
TEST(WriteFileAtomically, RefusesWhatItCannotWriteAndCreatesNothing) {
  TempDir dir;
  struct {
    std::string path;
    const char* error;
  } cases[] = {
      {dir.path() + "/missing/plan.md", "No such file or directory"},
      {"relative/plan.md", "not an absolute path"},
      {dir.path(), "not a regular file"},
  };
  for (const auto& c : cases) {
    auto status = write_file_atomically(c.path, "x");
    ASSERT_FALSE(status.ok()) << c.path;
    EXPECT_NE(status.error().find(c.error), std::string::npos) << status.error();
  }
  EXPECT_EQ(entries_in(dir.path()), 0u);
}

TEST(FileWriteText, OnlyPathsTheDialogReturnedMayBeWritten) {
  TempDir dir;
  WriteGrants grants;
  Bridge bridge;
  register_file_operations(bridge, grants);
  // Both files lie in the same directory, so the refusal of the second shows that a grant covers
  // one path and not its neighbours.
  const std::string chosen = dir.path() + "/chosen.md", other = dir.path() + "/other.md";
  grants.grant(chosen);

  const Answer refused = call(bridge, "file_write_text", {{"path", other}, {"contents", "x"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("was not chosen in the save dialog"), std::string::npos);
  EXPECT_EQ(read(other), "<missing>");

  const Answer written = call(bridge, "file_write_text", {{"path", chosen}, {"contents", "计划"}});
  ASSERT_TRUE(written.ok) << written.error;
  EXPECT_TRUE(written.value.is_null());
  EXPECT_EQ(read(chosen), "计划");

  const Answer bad = call(bridge, "file_write_text", {{"path", chosen}});
  EXPECT_EQ(bad.error.find("invalid argument `contents` for file_write_text"), 0u) << bad.error;
}

}  // namespace
}  // namespace lumaro
