/*
 * Forks a child that makes a throwaway 1 x 1 EGL context current and writes its GL renderer string
 * into a pipe, while the parent holds only the child's pid and the pipe's read end. The parent
 * later reads to end of file, reaps the child and turns an exit code into an error text. In pid_
 * and fd_, -1 means nothing is owned: finish, end_child and a move all reset them, so no child is
 * reaped and no descriptor closed twice.
 */
#include "window/renderer_probe.h"

#include <EGL/egl.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace lumaro {
namespace {

constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER

// The child's exit codes, each a reason.
enum ProbeExit : int {
  kFound = 0,
  // Codes count up from 10 in the order run_child tries its steps, so kNoEglDisplay is 11 and
  // kNoGetString is 14.
  kNoX = 10,
  kNoEglDisplay,
  kNoConfig,
  kNoContext,
  kNoGetString,
};

const char* exit_reason(int code) {
  switch (code) {
    case kNoX:
      return "the X display could not be opened";
    case kNoEglDisplay:
      return "no EGL display";
    case kNoConfig:
      return "no EGL configuration for OpenGL ES 2";
    case kNoContext:
      return "no OpenGL ES context";
    case kNoGetString:
      return "no glGetString";
    default:
      return "the probe failed";
  }
}

using GetString = const unsigned char* (*)(unsigned);

// Each way out is _exit, which skips the exit handlers and stdio buffers that the child inherited
// through fork.
[[noreturn]] void run_child(int out) {
  // A hung driver must not keep the child for ever; its warnings are not the user's business.
  alarm(5);
  if (int null = open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
  }
  Display* x = XOpenDisplay(nullptr);
  if (x == nullptr) _exit(kNoX);
  EGLDisplay display = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(x));
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) _exit(kNoEglDisplay);
  eglBindAPI(EGL_OPENGL_ES_API);
  const EGLint config_attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                      EGL_OPENGL_ES2_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  if (!eglChooseConfig(display, config_attributes, &config, 1, &configs) || configs < 1) {
    _exit(kNoConfig);
  }
  const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
  const EGLint surface_attributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  EGLSurface surface = eglCreatePbufferSurface(display, config, surface_attributes);
  if (context == EGL_NO_CONTEXT || surface == EGL_NO_SURFACE ||
      !eglMakeCurrent(display, surface, surface, context)) {
    _exit(kNoContext);
  }
  auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
  // Some EGL implementations return core GL functions only from the client library, not from
  // eglGetProcAddress, so the library is asked next.
  if (get_string == nullptr) {
    if (void* gles = dlopen("libGLESv2.so.2", RTLD_NOW | RTLD_LOCAL)) {
      get_string = reinterpret_cast<GetString>(dlsym(gles, "glGetString"));
    }
  }
  const unsigned char* renderer = get_string != nullptr ? get_string(kGlRenderer) : nullptr;
  if (renderer == nullptr) _exit(kNoGetString);
  const char* text = reinterpret_cast<const char*>(renderer);
  // A pipe may take only part of the text: `at` moves past what was written and the loop sends the
  // rest.
  for (size_t at = 0, size = std::strlen(text); at < size;) {
    const ssize_t n = write(out, text + at, size - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  _exit(kFound);
}

}  // namespace

RendererProbe RendererProbe::start() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return RendererProbe(-1, -1);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    run_child(fds[1]);
  }
  // The parent must drop its copy of the write end, or read in finish would never see end of file
  // after the child exits.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return RendererProbe(-1, -1);
  }
  return RendererProbe(pid, fds[0]);
}

RendererProbe::RendererProbe(RendererProbe&& other) noexcept : pid_(other.pid_), fd_(other.fd_) {
  other.pid_ = -1;
  other.fd_ = -1;
}

RendererProbe::~RendererProbe() { end_child(); }

// Closes the pipe, then kills and reaps the child so that no zombie stays. The pid_ > 0 test
// matters: kill with -1 would signal every process the user may signal.
void RendererProbe::end_child() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

Result<std::string> RendererProbe::finish(int timeout_ms) {
  if (pid_ <= 0) return Error{"the probe could not be started"};
  std::string renderer;
  // One deadline covers the whole loop, so interrupted polls and partial reads do not extend it:
  // with 500 ms given and 200 used, the next poll waits at most 300.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd pfd{fd_, POLLIN, 0};
    const int ready = poll(&pfd, 1, static_cast<int>(left > 0 ? left : 0));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      end_child();
      return Error{"the probe took too long"};
    }
    char buffer[256];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the child is done
    renderer.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // The pid is reaped and may be reused by the system; clearing it keeps the destructor from
  // killing a stranger.
  pid_ = -1;
  close(fd_);
  fd_ = -1;
  // Exit code 0 with no text is also a failure; exit_reason then falls to its default text. A
  // child ended by a signal, its own alarm included, counts as crashed.
  if (WIFEXITED(status) && WEXITSTATUS(status) == kFound && !renderer.empty()) return renderer;
  return Error{WIFEXITED(status) ? exit_reason(WEXITSTATUS(status)) : "the probe crashed"};
}

}  // namespace lumaro
