// A small HTTP server for the sync tests (libsoup, on a thread of its own), and the pieces of
// the WebDAV answers they build with it.
#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumaro::testing {

// One request as the server received it.
struct Seen {
  std::string method;
  std::string host;  // the Host header
  std::string path;
  std::string body;
  bool authorization = false;
  std::string if_match;       // the If-Match header, empty when none
  std::string if_none_match;  // the If-None-Match header, empty when none
};

// A libsoup server on 127.0.0.1, on a thread of its own, answering with `handler`.
class FakeServer {
 public:
  using Handler = std::function<void(SoupServerMessage*, const Seen&)>;
  using Setup = std::function<void(SoupServer*)>;  // runs on the server's thread

  explicit FakeServer(Handler handler, GTlsCertificate* certificate = nullptr, Setup setup = {});
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const { return port_; }
  std::vector<Seen> seen() const;

 private:
  static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                         gpointer data);
  void run(GTlsCertificate* certificate);

  Handler handler_;
  Setup setup_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  GMainLoop* loop_ = nullptr;
  std::atomic<int> port_{0};
  std::vector<Seen> seen_;
};

// Sets the answer's status and, with a `type`, its body.
void answer(SoupServerMessage* msg, int status, const char* type = nullptr,
            const std::string& body = {});

// Answers `body` in the chunked encoding, `chunk` bytes at a time, one chunk every `interval`
// (all at once when zero): an answer that only a cap on its size or a deadline ends.
void answer_in_chunks(SoupServerMessage* msg, int status, const char* type, const std::string& body,
                      size_t chunk, unsigned interval_ms = 0);

// http://127.0.0.1:port, without a trailing slash.
std::string local(int port);

// A DAV:multistatus around `inside`.
std::string multistatus(const std::string& inside);
// A member with its entity tag.
std::string member(const std::string& href, const std::string& etag);
// A member that is gone (404).
std::string gone(const std::string& href);

}  // namespace lumaro::testing
