#include "kit/x11_errors.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string_view>

namespace {

std::atomic<unsigned long> main_window{0};

void write_line(std::string_view line) {
  [[maybe_unused]] ssize_t written = write(STDERR_FILENO, line.data(), line.size());
}

// No X call, no clean-up: whatever exit() would run may wait for the kit's
// lock or make X calls that cannot be answered.
[[noreturn]] void end_now(std::string_view line) {
  write_line(line);
  _exit(1);
}

int on_x_error(Display* display, XErrorEvent* error) {
  // SDL wakes the waiting loop from another thread by sending an event to one
  // of our windows; when that window has just been closed the X server rejects
  // the send. Nothing is lost: the loop is awake already.
  if (error->error_code == BadWindow && error->request_code == X_SendEvent)
    return 0;
  const bool window_gone = error->error_code == BadWindow || error->error_code == BadDrawable;
  const unsigned long main = main_window.load();
  if (window_gone && main != 0 && error->resourceid == main)
    end_now("brindex: the main window is gone\n");
  char text[160] = {};
  XGetErrorText(display, error->error_code, text, sizeof text);
  char line[320];
  const int length = std::snprintf(
      line, sizeof line, "brindex: X error: %s (request %u.%u, resource 0x%lx)\n", text,
      unsigned(error->request_code), unsigned(error->minor_code), error->resourceid);
  if (length > 0)
    write_line({line, std::min(size_t(length), sizeof line - 1)});
  return 0;
}

// The X server is gone (stopped, the session ended, a forwarded display
// dropped). Xlib's own handler calls exit(), whose clean-up would make X calls
// on the dead connection and spin there for ever.
int on_display_lost(Display*) {
  end_now("brindex: the connection to the display is lost\n");
}

} // namespace

void install_x11_error_handlers() {
  XSetErrorHandler(on_x_error);
  XSetIOErrorHandler(on_display_lost);
}

void set_main_x11_window(unsigned long id) {
  main_window = id;
}

unsigned long x11_window_id(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
    return 0;
  return info.info.x11.window;
}
