/* Benchmark probe for X11 programs: launches a program and reports when its window maps and
 * when its pixels settle; measures key-to-paint latency with XDamage; times actions until the
 * window stops changing. Prints one "key value" line per result; times are milliseconds.
 *
 *   xprobe launch <title> <quiet-ms> -- <program> [args...]
 *   xprobe keys <window-id> <count> <keysym>
 *   xprobe key-settle <window-id> <keysym> <quiet-ms>
 *   xprobe click-settle <window-id> <x> <y> <quiet-ms>   (and whether the window changed)
 *   xprobe settle <window-id> <quiet-ms>   waits until the window has not changed for quiet-ms
 *   xprobe hash <window-id>                a hash of the window's pixels, to tell a redraw
 *
 * XPROBE_TRACE=1 writes the time of every damage of a settle to standard error.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static int title_matches(Display* dpy, Window w, const char* title) {
  char* name = NULL;
  int match = 0;
  if (XFetchName(dpy, w, &name) && name) {
    match = strcmp(name, title) == 0;
    XFree(name);
  }
  return match;
}

/* A viewable top-level (or its client, one level below a frame) with this title. */
static Window find_viewable(Display* dpy, const char* title) {
  Window root = DefaultRootWindow(dpy), parent, *kids = NULL, found = 0;
  unsigned int n = 0;
  if (!XQueryTree(dpy, root, &root, &parent, &kids, &n)) return 0;
  for (unsigned int i = 0; i < n && !found; i++) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, kids[i], &a) || a.map_state != IsViewable) continue;
    if (title_matches(dpy, kids[i], title)) { found = kids[i]; break; }
    Window r, p, *sub = NULL;
    unsigned int m = 0;
    if (XQueryTree(dpy, kids[i], &r, &p, &sub, &m)) {
      for (unsigned int j = 0; j < m; j++)
        if (title_matches(dpy, sub[j], title)) { found = sub[j]; break; }
      if (sub) XFree(sub);
    }
  }
  if (kids) XFree(kids);
  return found;
}

static uint64_t image_hash(Display* dpy, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) return 0;
  XImage* img = XGetImage(dpy, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return 0;
  uint64_t h = 1469598103934665603ull;
  size_t size = (size_t)img->bytes_per_line * img->height;
  for (size_t i = 0; i < size; i++) h = (h ^ (unsigned char)img->data[i]) * 1099511628211ull;
  XDestroyImage(img);
  return h;
}

static int ignore_errors(Display* d, XErrorEvent* e) { (void)d; (void)e; return 0; }

static int launch(Display* dpy, const char* title, double quiet, char** argv) {
  double t0 = now_ms();
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[0], argv);
    _exit(127);
  }
  printf("pid %d\n", pid);
  fflush(stdout);
  Window w = 0;
  while (!(w = find_viewable(dpy, title))) {
    if (now_ms() - t0 > 60000) { printf("error no window\n"); return 1; }
    usleep(2000);
  }
  printf("window %lu\nmapped %.1f\n", w, now_ms() - t0);
  fflush(stdout);
  uint64_t last = image_hash(dpy, w);
  double changed = now_ms();
  while (now_ms() - changed < quiet) {
    usleep(10000);
    uint64_t h = image_hash(dpy, w);
    if (h != last) { last = h; changed = now_ms(); }
    if (now_ms() - t0 > 60000) break;
  }
  printf("settled %.1f\n", changed - t0);
  fflush(stdout);
  /* Stay until told to go, so that the program's parent stays put. */
  pause();
  return 0;
}

static int damage_base;

/* Waits for damage on the window up to `timeout` ms; returns the time of the first event, or
 * a negative number on timeout. */
static double wait_damage(Display* dpy, Damage damage, double timeout) {
  double start = now_ms();
  int fd = ConnectionNumber(dpy);
  for (;;) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == damage_base + XDamageNotify) {
        XDamageSubtract(dpy, damage, None, None);
        return now_ms();
      }
    }
    double left = timeout - (now_ms() - start);
    if (left <= 0) return -1;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    struct timeval tv = {(long)(left / 1000), (long)((long)left % 1000) * 1000};
    select(fd + 1, &set, NULL, NULL, &tv);
  }
}

/* The time of the last damage before the window stayed unchanged for `quiet` ms; the first
 * damage may take up to 10 s. */
static double settle(Display* dpy, Damage damage, double t0, double quiet) {
  double last = wait_damage(dpy, damage, 10000), t;
  if (last < 0) return -1;
  const int trace = getenv("XPROBE_TRACE") != NULL;
  if (trace) fprintf(stderr, "damage %.1f\n", last - t0);
  while ((t = wait_damage(dpy, damage, quiet)) >= 0) {
    last = t;
    if (trace) fprintf(stderr, "damage %.1f\n", last - t0);
  }
  return last - t0;
}

static void drain(Display* dpy, Damage damage) {
  XSync(dpy, False);
  while (wait_damage(dpy, damage, 50) >= 0) {}
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) { fprintf(stderr, "xprobe: no display\n"); return 1; }
  XSetErrorHandler(ignore_errors);
  if (strcmp(argv[1], "launch") == 0 && argc >= 6) return launch(dpy, argv[2], atof(argv[3]), argv + 5);
  if (strcmp(argv[1], "hash") == 0 && argc == 3) {
    printf("hash %llu\n", (unsigned long long)image_hash(dpy, (Window)strtoul(argv[2], NULL, 0)));
    return 0;
  }

  int error_base;
  if (!XDamageQueryExtension(dpy, &damage_base, &error_base)) { fprintf(stderr, "no XDamage\n"); return 1; }
  Window w = (Window)strtoul(argv[2], NULL, 0);
  Damage damage = XDamageCreate(dpy, w, XDamageReportNonEmpty);
  if (strcmp(argv[1], "settle") == 0 && argc == 4) {
    /* No damage at all within quiet-ms is settled at once; otherwise the last damage before
     * a quiet spell, given up after 10 s of a window that keeps changing. */
    const double quiet = atof(argv[3]), t0 = now_ms();
    double last = t0, t;
    XSync(dpy, False);
    while ((t = wait_damage(dpy, damage, quiet)) >= 0 && t - t0 < 10000) last = t;
    printf("settled %.2f\n", last - t0);
    return 0;
  }
  drain(dpy, damage);

  if (strcmp(argv[1], "keys") == 0 && argc == 5) {
    KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(argv[4]));
    for (int i = 0; i < atoi(argv[3]); i++) {
      drain(dpy, damage);
      double t0 = now_ms();
      XTestFakeKeyEvent(dpy, code, True, 0);
      XTestFakeKeyEvent(dpy, code, False, 0);
      XFlush(dpy);
      double t1 = wait_damage(dpy, damage, 1000);
      printf("key %.2f\n", t1 < 0 ? -1.0 : t1 - t0);
      fflush(stdout);
      usleep(120000);
    }
    return 0;
  }
  if (strcmp(argv[1], "key-settle") == 0 && argc == 5) {
    KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(argv[3]));
    double t0 = now_ms();
    XTestFakeKeyEvent(dpy, code, True, 0);
    XTestFakeKeyEvent(dpy, code, False, 0);
    XFlush(dpy);
    printf("settled %.2f\n", settle(dpy, damage, t0, atof(argv[4])));
    return 0;
  }
  if (strcmp(argv[1], "click-settle") == 0 && argc == 6) {
    XTestFakeMotionEvent(dpy, -1, atoi(argv[3]), atoi(argv[4]), 0);
    XSync(dpy, False);
    usleep(50000);
    drain(dpy, damage);
    uint64_t before = image_hash(dpy, w);
    double t0 = now_ms();
    XTestFakeButtonEvent(dpy, 1, True, 0);
    XTestFakeButtonEvent(dpy, 1, False, 0);
    XFlush(dpy);
    printf("settled %.2f\n", settle(dpy, damage, t0, atof(argv[5])));
    /* Whether the window looks different once settled: a click that drew nothing new. */
    printf("changed %d\n", image_hash(dpy, w) != before);
    return 0;
  }
  fprintf(stderr, "xprobe: bad arguments\n");
  return 2;
}
