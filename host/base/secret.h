// A password held in memory: one owner, its bytes wiped when it is freed or moved from.
#pragma once

#include <string.h>  // explicit_bzero

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace lumaro {

// Move-only: a copy would be one more place the password stays after use. Nothing converts it
// to a std::string by itself; `view()` reads it where it must be handed on (a request's
// credentials, the Secret Service), and `wipe_text` clears a text it was taken from.
class Secret {
 public:
  Secret() = default;
  // Takes the bytes of `text` and wipes them there.
  explicit Secret(std::string&& text) : bytes_(std::move(text)) { wipe_text(text); }
  Secret(const char* data, std::size_t size) : bytes_(data, size) {}
  // From a literal (a test's password): the literal itself stays in the program either way.
  template <std::size_t N>
  Secret(const char (&literal)[N]) : bytes_(literal, N - 1) {}  // NOLINT: implicit on purpose
  Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) { other.wipe(); }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      wipe();
      bytes_ = std::move(other.bytes_);
      other.wipe();
    }
    return *this;
  }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { wipe(); }

  // A copy made on purpose, for a second owner that outlives this one.
  Secret clone() const { return Secret(bytes_.data(), bytes_.size()); }

  std::string_view view() const { return bytes_; }
  // NUL-terminated, for C interfaces.
  const char* c_str() const { return bytes_.c_str(); }
  bool empty() const { return bytes_.empty(); }

  // Overwrites every byte `text` holds (its capacity too) and empties it.
  static void wipe_text(std::string& text) {
    text.resize(text.capacity());
    explicit_bzero(text.data(), text.size());
    text.clear();
  }

 private:
  void wipe() { wipe_text(bytes_); }

  std::string bytes_;
};

}  // namespace lumaro
