/*
 * Checks how command-line arguments and named application actions turn into a Command, or into an
 * error for the user. Most tests are tables with one input and its expected outcome per row, and
 * failures print the row's input or the message received. Errors are matched by a fragment, so the
 * wording around it may change. The last test pins down which characters count as blank, the rule
 * behind refusing an empty task text.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumaro {
namespace {

using K = Command::Kind;

// Puts the program name in front, as in a real argument vector, so the rows list only what a user
// would type.
Result<CommandLine> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/lumaro");
  return parse_command_line(args);
}

// No arguments at all means activate. Repeating the same command is accepted as one, while two
// different commands are refused in the table of bad command lines below.
TEST(CommandLine, EachOptionIsOneCommand) {
  const struct {
    std::vector<std::string> args;
    Command command;
  } cases[] = {
      {{}, {K::kActivate, ""}},
      {{"--toggle"}, {K::kToggle, ""}},
      {{"--show"}, {K::kShow, ""}},
      {{"--hide"}, {K::kHide, ""}},
      {{"--new-task"}, {K::kNewTask, ""}},
      {{"--quit"}, {K::kQuit, ""}},
      {{"--add", "  买牛奶 "}, {K::kAdd, "  买牛奶 "}},  // the page trims, as it does typed text
      {{"--add=写周报"}, {K::kAdd, "写周报"}},
      {{"--show", "--show"}, {K::kShow, ""}},
  };
  for (const auto& c : cases) {
    auto line = parse(c.args);
    ASSERT_TRUE(line.ok()) << ::testing::PrintToString(c.args) << ": " << line.error();
    EXPECT_EQ(line->command, c.command) << ::testing::PrintToString(c.args);
    EXPECT_FALSE(line->print);
    EXPECT_FALSE(line->bus_activated);
  }
  // The service option is the one case here that sets bus_activated; the loop above checks that
  // ordinary commands leave it false.
  auto service = parse({"--gapplication-service"});
  ASSERT_TRUE(service.ok());
  EXPECT_TRUE(service->bus_activated);
}

TEST(CommandLine, HelpAndVersionArePrintedNotRun) {
  auto version = parse({"--version"});
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(version->print, "lumaro " + std::string(LUMARO_VERSION) + "\n");
  for (const char* help : {"--help", "-h"}) {
    auto line = parse({help});
    ASSERT_TRUE(line.ok()) << help;
    // Stops the test if there is no text, because the next lines dereference `print`.
    ASSERT_TRUE(line->print) << help;
    EXPECT_NE(line->print->find("--add=TEXT"), std::string::npos) << *line->print;
    // The service option is accepted by the parser but must not be listed in the help.
    EXPECT_EQ(line->print->find("gapplication-service"), std::string::npos) << "hidden";
  }
}

TEST(CommandLine, BadCommandLinesAreRefusedWithAClearMessage) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--bogus"}, "Unknown option --bogus"},
      {{"--add"}, "Missing argument for --add"},
      {{"--add", ""}, "--add 的文字是空的"},
      {{"--add", " \t\u3000\u00a0\ufeff\u2028"}, "--add 的文字是空的"},
      {{"--add", "\xff\xfe"}, "不是有效的 UTF-8"},
      {{"--show", "--hide"}, "一次只能给一个命令"},
      {{"--add", "a", "--quit"}, "一次只能给一个命令"},
      {{"extra"}, "不认识的参数 “extra”"},
  };
  for (const auto& c : cases) {
    auto line = parse(c.args);
    ASSERT_FALSE(line.ok()) << ::testing::PrintToString(c.args);
    // Each refusal must both name its cause and point the user to the help.
    EXPECT_NE(line.error().find(c.message), std::string::npos) << line.error();
    EXPECT_NE(line.error().find("lumaro --help"), std::string::npos) << line.error();
  }
}

TEST(CommandLine, ActionsOfTheApplicationInterface) {
  EXPECT_EQ(*command_for_action("toggle", std::nullopt), (Command{K::kToggle, ""}));
  EXPECT_EQ(*command_for_action("export", std::nullopt), (Command{K::kExport, ""}));
  EXPECT_EQ(*command_for_action("new-task", std::nullopt), (Command{K::kNewTask, ""}));
  EXPECT_EQ(*command_for_action("add", "整理照片"), (Command{K::kAdd, "整理照片"}));
  // An absent text differs from a blank one: "add" refuses both, with different messages, while
  // "show" refuses a text being given. Names are case-sensitive, so "Toggle" is unknown.
  const struct {
    const char* name;
    std::optional<std::string> text;
    const char* error;
  } refused[] = {
      {"add", std::nullopt, "needs the task's text"},
      {"add", "\u3000 ", "empty text"},
      {"show", "x", "takes no parameter"},
      {"Toggle", std::nullopt, "unknown action: Toggle"},
      {"", std::nullopt, "unknown action"},
  };
  for (const auto& r : refused) {
    auto command = command_for_action(r.name, r.text);
    ASSERT_FALSE(command.ok()) << r.name;
    EXPECT_NE(command.error().find(r.error), std::string::npos) << command.error();
  }
}

TEST(CommandLine, BlankAsThePageTrims) {
  for (const char* blank : {"", " ", "\t\n\r\v\f", "\u3000\u00a0\u2028\u2029\ufeff\u205f"}) {
    EXPECT_TRUE(is_blank_title(blank)) << blank;
  }
  // JavaScript's trim() strips U+FEFF but neither U+200B nor U+0085, so a general Unicode
  // whitespace test, which counts U+0085, would wrongly refuse a title the page accepts.
  for (const char* text : {"a", " 买 ", "\u200b", "\u0085"}) {
    EXPECT_FALSE(is_blank_title(text)) << text << ": the page keeps it";
  }
}

}  // namespace
}  // namespace lumaro
