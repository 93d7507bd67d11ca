#pragma once
// A loaded window: its members built from the description, its borderless SDL
// window and software canvas, and the mouse state (hover, press, drag). Every
// member function runs with the kit's lock held.
#include "kit/control.h"

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct SDL_Surface;
struct SDL_Window;

class Window {
public:
  Window(std::string name, const nlohmann::json& description);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& name() const { return name_; }
  Control* find(std::string_view control_name) const;
  const std::vector<std::unique_ptr<Control>>& controls() const { return controls_; }

  // Window properties (left, top, width, height, visible, display_text,
  // window_state); false for the others.
  bool read_int(Property property, int& value) const;
  bool write_int(Property property, int value);
  bool read_text(Property property, Text& value) const;
  bool write_text(Property property, const Text& value);

  // Creates the SDL window, hidden (UI thread only); false when SDL could not
  // make it.
  bool open();
  // The created handler has run: the SDL window takes the model's state from
  // now on, so it shows unless the handler hid it (UI thread only).
  void created_handler_done();
  // Brings the SDL window to the place, size, visibility, state and title of the
  // model, touching only what differs from what it has (UI thread only).
  void sync_native();
  // The whole window, or one area of it, needs painting; wakes the loop when
  // the window is on screen.
  void changed();
  void damage(const Rect& area);
  // On screen: created, shown and not minimised (as the window system reports
  // it, so a minimise request that no window manager carries out changes
  // nothing). Nothing is painted or animated otherwise.
  bool showing() const { return visible_ && !minimised_ && !creating_; }
  // The window's own area in window coordinates.
  Rect bounds() const { return {0, 0, rect_.w, rect_.h}; }
  bool needs_paint() const { return showing() && !damage_.empty(); }
  // Paints the damaged part of the canvas; gives that part (empty when none).
  // Pictures not yet made at their size are left out and listed in `pending`.
  Rect render(std::vector<PendingPicture>& pending);
  // render(), then shows the painted part in the SDL window (UI thread only).
  void paint(std::vector<PendingPicture>& pending);
  // The window system minimised or restored the window.
  void set_minimised(bool minimised);
  SDL_Surface* canvas() { return canvas_.get(); }
  SDL_Window* sdl_window() const { return sdl_window_; }
  // The X window that shows it; 0 when it has none.
  unsigned long x11_window() const { return x11_window_; }
  unsigned sdl_id() const;

  // Mouse input at window coordinates. The events it raises are queued.
  void mouse_move(int x, int y);
  void mouse_down(int x, int y);
  void mouse_up(int x, int y);
  void mouse_wheel(int x, int y, int steps);
  void mouse_left_window();

  // Removes a member and everything inside it.
  void remove(std::string_view control_name);

  // The topmost shown member at window coordinates, or nullptr.
  Control* control_at(int x, int y) const;

  std::optional<KitClock::time_point> next_wake() const;
  // Wakes every member whose time has come.
  void wake_due(KitClock::time_point now);

  bool modal = false;
  // Distinguishes this load from a later load of the same description.
  const unsigned serial;
  std::map<EventKind, std::string> handlers; // the window's own events ("created")

private:
  void build(const nlohmann::json& description);
  void paint_tree(Painter& painter, Control& control);
  Control* hit(Control& control, int x, int y) const;
  void set_hover(Control* control);
  void start_drag(int x, int y);
  void drag_to(int x, int y);
  void end_drag();
  void ensure_canvas();
  // Applies the model to the SDL window now when on the UI thread, else once,
  // soon, however many writes come meanwhile.
  void request_native_sync();

  std::string name_;
  Text caption_;
  Rect rect_;
  bool visible_ = true;
  bool creating_ = true; // until the created handler has run
  int state_ = 0;
  bool minimised_ = false;
  std::shared_ptr<const Picture> background_;
  std::vector<std::unique_ptr<Control>> controls_;
  std::vector<Control*> top_level_;
  std::map<std::string, Control*, std::less<>> by_name_;
  Rect damage_{0, 0, 1, 1}; // window coordinates; the first paint covers all

  struct SurfaceFree {
    void operator()(SDL_Surface* surface) const;
  };
  std::unique_ptr<SDL_Surface, SurfaceFree> canvas_;
  SDL_Window* sdl_window_ = nullptr;
  unsigned long x11_window_ = 0;
  // What the SDL window was last given.
  struct Native {
    Rect rect;
    bool visible = false;
    int state = 0;
    Text caption;
  };
  Native native_;
  std::atomic<bool> native_sync_posted_{false};

  std::string hover_; // names, so a destroyed member leaves nothing dangling
  std::string pressed_;
  // A drag moves the window by where the motion events put the pointer. An
  // event's place is relative to the window where it stood when the event
  // arose, so the events already queued when the window moves keep the origin
  // they were made against: `origins` holds, in order, how many queued motion
  // events go with which earlier origin.
  struct Drag {
    bool active = false;
    int grab_x = 0; // pointer inside the window when the drag began
    int grab_y = 0;
    struct Origin {
      int events;
      int x;
      int y;
    };
    std::deque<Origin> origins;
  };
  Drag drag_;
};

// The loaded windows, oldest first. Caller holds the kit's lock.
std::vector<Window*> loaded_windows();
Window* window_by_sdl_id(unsigned id);
// While a modal window is open, only the newest modal window takes input.
bool window_takes_input(const Window& window);
// Takes every window out of the model (runtime_exit, the session ending).
void remove_all_windows();
