#include "kit/x11_errors.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <unistd.h>

namespace {

XErrorHandler earlier_handler = nullptr;

// SDL wakes the waiting loop from another thread by sending an event to one of
// our windows over a connection of its own; when that window has just been
// closed the X server rejects the send, and Xlib's default handler would end
// the program for it. Nothing is lost: the loop is awake already.
int on_x_error(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow && error->request_code == X_SendEvent)
    return 0;
  return earlier_handler != nullptr ? earlier_handler(display, error) : 0;
}

// The X server is gone (stopped, the session ended, a forwarded display
// dropped). Xlib's own handler calls exit(), whose clean-up would make X calls
// on the dead connection and spin there for ever: no X call, no clean-up, end.
int on_display_lost(Display*) {
  static constexpr char line[] = "brindex: the connection to the display is lost\n";
  [[maybe_unused]] ssize_t written = write(STDERR_FILENO, line, sizeof line - 1);
  _exit(1);
}

} // namespace

void install_x11_error_handlers() {
  earlier_handler = XSetErrorHandler(on_x_error);
  XSetIOErrorHandler(on_display_lost);
}
