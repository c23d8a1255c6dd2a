// The password type: its bytes are gone from memory once it is freed or moved from.
#include "base/secret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <string_view>

namespace lumaro {
namespace {

// Whether the bytes of `buffer` still hold `password`, all but its first byte being enough: a
// string moved from overwrites just that one with its terminating NUL.
template <std::size_t N>
bool holds(const unsigned char (&buffer)[N], std::string_view password) {
  const std::string_view bytes(reinterpret_cast<const char*>(buffer), N);
  return bytes.find(password.substr(1)) != std::string_view::npos;
}

// A short password lives inside the object itself, so the storage it was built in shows what
// is left of it: nothing once it is destroyed, nothing in an object it was moved out of.
TEST(Secret, LeavesNoBytesBehindWhenDestroyedOrMovedFrom) {
  constexpr std::string_view kPassword = "hunter2!";
  {
    alignas(Secret) unsigned char storage[sizeof(Secret)] = {};
    auto* secret = new (storage) Secret(std::string(kPassword));
    ASSERT_TRUE(holds(storage, kPassword)) << "the password is not kept in the object";
    EXPECT_EQ(secret->view(), kPassword);
    secret->~Secret();
    EXPECT_FALSE(holds(storage, kPassword)) << "left behind on destruction";
  }
  {
    alignas(Secret) unsigned char storage[sizeof(Secret)] = {};
    auto* from = new (storage) Secret(std::string(kPassword));
    Secret to(std::move(*from));
    EXPECT_EQ(to.view(), kPassword);
    EXPECT_FALSE(holds(storage, kPassword)) << "left behind in the object moved from";
    from->~Secret();
  }
  {
    alignas(Secret) unsigned char storage[sizeof(Secret)] = {};
    auto* from = new (storage) Secret(std::string(kPassword));
    Secret to("other");
    to = std::move(*from);
    EXPECT_EQ(to.view(), kPassword);
    EXPECT_FALSE(holds(storage, kPassword)) << "left behind in the object move-assigned from";
    from->~Secret();
  }
  {
    // The text a Secret is made from keeps nothing of it.
    alignas(std::string) unsigned char storage[sizeof(std::string)] = {};
    auto* text = new (storage) std::string(kPassword);
    Secret taken(std::move(*text));
    EXPECT_EQ(taken.view(), kPassword);
    EXPECT_FALSE(holds(storage, kPassword)) << "left behind in the text it was taken from";
    text->~basic_string();
  }
}

// A long text lives on the heap; wiping clears every byte of its buffer, its spare capacity
// too, before anything frees it.
TEST(Secret, WipingATextClearsItsWholeBuffer) {
  std::string text(100, 'p');
  text.reserve(300);
  text.resize(40);  // bytes past the size still hold 'p'
  const char* buffer = text.data();
  const std::size_t capacity = text.capacity();
  Secret::wipe_text(text);
  EXPECT_TRUE(text.empty());
  ASSERT_EQ(text.data(), buffer) << "the buffer was given up before it was wiped";
  EXPECT_TRUE(std::all_of(buffer, buffer + capacity, [](char c) { return c == '\0'; }));
}

}  // namespace
}  // namespace lumaro
