/*
 * Takes a call message from the page through limit checks, parsing and handler lookup to a single
 * answer. The right to answer is the sink inside a Reply: moving the Reply hands it on, answering
 * uses it up, and destroying a Reply that still holds it rejects the call. Handlers may therefore
 * answer at once or carry the Reply into background work.
 */
#include "bridge/bridge.h"

#include <exception>
#include <memory>

#include "base/worker.h"

namespace lumaro {

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // The call held until now would lose its sink in the assignment, so it is rejected first.
    if (sink_) reject("the call was dropped without an answer");
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Reply::~Reply() {
  if (sink_) reject("the call was dropped without an answer");
}

void Reply::resolve(Json value) {
  if (!sink_) return;
  // The sink is taken out before it runs, so a further answer, even one made from inside the sink,
  // finds none and does nothing.
  auto sink = std::exchange(sink_, nullptr);
  sink(Answer{true, std::move(value), {}, {}});
}

void Reply::resolve_json_text(std::string text) {
  if (!sink_) return;
  auto sink = std::exchange(sink_, nullptr);
  sink(Answer{true, nullptr, {}, std::move(text)});
}

std::string Answer::result_text() const {
  if (!json_text.empty()) return json_text;
  // Invalid UTF-8 inside a string would make dump throw by default; with `replace` it becomes
  // U+FFFD.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void Reply::reject(std::string error) {
  if (!sink_) return;
  auto sink = std::exchange(sink_, nullptr);
  sink(Answer{false, nullptr, std::move(error), {}});
}

void Reply::answer(Result<Json> result) {
  if (result) {
    resolve(std::move(result).value());
  } else {
    reject(result.error());
  }
}

Error invalid_argument(std::string_view arg, std::string_view op, std::string_view expected) {
  return Error{"invalid argument `" + std::string(arg) + "` for " + std::string(op) +
               ": expected " + std::string(expected)};
}

Result<std::string> text_arg(const Json& args, std::string_view name, std::string_view op) {
  const auto it = args.find(name);
  if (it == args.end() || !it->is_string()) return invalid_argument(name, op, "text");
  return it->get<std::string>();
}

Status check_message_limits(std::string_view message) {
  if (message.size() > kMaxMessageBytes) {
    return Error{"bridge message refused: larger than " + std::to_string(kMaxMessageBytes >> 20) +
                 " MiB"};
  }
  // This scan tracks only strings and brackets and leaves bad syntax to the parser. `{"a":["]"]}`
  // reaches depth 2, as the quoted bracket is skipped; 32 open levels pass and the 33rd is
  // refused.
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : message) {
    if (in_string) {
      // The character after a backslash is passed over, so an escaped quote does not end the
      // string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxMessageDepth) {
        return Error{"bridge message refused: nested deeper than " +
                     std::to_string(kMaxMessageDepth) + " levels"};
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return ok_status();
}

Result<Call> decode_call(std::string_view message) {
  // The limits come first so that the parser never builds values from an oversized or too deeply
  // nested message.
  if (auto limits = check_message_limits(message); !limits) return Error{limits.error()};
  Json parsed = Json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return Error{"bridge message refused: not valid JSON text"};
  if (!parsed.is_object()) return Error{"bridge message refused: not an object"};
  const auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string()) {
    return Error{"bridge message refused: `cmd` must be text"};
  }
  Call call{cmd->get<std::string>(), Json::object()};
  if (const auto args = parsed.find("args"); args != parsed.end()) {
    // An explicit null for `args` is refused here; only leaving the member out gives the empty
    // object.
    if (!args->is_object()) {
      return Error{"invalid arguments for " + call.cmd + ": expected an object"};
    }
    call.args = std::move(*args);
  }
  return call;
}

void Bridge::add(std::string name, Handler handler) {
  // emplace keeps the existing entry, so a second handler under the same name would be dropped
  // silently.
  handlers_.emplace(std::move(name), std::move(handler));
}

std::vector<std::string> Bridge::names() const {
  std::vector<std::string> out;
  for (const auto& [name, handler] : handlers_) out.push_back(name);
  return out;
}

void Bridge::handle_message(std::string_view message, Reply reply) const {
  auto call = decode_call(message);
  if (!call) {
    reply.reject(call.error());
    return;
  }
  try {
    if (const auto it = handlers_.find(call->cmd); it != handlers_.end()) {
      // The handler gets `reply` by reference. If it neither answers nor moves it out, the
      // destructor rejects the call when this function returns.
      it->second(call->args, reply);
      return;
    }
    reply.reject("unknown command: " + call->cmd);
  } catch (const std::exception& e) {
    // If the handler answered or moved the Reply out before throwing, `reply` is empty and this
    // does nothing.
    reply.reject(call->cmd + " failed: " + e.what());
  }
}

void answer_in_background(std::function<Result<Json>()> work, Reply reply) {
  // std::function needs a copyable callable and Reply is move-only, so the callback shares it
  // through a pointer.
  auto shared = std::make_shared<Reply>(std::move(reply));
  run_in_background<Json>(std::move(work),
                          [shared](Result<Json> result) { shared->answer(std::move(result)); });
}

}  // namespace lumaro
