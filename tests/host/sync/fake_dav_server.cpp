/*
 * Runs a libsoup server on its own thread and main context, records the requests it gets and lets
 * a test's handler answer them. The constructor returns once the thread has tried to listen, so
 * the port can be read at once; the destructor quits the loop and joins the thread. The handler
 * runs on that thread, while the mutex covers the list of requests and the start signal. The
 * answer helpers fill in the message given to the handler, and the string helpers build the XML of
 * multistatus answers.
 */
#include "fake_dav_server.h"

#include <algorithm>
#include <utility>

namespace lumaro::testing {

FakeServer::FakeServer(Handler handler, GTlsCertificate* certificate, Setup setup)
    : handler_(std::move(handler)), setup_(std::move(setup)) {
  thread_ = std::thread([this, certificate] { run(certificate); });
  // Waits until run has stored the port and the loop; the predicate also covers a thread that
  // signals before this wait begins. If listening failed the wait still ends, and the port stays
  // 0.
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return started_; });
}

FakeServer::~FakeServer() {
  // Quit from inside the loop, so that a quit before it runs is not lost.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_, nullptr);
  g_source_attach(quit, g_main_loop_get_context(loop_));
  g_source_unref(quit);
  thread_.join();
}

std::vector<Seen> FakeServer::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void FakeServer::on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                            gpointer data) {
  auto* self = static_cast<FakeServer*>(data);
  Seen s;
  s.method = soup_server_message_get_method(msg);
  s.path = path;
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  if (const char* host = soup_message_headers_get_one(headers, "Host")) s.host = host;
  s.authorization = soup_message_headers_get_one(headers, "Authorization") != nullptr;
  if (const char* tag = soup_message_headers_get_one(headers, "If-Match")) s.if_match = tag;
  if (const char* tag = soup_message_headers_get_one(headers, "If-None-Match")) {
    s.if_none_match = tag;
  }
  g_autoptr(GBytes) body = soup_message_body_flatten(soup_server_message_get_request_body(msg));
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
  if (bytes != nullptr) s.body.assign(bytes, size);
  {
    // Recorded before the handler answers, so a test that has its answer also finds the request in
    // seen(). The lock ends before the handler runs, which lets a handler call seen() without
    // blocking on the same mutex.
    std::lock_guard lock(self->mutex_);
    self->seen_.push_back(s);
  }
  self->handler_(msg, s);
}

void FakeServer::run(GTlsCertificate* certificate) {
  GMainContext* context = g_main_context_new();
  // Sources made on this thread attach to its default context, so this must come before the server
  // listens; otherwise the loop below would not serve it.
  g_main_context_push_thread_default(context);
  SoupServer* server = soup_server_new("tls-certificate", certificate, nullptr);
  soup_server_add_handler(server, nullptr, on_request, this, nullptr);
  if (setup_) setup_(server);
  const auto options = static_cast<SoupServerListenOptions>(
      SOUP_SERVER_LISTEN_IPV4_ONLY | (certificate != nullptr ? SOUP_SERVER_LISTEN_HTTPS : 0));
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  if (soup_server_listen_local(server, 0, options, nullptr)) {
    GSList* uris = soup_server_get_uris(server);
    if (uris != nullptr) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  {
    std::lock_guard lock(mutex_);
    loop_ = loop;
    started_ = true;
  }
  ready_.notify_all();
  g_main_loop_run(loop);
  soup_server_disconnect(server);
  g_object_unref(server);
  g_main_loop_unref(loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

void answer(SoupServerMessage* msg, int status, const char* type, const std::string& body) {
  soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
  if (type != nullptr) {
    soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
  }
}

namespace {

// What is left to send of an answer that trickles, kept on its message.
struct Trickle {
  SoupServerMessage* msg = nullptr;  // not owned: the state lives on it
  std::string body;
  size_t sent = 0;
  size_t chunk = 0;
  GSource* timer = nullptr;

  ~Trickle() { stop(); }
  // Can run more than once: the finished and disconnected signals and the destructor all call it,
  // and the null timer makes later calls do nothing.
  void stop() {
    if (timer == nullptr) return;
    g_source_destroy(timer);
    g_source_unref(timer);
    timer = nullptr;
  }
};

gboolean send_next_chunk(gpointer data) {
  auto* t = static_cast<Trickle*>(data);
  SoupMessageBody* out = soup_server_message_get_response_body(t->msg);
  // The last chunk may be shorter: 10 bytes with a chunk of 4 go out as 4, 4 and 2.
  const size_t n = std::min(t->chunk, t->body.size() - t->sent);
  soup_message_body_append(out, SOUP_MEMORY_COPY, t->body.data() + t->sent, n);
  t->sent += n;
  const bool done = t->sent == t->body.size();
  if (done) soup_message_body_complete(out);
  soup_server_message_unpause(t->msg);
  // Returning G_SOURCE_REMOVE destroys the source, so here just the reference held by t is
  // dropped, and a later stop() finds nothing to do.
  if (done && t->timer != nullptr) {
    g_source_unref(t->timer);
    t->timer = nullptr;
  }
  return done ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

}  // namespace

void answer_in_chunks(SoupServerMessage* msg, int status, const char* type, const std::string& body,
                      size_t chunk, unsigned interval_ms) {
  soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
  soup_message_headers_set_content_type(headers, type, nullptr);
  SoupMessageBody* out = soup_server_message_get_response_body(msg);
  if (interval_ms == 0) {
    // chunk must be above zero, as the loop advances by it. An empty body appends nothing and is
    // completed at once.
    for (size_t at = 0; at < body.size(); at += chunk) {
      soup_message_body_append(out, SOUP_MEMORY_COPY, body.data() + at,
                               std::min(chunk, body.size() - at));
    }
    soup_message_body_complete(out);
    return;
  }
  auto* t = new Trickle{msg, body, 0, chunk, g_timeout_source_new(interval_ms)};
  g_source_set_callback(t->timer, send_next_chunk, t, nullptr);
  g_source_attach(t->timer, g_main_context_get_thread_default());
  // The timer ends with the message, however the client leaves it.
  g_object_set_data_full(G_OBJECT(msg), "lumaro-trickle", t,
                         [](gpointer data) { delete static_cast<Trickle*>(data); });
  auto stop = +[](SoupServerMessage*, gpointer data) { static_cast<Trickle*>(data)->stop(); };
  g_signal_connect(msg, "finished", G_CALLBACK(stop), t);
  g_signal_connect(msg, "disconnected", G_CALLBACK(stop), t);
  // Holds the answer back after the handler returns; send_next_chunk unpauses it, so the first
  // bytes leave after one interval.
  soup_server_message_pause(msg);
}

std::string local(int port) { return "http://127.0.0.1:" + std::to_string(port); }

std::string multistatus(const std::string& inside) {
  return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">" + inside + "</d:multistatus>";
}

std::string member(const std::string& href, const std::string& etag) {
  return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:getetag>" + etag +
         "</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

// The status sits directly in the response, with no propstat around it, because it speaks of the
// member as a whole and not of its properties.
std::string gone(const std::string& href) {
  return "<d:response><d:href>" + href +
         "</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>";
}

}  // namespace lumaro::testing
