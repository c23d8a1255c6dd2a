// A shared library loaded at run time, closed when the object goes.
#pragma once

#include <dlfcn.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

namespace lumaro {

class NativeLibrary {
 public:
  // The first of `names` that loads; none when none does (`error` then says why).
  static std::optional<NativeLibrary> open(std::initializer_list<const char*> names,
                                           std::string* error = nullptr) {
    for (const char* name : names) {
      if (void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return NativeLibrary(handle);
      if (error != nullptr) *error += std::string(error->empty() ? "" : "; ") + dlerror();
    }
    return std::nullopt;
  }

  NativeLibrary(NativeLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  NativeLibrary& operator=(NativeLibrary&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  NativeLibrary(const NativeLibrary&) = delete;
  NativeLibrary& operator=(const NativeLibrary&) = delete;
  ~NativeLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
  }

  // The symbol as a function of type F, or null when the library lacks it.
  template <typename F>
  F* symbol(const char* name) const {
    return reinterpret_cast<F*>(dlsym(handle_, name));
  }

 private:
  explicit NativeLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace lumaro
