#pragma once
// What the kit's modules share and the public API does not show: the lock over
// the whole model, looking members up, raising events, repaint marking and the
// factory of members from description entries.
#include "kit/control.h"
#include "kit/kit.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <mutex>
#include <string_view>

class Picture;
class Window;

// One mutex guards every window and control. Worker threads take it in each
// kit operation; the UI loop takes it to route input, run timers and paint. No
// handler runs while it is held, and nothing takes it twice: a second KitLock on
// the same thread is a fault, caught by an assertion rather than a deadlock.
class KitLock {
public:
  KitLock();
  ~KitLock();
  KitLock(const KitLock&) = delete;
  KitLock& operator=(const KitLock&) = delete;
};
// Whether the calling thread holds the kit's lock.
bool kit_lock_held();

// Caller holds the lock. An empty name or the window's own name gives nullptr
// from find_control; use find_window for the window.
Window* find_window(std::string_view window);
Control* find_control(std::string_view window, std::string_view name);

// The handler bound to the event's window or control, looked up now: a member
// destroyed since the event was raised has none. Caller does not hold the lock.
Handler bound_handler(const Event& event);

// Runs the handler bound to the event's control and kind on the UI thread:
// directly when called there without the kit's lock, otherwise queued to run
// as soon as the UI loop gets to it (in order with other posted work).
void dispatch_event(Event event);

// Wakes the UI loop (it repaints the windows marked as changed). Any thread.
void wake_ui_loop();
// Held while a wake-up is sent and while an SDL window is destroyed. On X11 a
// wake-up from another thread is an event sent to one of our windows; destroying
// that window while the send is under way makes the X server fail the send, and
// Xlib ends the process for it.
std::mutex& wake_mutex();

// A picture of forms/pictures/ by file name, decoded once and kept; nullptr
// when there is none.
std::shared_ptr<const Picture> form_picture(std::string_view file_name);

// Builds the member that an entry of a description's "controls" describes;
// nullptr for an unknown kind. The icon list and list box come from their own
// modules.
std::unique_ptr<Control> make_control(const nlohmann::json& entry);
std::unique_ptr<Control> make_icon_list(const nlohmann::json& entry);
std::unique_ptr<Control> make_list_box(const nlohmann::json& entry);

// Reading description fields without exceptions: the value, or `fallback` when
// the field is missing or of another type. Colours accept an integer or a "0x..."
// string.
int json_int(const nlohmann::json& object, const char* key, int fallback);
bool json_bool(const nlohmann::json& object, const char* key, bool fallback);
std::string json_string(const nlohmann::json& object, const char* key,
                        const std::string& fallback = {});
int json_colour(const nlohmann::json& object, const char* key, int fallback);
