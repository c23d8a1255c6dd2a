/*
 * Tests how a request path is mapped to an embedded file, how the files are decompressed, and
 * which addresses count as the app's own. The lookup tests use a small made-up table, so they do
 * not depend on the real page. The embedded-page tests read the files built into the program and
 * check them against the index page.
 */
#include "bridge/assets.h"

#include <gtest/gtest.h>

namespace lumaro {
namespace {

// The lookup tests compare paths only, so one placeholder byte serves every entry and is never
// decompressed.
const unsigned char kNoBytes[] = {0};
const EmbeddedFile kTable[] = {
    {"/index.html", {kNoBytes, 1}, 0},
    {"/about.html", {kNoBytes, 1}, 0},
    {"/docs/index.html", {kNoBytes, 1}, 0},
    {"/assets/index-x.js", {kNoBytes, 1}, 0},
    {"/assets/index-x.css", {kNoBytes, 1}, 0},
};

TEST(AssetLookup, FollowsTheFallbackOrder) {
  struct {
    const char* request;
    const char* served;
  } cases[] = {
      {"/index.html", "/index.html"},
      {"/assets/index-x.js", "/assets/index-x.js"},
      {"/about", "/about.html"},        // P + ".html"
      {"/docs", "/docs/index.html"},    // P + "/index.html"
      {"/", "/index.html"},             // "/" + "/index.html" is not an entry: the index page
      {"/missing.png", "/index.html"},  // anything unknown: the index page
      {"", "/index.html"},
      {"/assets/index-x.js/", "/index.html"},
  };
  // The result is never null here because the table holds /index.html. With its trailing slash,
  // "/assets/index-x.js/" matches no entry, neither as it stands nor with ".html" or "/index.html"
  // added, so it ends at the index page.
  for (const auto& c : cases) {
    const EmbeddedFile* file = find_asset(kTable, c.request);
    ASSERT_NE(file, nullptr) << c.request;
    EXPECT_EQ(file->path, c.served) << "request " << c.request;
  }
}

TEST(AssetLookup, MimeTypeFollowsTheExtension) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/assets/index-x.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/assets/index-x.css"), "text/css");
}

TEST(EmbeddedPage, HoldsTheIndexPageAndTheFilesItRefersTo) {
  const auto files = embedded_files();
  // The index page and two more files. A page build that embeds a different number of files needs
  // this count changed.
  ASSERT_EQ(files.size(), 3u);
  const EmbeddedFile* index = find_asset(files, "/index.html");
  ASSERT_NE(index, nullptr);
  auto html = decompress(*index);
  ASSERT_TRUE(html.ok()) << html.error();
  EXPECT_NE(html->find("<html lang=\"zh-CN\">"), std::string::npos);
  EXPECT_NE(html->find("<title>Lumaro</title>"), std::string::npos);
  EXPECT_NE(html->find("<div id=\"app\"></div>"), std::string::npos);

  for (const auto& file : files) {
    auto bytes = decompress(file);
    ASSERT_TRUE(bytes.ok()) << file.path << ": " << bytes.error();
    // `size` is the length after decompression, not that of the stored data.
    EXPECT_EQ(bytes->size(), file.size) << file.path;
    // The search includes the quotes, so the path must be a complete quoted value and not just
    // part of a longer one.
    if (file.path != kIndexPath) {
      // Every other file is one the index page loads, by its absolute path.
      EXPECT_NE(html->find("\"" + std::string(file.path) + "\""), std::string::npos) << file.path;
    }
  }
}

TEST(EmbeddedPage, DamagedDataIsAnErrorNotACrash) {
  const unsigned char junk[] = {0xff, 0x00, 0x13, 0x37};
  // The data is four bytes while the entry claims 100, so neither the content nor the size fits.
  const EmbeddedFile broken{"/index.html", {junk, sizeof junk}, 100};
  EXPECT_FALSE(decompress(broken).ok());
}

TEST(AppUri, OnlyTheAppsOwnSchemeAndHost) {
  for (const char* uri : {"lumaro://localhost/index.html", "lumaro://localhost/assets/index-1.js",
                          "lumaro://localhost/"}) {
    EXPECT_TRUE(is_app_uri(uri)) << uri;
  }
  for (const char* uri : {"lumaro://localhost", "lumaro://localhost.evil.example/",
                          "lumaro://localhost@evil.example/", "lumaro://localhost:8080/",
                          "lumaro://evil/index.html", "lumaro:/localhost/index.html",
                          "LUMARO://localhost/index.html", "https://localhost/index.html",
                          "data:text/html,<p>x</p>", "about:blank", "file:///etc/passwd", ""}) {
    EXPECT_FALSE(is_app_uri(uri)) << uri;
  }
  EXPECT_FALSE(is_app_uri(nullptr));
}

}  // namespace
}  // namespace lumaro
