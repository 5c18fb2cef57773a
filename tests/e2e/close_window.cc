// Test helper: asks the main window of process PID to close, as a window manager's close
// button does (WM_DELETE_WINDOW), once that window is on screen. Exits 0 when the request
// was sent, 1 when no such window appeared within 20 seconds. With --class it leaves the
// window open and prints its WM_CLASS instead ("instance class"), the pair a dock matches
// against a launcher's StartupWMClass.
//
//   close_window [--class] PID
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

long windowPid(Display* display, Window window, Atom pidAtom) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  long pid = 0;
  if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data && count == 1 && format == 32) {
    pid = *reinterpret_cast<long*>(data);
  }
  if (data) XFree(data);
  return pid;
}

Window findMapped(Display* display, Window parent, Atom pidAtom, long pid) {
  Window root, ignored, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, parent, &root, &ignored, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (windowPid(display, children[i], pidAtom) == pid &&
        XGetWindowAttributes(display, children[i], &attributes) &&
        attributes.map_state == IsViewable) {
      found = children[i];
    } else {
      found = findMapped(display, children[i], pidAtom, pid);
    }
  }
  if (children) XFree(children);
  return found;
}

void sendClose(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
}

void printClass(Display* display, Window window) {
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint)) {
    std::printf("%s %s\n", hint.res_name, hint.res_class);
    XFree(hint.res_name);
    XFree(hint.res_class);
  } else {
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool classOnly = argc == 3 && std::strcmp(argv[1], "--class") == 0;
  if (argc != 2 && !classOnly) {
    std::fprintf(stderr, "usage: close_window [--class] PID\n");
    return 2;
  }
  long pid = std::atol(argv[argc - 1]);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "close_window: no display\n");
    return 1;
  }
  // Windows of other programs come and go while the tree is walked; a vanished one is
  // simply not the window we look for.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  for (int attempt = 0; attempt < 400; ++attempt) {
    if (Window window = findMapped(display, DefaultRootWindow(display), pidAtom, pid)) {
      if (classOnly) {
        printClass(display, window);
      } else {
        sendClose(display, window);
      }
      XFlush(display);
      XCloseDisplay(display);
      return 0;
    }
    usleep(50000);
  }
  XCloseDisplay(display);
  std::fprintf(stderr, "close_window: no window of process %ld appeared\n", pid);
  return 1;
}
