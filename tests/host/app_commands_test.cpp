/*
 * Tests dispatch_app_command(), which matches a command name, checks its arguments and runs the
 * matching handler from AppCommandHandlers. Each test goes through the dispatch() helper, which
 * returns whether the name was recognised together with the answers given. An unrecognised name
 * must leave the reply untouched, while a recognised one gets exactly one answer, even if that is
 * an error.
 */
#include "app_commands.h"

#include <gtest/gtest.h>

namespace lumaro {
namespace {

struct Outcome {
  bool handled;
  std::vector<Answer> answers;  // what the dispatcher itself answered
};

Outcome dispatch(const AppCommandHandlers& handlers, std::string_view name, const Json& args) {
  Outcome out{};
  std::vector<Answer> seen;
  // The callback writes to `seen`, which is declared first so that it outlives the reply.
  Reply reply([&seen](Answer a) { seen.push_back(std::move(a)); });
  out.handled = dispatch_app_command(handlers, name, args, reply);
  // Copied while `reply` is still alive: a Reply dropped unanswered rejects itself, and that late
  // rejection must not count as the dispatcher's own answer.
  out.answers = seen;
  return out;
}

TEST(AppCommands, NamesMatchByteForByte) {
  int calls = 0;
  AppCommandHandlers handlers;
  handlers.get_autostart = [&] { ++calls; return Json(true); };
  handlers.open_community = [&] { ++calls; return Json(nullptr); };
  handlers.toggle_autostart = [&] { ++calls; return Json(false); };
  handlers.set_theme = [&](const std::string&) { ++calls; return Json(nullptr); };

  for (const char* name : {"set_theme_cmd", "get_autostart_cmd", "open_community_cmd",
                           "toggle_autostart_cmd"}) {
    // Every command gets the theme argument, though only set_theme_cmd is shown to need it.
    const auto out = dispatch(handlers, name, {{"theme", "DeepGray"}});
    EXPECT_TRUE(out.handled) << name;
    ASSERT_EQ(out.answers.size(), 1u) << name;
    EXPECT_TRUE(out.answers[0].ok) << name;
  }
  EXPECT_EQ(calls, 4);

  for (std::string_view name : {"SET_THEME_CMD", "Get_autostart_cmd", "set_theme", "get_autostart",
                                "open_community_cmd ", "toggle_autostart_cmdx", "",
                                "set_theme_cmd\0"}) {
    // The list turns the literal into a view that stops at the NUL, giving the 13 characters of
    // the real command name. Rebuilding it with length 14 keeps the NUL, so it becomes a near
    // miss.
    if (name == "set_theme_cmd\0") name = std::string_view("set_theme_cmd\0", 14);
    const auto out = dispatch(handlers, name, {{"theme", "DeepGray"}});
    EXPECT_FALSE(out.handled) << name;
    EXPECT_TRUE(out.answers.empty()) << "the bridge answers unknown names, not the dispatcher";
  }
  EXPECT_EQ(calls, 4) << "no handler runs for a near miss";
}

TEST(AppCommands, SetThemeNeedsATextThemeBeforeTheHandlerRuns) {
  int calls = 0;
  AppCommandHandlers handlers;
  handlers.set_theme = [&](const std::string& theme) {
    ++calls;
    EXPECT_EQ(theme, "NoSuchTheme");  // validating the name is the handler's job
    return Json(nullptr);
  };
  // The argument is missing, a number, null, or under a key with the wrong case. Each must be
  // refused before the handler runs, so `calls` stays 0.
  for (const Json& args : {Json::object(), Json{{"theme", 5}}, Json{{"theme", nullptr}},
                           Json{{"Theme", "DeepGray"}}}) {
    const auto out = dispatch(handlers, "set_theme_cmd", args);
    EXPECT_TRUE(out.handled);
    ASSERT_EQ(out.answers.size(), 1u);
    EXPECT_FALSE(out.answers[0].ok) << args;
    EXPECT_NE(out.answers[0].error.find("invalid argument `theme` for set_theme_cmd"),
              std::string::npos)
        << out.answers[0].error;
  }
  EXPECT_EQ(calls, 0);
  const auto out = dispatch(handlers, "set_theme_cmd", {{"theme", "NoSuchTheme"}});
  ASSERT_EQ(out.answers.size(), 1u);
  EXPECT_TRUE(out.answers[0].ok);
  EXPECT_EQ(calls, 1);
}

TEST(AppCommands, ACommandWithoutItsHandlerSaysSoHonestly) {
  const AppCommandHandlers none;
  // The name is known, so it still counts as handled. Otherwise the bridge would report an unknown
  // command instead of a missing handler.
  const auto out = dispatch(none, "toggle_autostart_cmd", Json::object());
  EXPECT_TRUE(out.handled);
  ASSERT_EQ(out.answers.size(), 1u);
  EXPECT_FALSE(out.answers[0].ok);
  EXPECT_EQ(out.answers[0].error, "toggle_autostart_cmd is not available yet");
}

}  // namespace
}  // namespace lumaro
