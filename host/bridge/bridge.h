// The host side of the page bridge: decoding of call messages, one table from operation name
// to handler, and exactly one answer for every call.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace lumaro {

// Objects keep their members in insertion order: rows list their columns as the query does.

// Messages are refused before they are parsed into values when they are larger or nest
// deeper than this. The size cap stays well above the largest plan export.
inline constexpr std::size_t kMaxMessageBytes = 64u << 20;
inline constexpr int kMaxMessageDepth = 32;

// The answer to one call: a result, or one error text. A large result may come already
// serialised as JSON text (`json_text`), which then stands for `value`.
struct Answer {
  bool ok = true;
  Json value;
  std::string error;
  std::string json_text;

  // The result as JSON text. REQUIRES: ok
  std::string result_text() const;
};

// The means to answer one call. Move-only; it answers exactly once: a second answer is
// dropped, and a Reply destroyed unanswered rejects the call, so no promise is left hanging.
class Reply {
 public:
  using Sink = std::function<void(Answer)>;

  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // REQUIRES: main thread
  void resolve(Json value);
  void reject(std::string error);
  // Passes a failed Result on as the error, or a successful one as the result.
  void answer(Result<Json> result);
  // Answers with a result that is already JSON text.
  void resolve_json_text(std::string text);

 private:
  Sink sink_;
};

// A handler decodes its arguments and answers through the Reply: at once, or later after
// moving the Reply out. An exception it throws before answering becomes the error answer.
using Handler = std::function<void(const Json& args, Reply& reply)>;

// The invalid-argument error, naming the argument and the operation.
Error invalid_argument(std::string_view arg, std::string_view op, std::string_view expected);

// Required members of a call's arguments object.
Result<std::string> text_arg(const Json& args, std::string_view name, std::string_view op);

// The caps, checked on the raw text: returns an error when `message` is too large or nests
// deeper than the cap. Strings are skipped, so brackets inside them do not count.
Status check_message_limits(std::string_view message);

// Decodes a call message: a JSON object with a text `cmd` and an object `args` (an absent
// `args` counts as an empty object).
struct Call {
  std::string cmd;
  Json args;
};
Result<Call> decode_call(std::string_view message);

// One table from operation name to handler; names match byte for byte.
class Bridge {
 public:
  // REQUIRES: each name registered once
  void add(std::string name, Handler handler);

  // The registered names, in byte order.
  std::vector<std::string> names() const;

  // Decodes and dispatches one message; answers exactly once, also for malformed messages,
  // unknown names and handler exceptions. REQUIRES: main thread
  void handle_message(std::string_view message, Reply reply) const;

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

// A part of the host that offers operations to the page. Every operation reaches the bridge
// through its facility's register_operations.
class Facility {
 public:
  virtual ~Facility() = default;
  // REQUIRES: the facility outlives the bridge
  virtual void register_operations(Bridge& bridge) = 0;
};

// Runs `work` on a worker thread and answers `reply` with its result.
void answer_in_background(std::function<Result<Json>()> work, Reply reply);

}  // namespace lumaro
