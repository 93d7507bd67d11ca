#include "kit/x11_errors.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>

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

} // namespace

void tolerate_wakeups_to_closed_windows() {
  earlier_handler = XSetErrorHandler(on_x_error);
}
