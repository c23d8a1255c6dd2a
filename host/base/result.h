// Result<T> and Status: expected failures as values, each carrying one human-readable text.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace lumaro {

struct Error {
  std::string message;
};

// A value, or the failure E that kept it from being made.
template <typename T, typename E>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Expected(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // REQUIRES: ok()
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 protected:
  // REQUIRES: !ok()
  const E& failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

template <typename T>
class [[nodiscard]] Result : public Expected<T, Error> {
 public:
  using Expected<T, Error>::Expected;

  // REQUIRES: !ok()
  const std::string& error() const { return this->failure().message; }
};

using Status = Result<std::monostate>;

inline Status ok_status() { return std::monostate{}; }

}  // namespace lumaro
