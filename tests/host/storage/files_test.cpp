/*
 * Checks that text files are written whole or not at all, read back exactly or refused with a
 * reason, and reached through the bridge only after a dialog has returned their path. The write,
 * read and option-decoding functions are called directly on temporary directories. The permission
 * tests build Files with two callbacks that answer for the save and open dialogs, then send
 * operations through a Bridge. A dialog call has to come before the file call it permits, and the
 * two dialogs grant separate rights: saving to a path does not allow reading it, nor the reverse.
 */
#include "storage/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace lumaro {
namespace {

using testing::call;
using testing::TempDir;

// Reads through GLib and not through read_text_file, so that checks on written files do not rest
// on the code under test. The marker tells a missing file from an empty one.
std::string read(const std::string& path) {
  g_autofree char* data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &data, &size, nullptr)) return "<missing>";
  return std::string(data, size);
}

// The mask drops the file type and keeps the permission bits. If stat fails, the zeroed struct
// gives 0, which no test here expects.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// GLib leaves out "." and ".." but does list hidden names, so a forgotten temporary file counts
// even if it begins with a dot. A directory that cannot be opened counts as 0.
size_t entries_in(const std::string& dir) {
  g_autoptr(GDir) d = g_dir_open(dir.c_str(), 0, nullptr);
  size_t n = 0;
  while (d && g_dir_read_name(d)) ++n;
  return n;
}

TEST(WriteFileAtomically, WritesExactlyTheBytesAndKeepsAnExistingMode) {
  TempDir dir;
  const std::string path = dir.path() + "/plan.md";
  // Multibyte characters, both kinds of line ending and byte order mark bytes in mid-text would
  // each show up a conversion on the way to disk.
  const std::string text = "# Lumaro — 计划导出\n- [ ] a\r\n\xef\xbb\xbf no BOM added\n";
  ASSERT_TRUE(write_file_atomically(path, text).ok());
  EXPECT_EQ(read(path), text);
  // The umask can only be read by setting it, so it is put back at once. With 022, a new file is
  // expected to have 0666 & ~022 = 0644.
  const mode_t umask_now = umask(022);
  umask(umask_now);
  EXPECT_EQ(mode_of(path), 0666 & ~umask_now);

  // A mode that a new file would not get under the usual umask, so a replacement that forgot to
  // copy the old mode would be noticed.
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
  // Renaming a new file over the link's own path would replace the link and leave real.md with its
  // old text; the two checks below cover both halves.
  ASSERT_TRUE(write_file_atomically(link, "new").ok());
  EXPECT_EQ(read(real), "new");
  EXPECT_TRUE(g_file_test(link.c_str(), G_FILE_TEST_IS_SYMLINK)) << "the link stays a link";
}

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
  // Neither a temporary file nor the missing parent directory may have been created.
  EXPECT_EQ(entries_in(dir.path()), 0u);
}

TEST(FileWriteText, OnlyPathsTheDialogReturnedMayBeWritten) {
  TempDir dir;
  const std::string chosen = dir.path() + "/chosen.md", other = dir.path() + "/other.md";
  // The save callback holds this by reference, so changing it later changes what the next dialog
  // call returns.
  std::optional<std::string> answer = chosen;
  std::vector<SaveOptions> asked;
  // The first callback answers the save dialog and the second the open dialog. Both call done
  // before returning.
  Files files(
      [&](const SaveOptions& options, auto done) {
        asked.push_back(options);
        done(answer);
      },
      [](const SaveOptions&, auto done) { done(std::nullopt); });
  Bridge bridge;
  files.register_operations(bridge);

  // Even the path that is allowed further down is refused here, because no dialog has returned it
  // yet.
  const Answer refused = call(bridge, "file_write_text", {{"path", chosen}, {"contents", "x"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("was not chosen in the save dialog"), std::string::npos);
  EXPECT_EQ(read(chosen), "<missing>");

  const Answer picked = call(bridge, "dialog_save_file",
                             {{"options",
                               {{"defaultPath", "Lumaro-导出-20250307.md"},
                                {"filters", {{{"name", "Markdown"}, {"extensions", {"md"}}}}}}}});
  ASSERT_TRUE(picked.ok) << picked.error;
  // The answer is the path from the dialog; defaultPath is merely passed along to it as a
  // suggestion.
  EXPECT_EQ(picked.value, chosen);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].default_path, "Lumaro-导出-20250307.md");
  ASSERT_EQ(asked[0].filters.size(), 1u);
  EXPECT_EQ(asked[0].filters[0].name, "Markdown");
  EXPECT_EQ(asked[0].filters[0].extensions, std::vector<std::string>{"md"});

  const Answer written = call(bridge, "file_write_text", {{"path", chosen}, {"contents", "计划"}});
  ASSERT_TRUE(written.ok) << written.error;
  EXPECT_TRUE(written.value.is_null());
  EXPECT_EQ(read(chosen), "计划");
  // The grant covers one path, not its directory: other.md lies right beside the chosen file.
  EXPECT_FALSE(call(bridge, "file_write_text", {{"path", other}, {"contents", "x"}}).ok);

  answer.reset();  // the user cancels
  // Cancelling is a success with a null value, not an error.
  const Answer cancelled = call(bridge, "dialog_save_file", {{"options", Json::object()}});
  ASSERT_TRUE(cancelled.ok);
  EXPECT_TRUE(cancelled.value.is_null());

  // The path is already granted, so what fails is the missing contents. Position 0 means the
  // message begins with this text.
  const Answer bad = call(bridge, "file_write_text", {{"path", chosen}});
  EXPECT_EQ(bad.error.find("invalid argument `contents` for file_write_text"), 0u) << bad.error;
}

TEST(FileReadText, OnlyPathsTheOpenDialogReturnedMayBeReadAndNotWritten) {
  TempDir dir;
  const std::string saved = dir.path() + "/saved.md", opened = dir.path() + "/opened.ics";
  // Both files exist beforehand, so a refusal below comes from the missing grant and not from a
  // missing file.
  ASSERT_TRUE(write_file_atomically(saved, "saved").ok());
  ASSERT_TRUE(write_file_atomically(opened, "BEGIN:VCALENDAR\r\n").ok());
  std::vector<std::string> filters;
  Files files([&](const SaveOptions&, auto done) { done(saved); },
              [&](const SaveOptions& options, auto done) {
                for (const auto& f : options.filters) filters.push_back(f.name);
                done(opened);
              });
  Bridge bridge;
  files.register_operations(bridge);

  ASSERT_TRUE(call(bridge, "dialog_save_file", {{"options", Json::object()}}).ok);
  const Answer not_opened = call(bridge, "file_read_text", {{"path", saved}});
  EXPECT_NE(not_opened.error.find("was not chosen in the open dialog"), std::string::npos)
      << "a path chosen to save into is not one to read";

  const Answer picked = call(
      bridge, "dialog_open_file",
      {{"options", {{"filters", {{{"name", "iCalendar"}, {"extensions", {"ics"}}},
                                 {{"name", "Markdown"}, {"extensions", {"md"}}}}}}}});
  ASSERT_TRUE(picked.ok) << picked.error;
  EXPECT_EQ(picked.value, opened);
  EXPECT_EQ(filters, (std::vector<std::string>{"iCalendar", "Markdown"}));
  const Answer read_back = call(bridge, "file_read_text", {{"path", opened}});
  ASSERT_TRUE(read_back.ok) << read_back.error;
  EXPECT_EQ(read_back.value, "BEGIN:VCALENDAR\r\n");
  EXPECT_FALSE(call(bridge, "file_write_text", {{"path", opened}, {"contents", "x"}}).ok)
      << "a path chosen to read is not one to write";
  EXPECT_EQ(read(opened), "BEGIN:VCALENDAR\r\n");
}

TEST(ReadTextFile, GivesTextOrSaysWhyNotAndWhere) {
  TempDir dir;
  const std::string big = dir.path() + "/big.ics";
  {
    // 50 MB without writing them: a sparse file.
    const int fd = open(big.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // 50 << 20 is 52,428,800 bytes, which the error below reports as 50 MB.
    ASSERT_EQ(ftruncate(fd, 50 << 20), 0);
    close(fd);
  }
  const struct {
    const char* name;
    std::string contents;  // empty: the file is made above, or is not a file
    const char* error;     // null: read back exactly
  } cases[] = {
      {"plain.md", "# 计划\r\n- [ ] 买菜\n", nullptr},
      {"empty.md", "", nullptr},
      {"nul.md", std::string("一\n二\n三\0四\n", 14), "第 3 行：含有空字符"},
      {"latin1.md", "ok\nna\xefve\n", "第 2 行：含有无效的 UTF-8 字节"},
      {"big.ics", {}, "文件太大（50 MB），最多可以读取 8 MB。"},
      {"", {}, "不是普通文件"},
      {"missing.md", {}, "无法打开"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.path() + "/" + c.name;
    // Writes just the rows that need a file. big.ics is already there, missing.md must stay
    // absent, and the empty name leaves the path of the directory itself.
    if (!c.contents.empty() || std::string_view(c.name) == "empty.md") {
      ASSERT_TRUE(write_file_atomically(path, c.contents).ok()) << c.name;
    }
    auto text = read_text_file(path);
    if (c.error == nullptr) {
      ASSERT_TRUE(text.ok()) << c.name << ": " << text.error();
      EXPECT_EQ(*text, c.contents) << c.name;
    } else {
      ASSERT_FALSE(text.ok()) << c.name;
      EXPECT_NE(text.error().find(c.error), std::string::npos) << c.name << ": " << text.error();
    }
  }
}

// A granted path may name a FIFO with no writer: opening it for reading the ordinary way
// waits for a writer, and holds the worker that reads it for as long. It is refused at once.
TEST(ReadTextFile, RefusesAFifoWithoutWaitingForAWriter) {
  TempDir dir;
  const std::string fifo = dir.path() + "/pipe.ics";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Reading on another thread lets the test notice a blocked open and end it, where a direct call
  // would hang the whole run.
  auto reading = std::async(std::launch::async, [&] { return read_text_file(fifo); });
  if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Still waiting in open(): a writer lets it go, so that the test can end.
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // Opening and closing the write end is enough: the blocked open returns and the reader then
    // meets end of file. O_NONBLOCK makes this open fail instead of waiting if there is no reader.
    if (fd >= 0) close(fd);
    ADD_FAILURE() << "reading a FIFO waited for a writer";
  }
  // Reached after a timeout too, since ADD_FAILURE does not end the test; by then the reader has
  // been let go.
  const auto text = reading.get();
  ASSERT_FALSE(text.ok());
  EXPECT_NE(text.error().find("不是普通文件"), std::string::npos) << text.error();
}

TEST(SaveOptions, MalformedOptionsNameWhatIsWrongAndAskNothing) {
  // The closing backtick is part of each expected text, so an error about `options` cannot be
  // mistaken for one about `options.filters`.
  const std::pair<Json, const char*> cases[] = {
      {Json::object(), "invalid argument `options`"},
      {{{"options", "x"}}, "invalid argument `options`"},
      {{{"options", {{"defaultPath", 5}}}}, "invalid argument `options.defaultPath`"},
      {{{"options", {{"filters", "md"}}}}, "invalid argument `options.filters`"},
      {{{"options", {{"filters", {{{"name", "M"}}}}}}}, "invalid argument `options.filters`"},
      {{{"options", {{"filters", {{{"name", "M"}, {"extensions", {1}}}}}}}},
       "invalid argument `options.filters`"},
  };
  for (const auto& [args, error] : cases) {
    auto options = decode_save_options(args);
    ASSERT_FALSE(options.ok()) << args;
    EXPECT_EQ(options.error().find(error), 0u) << options.error();
  }
  // A null field counts as one that was left out, unlike a value of the wrong type.
  auto none = decode_save_options({{"options", {{"defaultPath", nullptr}, {"filters", nullptr}}}});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->default_path.empty());
  EXPECT_TRUE(none->filters.empty());
}

}  // namespace
}  // namespace lumaro
