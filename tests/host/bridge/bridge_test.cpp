/*
 * Tests the path of a call from the page: the message is checked against size and depth limits,
 * decoded into a command with arguments, and passed to the handler registered under that name. The
 * handler answers through a Reply, at once or later. A Reply gives exactly one answer whatever
 * happens to it, and most tests use a Recorder to count the answers.
 */
#include "bridge/bridge.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace lumaro {
namespace {

// Records every answer a call gets.
struct Recorder {
  std::vector<Answer> answers;
  // The callback keeps a pointer to this Recorder, so the Recorder must still exist whenever a
  // Reply made here can answer, including when it is dropped.
  Reply reply() {
    return Reply([this](Answer a) { answers.push_back(std::move(a)); });
  }
};

TEST(Reply, AnswersExactlyOnce) {
  Recorder r;
  {
    Reply reply = r.reply();
    reply.resolve(1);
    reply.resolve(2);
    reply.reject("late");
  }
  // Checked after the block, so the destructor has run too: dropping a Reply that has already
  // answered must not add a rejection.
  ASSERT_EQ(r.answers.size(), 1u);
  EXPECT_TRUE(r.answers[0].ok);
  EXPECT_EQ(r.answers[0].value, 1);
}

TEST(Reply, DroppedUnansweredRejects) {
  Recorder r;
  { Reply reply = r.reply(); }
  ASSERT_EQ(r.answers.size(), 1u);
  EXPECT_FALSE(r.answers[0].ok);
  EXPECT_NE(r.answers[0].error.find("without an answer"), std::string::npos);
}

TEST(Reply, MovingKeepsOneAnswer) {
  Recorder r;
  {
    Reply first = r.reply();
    // `first` is destroyed at the end of the block as well. Having given its answer away, it must
    // not reject as an unanswered Reply would.
    Reply second = std::move(first);
    second.resolve("ok");
  }
  ASSERT_EQ(r.answers.size(), 1u);
  EXPECT_EQ(r.answers[0].value, "ok");
}

TEST(DecodeCall, RefusesMalformedMessagesWithOneClearError) {
  struct {
    const char* name;
    std::string message;
    const char* error_part;
  } cases[] = {
      {"empty", "", "not valid JSON"},
      {"not JSON", "{cmd: x}", "not valid JSON"},
      {"an array", R"(["db_open"])", "not an object"},
      {"a string", R"("db_open")", "not an object"},
      {"no cmd", R"({"args":{}})", "`cmd` must be text"},
      {"cmd a number", R"({"cmd":1,"args":{}})", "`cmd` must be text"},
      {"args an array", R"({"cmd":"x","args":[]})", "expected an object"},
      {"lone surrogate", R"({"cmd":"x","args":{"t":"\ud800"}})", "not valid JSON"},
      {"invalid UTF-8", "{\"cmd\":\"x\",\"args\":{\"t\":\"\xff\xfe\"}}", "not valid JSON"},
      {"too deep", std::string(40, '[') + std::string(40, ']'), "nested deeper"},
  };
  // The "too deep" message is valid JSON, an array nested 40 levels. It must fail for its depth
  // and not as "not an object", so the limit is checked before the type.
  for (const auto& c : cases) {
    auto call = decode_call(c.message);
    ASSERT_FALSE(call.ok()) << c.name;
    EXPECT_NE(call.error().find(c.error_part), std::string::npos)
        << c.name << ": " << call.error();
  }
}

TEST(DecodeCall, AcceptsCallsAndKeepsTheirArguments) {
  auto call = decode_call(R"({"cmd":"set_theme_cmd","args":{"theme":"WarmSand","n":[1,{"a":null}]}})");
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_EQ(call->cmd, "set_theme_cmd");
  EXPECT_EQ(call->args["theme"], "WarmSand");

  // A call without `args` gets an empty object, so a handler can look up arguments without first
  // checking that there are any.
  auto bare = decode_call(R"({"cmd":"window_hide"})");
  ASSERT_TRUE(bare.ok());
  EXPECT_TRUE(bare->args.is_object());
  EXPECT_TRUE(bare->args.empty());

  // Escaped NUL and brackets inside strings are ordinary text.
  auto text = decode_call(R"({"cmd":"x","args":{"t":"a\u0000b [[[[{{{{\"]]"}})");
  ASSERT_TRUE(text.ok()) << text.error();
  // The length is given because the text contains a NUL: 15 characters, where a plain literal
  // would end after the "a".
  EXPECT_EQ(text->args["t"].get<std::string>(), std::string("a\0b [[[[{{{{\"]]", 15));
}

TEST(MessageLimits, SizeAndDepthCaps) {
  // Nesting of exactly kMaxMessageDepth is allowed; the extra pair of brackets two lines down
  // makes it one too many.
  const std::string nested = std::string(kMaxMessageDepth, '[') + std::string(kMaxMessageDepth, ']');
  EXPECT_TRUE(check_message_limits(nested).ok());
  EXPECT_FALSE(check_message_limits("[" + nested + "]").ok());
  // Brackets inside strings, escaped quotes included, do not count.
  EXPECT_TRUE(check_message_limits("[\"" + std::string(100, '[') + "\\\"" + "\"]").ok());

  // One byte over the cap. Spaces open no nesting, so only the size limit can refuse this message.
  std::string big(kMaxMessageBytes + 1, ' ');
  auto status = check_message_limits(big);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find("larger than"), std::string::npos);
}

TEST(Bridge, DispatchesByExactNameAndAnswersUnknownNames) {
  Bridge bridge;
  std::vector<std::string> ran;
  bridge.add("window_hide", [&](const Json&, Reply& reply) {
    ran.push_back("window_hide");
    reply.resolve(nullptr);
  });
  bridge.add("get_autostart_cmd", [&](const Json&, Reply& reply) {
    ran.push_back("get_autostart_cmd");
    reply.resolve(false);
  });

  struct {
    const char* cmd;
    bool ok;
    const char* error_part;
  } cases[] = {
      {"window_hide", true, ""},
      {"get_autostart_cmd", true, ""},
      {"Window_Hide", false, "unknown command: Window_Hide"},
      {"window_hid", false, "unknown command: window_hid"},
      {"get_autostart", false, "unknown command: get_autostart"},
      {"", false, "unknown command: "},
  };
  for (const auto& c : cases) {
    Recorder r;
    // Each case has its own Recorder, so an answer cannot be counted for another command.
    bridge.handle_message(Json{{"cmd", c.cmd}, {"args", Json::object()}}.dump(), r.reply());
    ASSERT_EQ(r.answers.size(), 1u) << c.cmd;
    EXPECT_EQ(r.answers[0].ok, c.ok) << c.cmd;
    // Position 0 means that the error starts with this text, with the name repeated exactly as it
    // was sent.
    if (!c.ok) EXPECT_EQ(r.answers[0].error.find(c.error_part), 0u) << r.answers[0].error;
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"window_hide", "get_autostart_cmd"}));
}

TEST(Bridge, AHandlerExceptionBecomesTheErrorAnswer) {
  Bridge bridge;
  // The handler throws before it has answered. The bridge must turn the exception into the answer,
  // or the caller would only get the general rejection of a dropped Reply.
  bridge.add("boom", [](const Json&, Reply&) { throw std::runtime_error("disk on fire"); });
  Recorder r;
  bridge.handle_message(R"({"cmd":"boom","args":{}})", r.reply());
  ASSERT_EQ(r.answers.size(), 1u);
  EXPECT_FALSE(r.answers[0].ok);
  EXPECT_EQ(r.answers[0].error, "boom failed: disk on fire");
}

TEST(Bridge, AnAsyncHandlerAnswersLater) {
  Bridge bridge;
  std::vector<Reply> parked;
  // The handler receives the Reply by reference and may move it out. The bridge must not answer by
  // itself once the handler has returned.
  bridge.add("slow", [&](const Json&, Reply& reply) { parked.push_back(std::move(reply)); });
  Recorder r;
  bridge.handle_message(R"({"cmd":"slow","args":{}})", r.reply());
  EXPECT_TRUE(r.answers.empty());
  // `parked` is declared before `r` and so destroyed after it. A Reply still unanswered at that
  // point would reject into a Recorder that no longer exists.
  parked[0].resolve(42);
  ASSERT_EQ(r.answers.size(), 1u);
  EXPECT_EQ(r.answers[0].value, 42);
}

}  // namespace
}  // namespace lumaro
