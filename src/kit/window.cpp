/*
 * Keeps the model of loaded windows and their controls and connects it to SDL windows. A Window
 * builds its control tree from a JSON description and gathers damaged areas. It paints them on its
 * own canvas and copies only that area to the screen. It routes mouse input to the deepest shown
 * control and mirrors its properties onto the SDL window only where they differ. The registry
 * holds loaded windows oldest first, plus removed ones that the UI thread frees outside the kit's
 * lock. Lookups here expect the kit's lock to be held; load_window and destroy_window_or_control
 * take it themselves.
 */
#include "kit/window.h"

#include "kit/form.h"
#include "kit/kit_internal.h"
#include "kit/picture.h"
#include "kit/scroll_bar.h"
#include "kit/ui_loop.h"
#include "kit/x11_errors.h"

#include <SDL.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <future>

namespace {

// Removal only moves a window into destroyed; the Window and its SDL window are freed later by
// collect_destroyed_windows.
struct Registry {
  std::vector<std::unique_ptr<Window>> windows;   // oldest first
  std::vector<std::unique_ptr<Window>> destroyed; // awaiting the UI thread
};

// Never destroyed: windows go in order when the program ends (runtime_exit),
// never from a static destructor, which may run after the display is gone.
Registry& registry() {
  static Registry& instance = *new Registry;
  return instance;
}

// The oldest loaded window is the program's main window: another program
// destroying its X window ends the program. Caller holds the kit's lock.
void windows_changed() {
  const auto& windows = registry().windows;
  set_main_x11_window(windows.empty() ? 0 : windows.front()->x11_window());
}

// Starts at 1 and is shared across threads. A serial tells one load of a window from a later load
// under the same name, which queued work checks before touching the window.
unsigned next_serial() {
  static std::atomic<unsigned> serial{0};
  return ++serial;
}

} // namespace

// ---- Control: the parts every kind shares ----

bool Control::child_shown(const Control&) const {
  return true;
}

void Control::draw(Painter&, int, int) {}

// Adds each ancestor's offset: a control at (5,5) inside a parent at (10,20), itself inside one at
// (100,0), lands at (115,25) in window coordinates.
Rect Control::window_rect() const {
  Rect result = rect;
  for (const Control* up = parent_control; up != nullptr; up = up->parent_control) {
    result.x += up->rect.x;
    result.y += up->rect.y;
  }
  return result;
}

// A control is shown only when it and every ancestor are visible and drawn, and each parent lets
// its child show, as a tab control does by page.
bool Control::shown() const {
  if (!visible || !is_drawn())
    return false;
  if (parent_control == nullptr)
    return true;
  return parent_control->child_shown(*this) && parent_control->shown();
}

// Empty when hidden; otherwise the control's window rect cut down by every ancestor's rect, so
// changed() never damages parts that are clipped away.
Rect Control::visible_area() const {
  if (!shown())
    return {};
  Rect area = window_rect();
  for (const Control* up = parent_control; up != nullptr; up = up->parent_control)
    area = area.intersect(up->window_rect());
  return area;
}

// A control with no window damages nothing.
void Control::changed() {
  if (window != nullptr)
    window->damage(visible_area());
}

void Control::raise(EventKind event_kind, int a, int b) const {
  // The event carries the window's name rather than a pointer, so the handler is bound to whatever
  // is loaded under that name when it runs.
  dispatch_event({window_name(), name, event_kind, a, b});
}

// The static empty string gives a reference that stays valid for a control with no window.
const std::string& Control::window_name() const {
  static const std::string none;
  return window != nullptr ? window->name() : none;
}

// ---- Window ----

void Window::SurfaceFree::operator()(SDL_Surface* surface) const {
  SDL_FreeSurface(surface);
}

// Width and height are at least 1, and the caption falls back to the window's name and is stored
// in GBK. Of the window's own events, only created is read from the description.
Window::Window(std::string name, const nlohmann::json& description)
    : serial(next_serial()), name_(std::move(name)) {
  caption_ = gbk_from_utf8(json_string(description, "caption", name_));
  rect_ = {json_int(description, "left", 0), json_int(description, "top", 0),
           std::max(json_int(description, "width", 1), 1),
           std::max(json_int(description, "height", 1), 1)};
  visible_ = json_bool(description, "visible", true);
  background_ = form_picture(json_string(description, "background"));
  auto events = description.find("events");
  if (events != description.end() && events->is_object()) {
    auto created = events->find("created");
    if (created != events->end() && created->is_string())
      handlers[EventKind::created] = created->get<std::string>();
  }
  build(description);
}

Window::~Window() {
  if (sdl_window_ != nullptr)
    SDL_DestroyWindow(sdl_window_);
}

// Controls that have no name, or whose name repeats an earlier one, are dropped, so each name in
// by_name_ maps to exactly one control.
void Window::build(const nlohmann::json& description) {
  auto entries = description.find("controls");
  if (entries == description.end() || !entries->is_array())
    return;
  for (const auto& entry : *entries) {
    if (!entry.is_object())
      continue;
    std::unique_ptr<Control> control = make_control(entry);
    if (!control || control->name.empty() || by_name_.count(control->name) != 0)
      continue;
    control->window = this;
    by_name_.emplace(control->name, control.get());
    controls_.push_back(std::move(control));
  }
  // Parents may come after their children in a description.
  for (auto& control : controls_) {
    auto parent = by_name_.find(control->parent);
    // A parent name that matches no control leaves the member at the top level.
    if (!control->parent.empty() && parent != by_name_.end())
      control->parent_control = parent->second;
  }
  // Parents that run in a circle would hang every walk up the chain: the member
  // that closes the circle goes to the top level instead.
  for (auto& control : controls_) {
    Control* up = control->parent_control;
    // Walks up at most controls_.size() steps. For example, with A under B and B under A, A is
    // checked first, meets itself and goes to the top level; B's chain then ends at A, and B stays
    // A's child.
    for (size_t steps = 0; up != nullptr && up != control.get() && steps < controls_.size();
         ++steps)
      up = up->parent_control;
    if (up == control.get())
      control->parent_control = nullptr;
  }
  // Children lists and top_level_ keep description order, which is the paint order. Hit testing
  // walks them in reverse, so whatever is drawn last takes the point.
  for (auto& control : controls_) {
    if (control->parent_control != nullptr)
      control->parent_control->children.push_back(control.get());
    else
      top_level_.push_back(control.get());
  }
}

Control* Window::find(std::string_view control_name) const {
  auto found = by_name_.find(control_name);
  return found != by_name_.end() ? found->second : nullptr;
}

// Collects the control and all its descendants breadth-first, unlinks it from its siblings and the
// name index, then frees them and repaints the window. hover_ and pressed_ hold names, so later
// lookups of a removed control simply find nothing.
void Window::remove(std::string_view control_name) {
  Control* doomed = find(control_name);
  if (doomed == nullptr)
    return;
  std::vector<Control*> gone{doomed};
  for (size_t i = 0; i < gone.size(); ++i)
    gone.insert(gone.end(), gone[i]->children.begin(), gone[i]->children.end());
  auto& siblings = doomed->parent_control ? doomed->parent_control->children : top_level_;
  std::erase(siblings, doomed);
  for (Control* control : gone)
    by_name_.erase(control->name);
  std::erase_if(controls_, [&](const std::unique_ptr<Control>& control) {
    return std::find(gone.begin(), gone.end(), control.get()) != gone.end();
  });
  changed();
}

// window_state holds the last value written, or 2 while SDL reports the window minimised and 0
// after it is restored.
bool Window::read_int(Property property, int& value) const {
  switch (property) {
  case Property::left:
    value = rect_.x;
    return true;
  case Property::top:
    value = rect_.y;
    return true;
  case Property::width:
    value = rect_.w;
    return true;
  case Property::height:
    value = rect_.h;
    return true;
  case Property::visible:
    value = visible_ ? 1 : 0;
    return true;
  case Property::window_state:
    value = state_;
    return true;
  default:
    return false;
  }
}

// Width and height stay at least 1. Every accepted write both requests a native update and
// repaints the whole window.
bool Window::write_int(Property property, int value) {
  switch (property) {
  case Property::left:
    rect_.x = value;
    break;
  case Property::top:
    rect_.y = value;
    break;
  case Property::width:
    rect_.w = std::max(value, 1);
    break;
  case Property::height:
    rect_.h = std::max(value, 1);
    break;
  case Property::visible:
    visible_ = value != 0;
    break;
  case Property::window_state:
    state_ = value;
    break;
  default:
    return false;
  }
  request_native_sync();
  changed();
  return true;
}

// Off the UI thread, at most one update is queued at a time. native_sync_posted_ is set by the
// first request and cleared when the queued work runs, so several writes in a row cost one sync of
// the latest values.
void Window::request_native_sync() {
  // SDL's window calls belong to the UI thread.
  if (on_ui_thread()) {
    sync_native();
    return;
  }
  if (native_sync_posted_.exchange(true))
    return;
  post_to_ui([name = name_, serial = serial] {
    KitLock lock;
    Window* window = find_window(name);
    // The serial check skips a window that was closed and then loaded again under the same name.
    if (window != nullptr && window->serial == serial) {
      window->native_sync_posted_ = false;
      window->sync_native();
    }
  });
}

bool Window::read_text(Property property, Text& value) const {
  if (property != Property::display_text)
    return false;
  value = caption_;
  return true;
}

// Adds no damage because render draws no caption; only the native title changes.
bool Window::write_text(Property property, const Text& value) {
  if (property != Property::display_text)
    return false;
  caption_ = value;
  request_native_sync();
  return true;
}

bool Window::open() {
  // No OpenGL: the kit draws on its own canvas and shows it through SDL's
  // plain framebuffer. Hidden until its created handler has run.
  sdl_window_ = SDL_CreateWindow(utf8_from_gbk(caption_).c_str(), rect_.x, rect_.y, rect_.w,
                                 rect_.h, SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
  if (sdl_window_ == nullptr)
    return false;
  x11_window_ = x11_window_id(sdl_window_);
  // native_ records what the SDL window now has: the creation rect and title, hidden, with state
  // 0. sync_native applies only the differences from it.
  native_ = {rect_, false, 0, caption_};
  return true;
}

// sync_native does nothing while creating_ is set, so whatever the created handler changed is
// applied in one go when it is cleared here.
void Window::created_handler_done() {
  creating_ = false;
  sync_native();
  if (showing())
    SDL_RaiseWindow(sdl_window_);
}

void Window::sync_native() {
  if (sdl_window_ == nullptr || creating_)
    return;
  // Each SDL call waits for the X server (a restore for up to a second), so
  // only what differs is applied.
  if (rect_.x != native_.rect.x || rect_.y != native_.rect.y)
    SDL_SetWindowPosition(sdl_window_, rect_.x, rect_.y);
  if (rect_.w != native_.rect.w || rect_.h != native_.rect.h)
    SDL_SetWindowSize(sdl_window_, rect_.w, rect_.h);
  if (caption_ != native_.caption)
    SDL_SetWindowTitle(sdl_window_, utf8_from_gbk(caption_).c_str());
  if (visible_ != native_.visible) {
    if (visible_)
      SDL_ShowWindow(sdl_window_);
    else
      SDL_HideWindow(sdl_window_);
  }
  // Minimise or restore only while visible. A state written while the window is hidden is applied
  // once it is shown, because the visibility change enters this branch too.
  if (visible_ && (state_ != native_.state || visible_ != native_.visible)) {
    if (state_ == 2)
      SDL_MinimizeWindow(sdl_window_);
    else if (native_.state == 2)
      SDL_RestoreWindow(sdl_window_);
  }
  if (visible_ && !native_.visible)
    changed(); // back on screen: what changed meanwhile was not painted
  // While hidden, native_.state keeps its old value, so the state comparison above still sees the
  // pending change later.
  native_ = {rect_, visible_, visible_ ? state_ : native_.state, caption_};
}

// Called for SDL's own minimise and restore. native_.state is updated too, so sync_native does not
// repeat the change, and the window repaints fully when showing() turns true.
void Window::set_minimised(bool minimised) {
  bool was_showing = showing();
  minimised_ = minimised;
  state_ = minimised ? 2 : 0;
  native_.state = state_;
  if (showing() && !was_showing)
    changed();
}

unsigned Window::sdl_id() const {
  return sdl_window_ ? SDL_GetWindowID(sdl_window_) : 0;
}

void Window::changed() {
  damage({0, 0, rect_.w, rect_.h});
}

// Damage is a single bounding rect: two separate areas unite into the rect that covers both. Only
// the first damage after a paint wakes the loop, and only for a window that is showing.
void Window::damage(const Rect& area) {
  Rect inside = area.intersect({0, 0, rect_.w, rect_.h});
  if (inside.empty())
    return;
  bool first = damage_.empty();
  damage_ = first ? inside : damage_.unite(inside);
  // A window off screen is painted when it comes back; nothing to wake for now.
  if (first && showing())
    wake_ui_loop();
}

// A new canvas, made on the first paint or after a resize, holds nothing yet, so the whole window
// is marked damaged.
void Window::ensure_canvas() {
  if (canvas_ && canvas_->w == rect_.w && canvas_->h == rect_.h)
    return;
  // If the surface cannot be made, canvas_ stays empty and render paints nothing. Blend mode none
  // makes the blit to the screen copy pixels rather than blend them.
  canvas_.reset(SDL_CreateRGBSurfaceWithFormat(0, rect_.w, rect_.h, 32, SDL_PIXELFORMAT_ARGB8888));
  if (canvas_)
    SDL_SetSurfaceBlendMode(canvas_.get(), SDL_BLENDMODE_NONE);
  damage_ = {0, 0, rect_.w, rect_.h};
}

Rect Window::render(std::vector<PendingPicture>& pending) {
  ensure_canvas();
  // The damaged area is taken and cleared before drawing, so damage raised by draw calls waits for
  // the next paint.
  Rect area = damage_.intersect({0, 0, rect_.w, rect_.h});
  damage_ = {};
  if (!canvas_ || area.empty())
    return {};
  Painter painter(canvas_.get(), &pending);
  ClipScope clip(painter, area);
  // The order is white first, then the background stretched over the whole window, then the
  // controls. Pixels outside area keep what the canvas already held.
  painter.fill_rect(area, 0xFFFFFF);
  if (background_)
    painter.draw_picture(*background_, {0, 0, rect_.w, rect_.h});
  for (Control* control : top_level_)
    paint_tree(painter, *control);
  return area;
}

// Each control is clipped to its own rect within its ancestors' clip, so children never paint
// outside their parent. A clip that comes out empty skips the whole subtree.
void Window::paint_tree(Painter& painter, Control& control) {
  if (!control.visible || !control.is_drawn())
    return;
  Rect area = control.window_rect();
  ClipScope clip(painter, area);
  if (painter.clip().empty())
    return;
  control.draw(painter, area.x, area.y);
  for (Control* child : control.children) {
    if (control.child_shown(*child))
      paint_tree(painter, *child);
  }
}

// Only the repainted rect is copied to the window surface and pushed to the screen. Pictures the
// painter lacked are left in pending for the caller.
void Window::paint(std::vector<PendingPicture>& pending) {
  Rect area = render(pending);
  if (sdl_window_ == nullptr || !canvas_ || area.empty())
    return;
  SDL_Surface* screen = SDL_GetWindowSurface(sdl_window_);
  if (screen == nullptr)
    return;
  SDL_Rect part{area.x, area.y, area.w, area.h};
  SDL_Rect target = part;
  SDL_BlitSurface(canvas_.get(), &part, screen, &target);
  SDL_UpdateWindowSurfaceRects(sdl_window_, &part, 1);
}

// Children are tried last-first to match paint order, so the child on top takes the point; if none
// contains it, the control itself does.
Control* Window::hit(Control& control, int x, int y) const {
  if (!control.visible || !control.is_drawn() || !control.window_rect().contains(x, y))
    return nullptr;
  for (auto child = control.children.rbegin(); child != control.children.rend(); ++child) {
    if (!control.child_shown(**child))
      continue;
    if (Control* found = hit(**child, x, y))
      return found;
  }
  return &control;
}

Control* Window::control_at(int x, int y) const {
  for (auto control = top_level_.rbegin(); control != top_level_.rend(); ++control) {
    if (Control* found = hit(**control, x, y))
      return found;
  }
  return nullptr;
}

// Leave is raised before enter, both as control calls and as events, and the hovered control is
// kept by name.
void Window::set_hover(Control* control) {
  std::string now = control ? control->name : std::string();
  if (now == hover_)
    return;
  if (Control* old = find(hover_)) {
    old->mouse_leave();
    old->raise(EventKind::mouse_leaves);
  }
  hover_ = now;
  if (control != nullptr) {
    control->mouse_enter();
    control->raise(EventKind::mouse_enters);
  }
}

void Window::start_drag(int x, int y) {
  drag_ = Drag{true, x, y, {}};
  if (sdl_window_ != nullptr)
    SDL_CaptureMouse(SDL_TRUE);
}

// Motion coordinates are relative to the window, so each event must be measured against the origin
// the window had when the event arose. origins holds, for each earlier move, how many queued
// motion events still belong to that older position.
void Window::drag_to(int x, int y) {
  int origin_x = rect_.x;
  int origin_y = rect_.y;
  if (!drag_.origins.empty()) {
    Drag::Origin& earlier = drag_.origins.front();
    origin_x = earlier.x;
    origin_y = earlier.y;
    if (--earlier.events <= 0)
      drag_.origins.pop_front();
  }
  // Grabbed at (10,5) with the window at (100,100), a motion to (30,5) moves the window to
  // (120,100).
  int left = origin_x + x - drag_.grab_x;
  int top = origin_y + y - drag_.grab_y;
  if (left == rect_.x && top == rect_.y)
    return;
  Drag::Origin before{0, rect_.x, rect_.y};
  rect_.x = left;
  rect_.y = top;
  if (sdl_window_ == nullptr)
    return;
  SDL_SetWindowPosition(sdl_window_, left, top);
  native_.rect = rect_;
  // SDL has waited for the move; the motion events read meanwhile arose before
  // it, against the old origin.
  SDL_PumpEvents();
  // Counts the motion events already queued, minus those assigned to older origins. The rest arose
  // before this move and belong to the position saved in before.
  int queued = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_MOUSEMOTION, SDL_MOUSEMOTION);
  for (const Drag::Origin& earlier : drag_.origins)
    queued -= earlier.events;
  if (queued > 0) {
    before.events = queued;
    drag_.origins.push_back(before);
  }
}

void Window::end_drag() {
  if (drag_.active && sdl_window_ != nullptr)
    SDL_CaptureMouse(SDL_FALSE);
  drag_ = {};
}

// While a button is held on a control, moves keep going to that control with coordinates relative
// to it, even outside its rect; hover still follows the pointer.
void Window::mouse_move(int x, int y) {
  if (drag_.active) {
    drag_to(x, y);
    return;
  }
  Control* pressed = find(pressed_);
  set_hover(control_at(x, y));
  Control* target = pressed ? pressed : find(hover_);
  if (target != nullptr) {
    Rect place = target->window_rect();
    target->mouse_move(x - place.x, y - place.y, pressed != nullptr);
  }
}

// The pressed control is remembered by name, so mouse_up reaches it wherever the button is
// released.
void Window::mouse_down(int x, int y) {
  Control* control = control_at(x, y);
  set_hover(control);
  if (control == nullptr)
    return;
  pressed_ = control->name;
  Rect place = control->window_rect();
  control->mouse_down(x - place.x, y - place.y);
  control->raise(EventKind::mouse_pressed);
  if (control->drags_window)
    start_drag(x, y);
}

// Clicked is raised only when the release happens over the same control that was pressed.
void Window::mouse_up(int x, int y) {
  end_drag();
  Control* pressed = find(pressed_);
  pressed_.clear();
  if (pressed == nullptr)
    return;
  bool inside = control_at(x, y) == pressed;
  Rect place = pressed->window_rect();
  pressed->mouse_up(x - place.x, y - place.y, inside);
  if (inside)
    pressed->raise(EventKind::clicked);
}

void Window::mouse_wheel(int x, int y, int steps) {
  // The innermost member that scrolls takes it: one of its own, or the bar that
  // drives it.
  for (Control* control = control_at(x, y); control != nullptr; control = control->parent_control) {
    if (control->mouse_wheel(steps))
      return;
    if (Control* bar = scroll_bar_driving(*this, *control)) {
      bar->mouse_wheel(steps);
      return;
    }
  }
}

// While a button is held, leaving the window keeps the hover, because the pressed control still
// receives the moves.
void Window::mouse_left_window() {
  if (pressed_.empty())
    set_hover(nullptr);
}

// The earliest wake of any control in the window, drawn or not; the UI loop caps its wait with it.
std::optional<KitClock::time_point> Window::next_wake() const {
  std::optional<KitClock::time_point> earliest;
  for (const auto& control : controls_) {
    auto when = control->next_wake();
    if (when && (!earliest || *when < *earliest))
      earliest = when;
  }
  return earliest;
}

// Wakes every control whose time has come, however late the pass is.
void Window::wake_due(KitClock::time_point now) {
  for (const auto& control : controls_) {
    auto when = control->next_wake();
    if (when && *when <= now)
      control->wake(now);
  }
}

// ---- The registry of loaded windows ----

Window* find_window(std::string_view window) {
  // Names are unique among loaded windows, because load_window never loads a second window under a
  // name that is already loaded.
  assert(kit_lock_held());
  for (const auto& loaded : registry().windows) {
    if (loaded->name() == window)
      return loaded.get();
  }
  return nullptr;
}

Control* find_control(std::string_view window, std::string_view name) {
  Window* found = find_window(window);
  return found != nullptr ? found->find(name) : nullptr;
}

std::vector<Window*> loaded_windows() {
  assert(kit_lock_held());
  std::vector<Window*> windows;
  for (const auto& loaded : registry().windows)
    windows.push_back(loaded.get());
  return windows;
}

Window* window_by_sdl_id(unsigned id) {
  assert(kit_lock_held());
  for (const auto& loaded : registry().windows) {
    // An id of 0 means no SDL window and never matches.
    if (loaded->sdl_id() == id && id != 0)
      return loaded.get();
  }
  return nullptr;
}

// The newest modal window, if there is one, is the only window that takes input; with no modal
// window, all of them do.
bool window_takes_input(const Window& window) {
  const auto& windows = registry().windows;
  for (auto loaded = windows.rbegin(); loaded != windows.rend(); ++loaded) {
    if ((*loaded)->modal)
      return loaded->get() == &window;
  }
  return true;
}

// Moves every window to destroyed and clears the main window mark; the windows are freed later by
// collect_destroyed_windows.
void remove_all_windows() {
  auto& all = registry();
  for (auto& window : all.windows)
    all.destroyed.push_back(std::move(window));
  all.windows.clear();
  windows_changed();
}

void collect_destroyed_windows() {
  std::vector<std::unique_ptr<Window>> doomed;
  {
    KitLock lock;
    // Swapping leaves the registry's list empty for later removals, and the windows are freed only
    // after the kit's lock is released.
    doomed.swap(registry().destroyed);
  }
  // SDL windows go away here, on the UI thread, outside the kit's lock, but
  // never while a wake-up may be on its way to one of them.
  if (doomed.empty())
    return;
  std::lock_guard lock(wake_mutex());
  doomed.clear();
}

bool window_loaded(std::string_view window) {
  KitLock lock;
  return find_window(window) != nullptr;
}

// Off the UI thread, the load runs there while this thread blocks for the result. On the UI
// thread, a loaded name is only shown again. Otherwise the description is parsed and the window is
// opened hidden and registered. Its created handler then runs without the lock, and only
// afterwards is the window synced and shown. A modal load keeps running loop passes until that
// very load's window is gone.
bool load_window(std::string_view window, std::string_view parent, bool modal) {
  if (!on_ui_thread()) {
    // Windows live on the UI thread; a worker waits there for the outcome (with
    // no UI thread it would wait forever).
    if (!ui_thread_exists())
      return false;
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    post_to_ui([name = std::string(window), parent = std::string(parent), modal, done] {
      done->set_value(load_window(name, parent, modal));
    });
    return result.get();
  }
  unsigned serial = 0;
  {
    KitLock lock;
    if (Window* loaded = find_window(window)) {
      // One window per description: loading it again just shows it.
      loaded->write_int(Property::visible, 1);
      return true;
    }
    std::optional<std::string> text = form_description(window);
    if (!text)
      return false;
    // Parses without exceptions: malformed text yields a discarded value, and the load fails.
    nlohmann::json description = nlohmann::json::parse(*text, nullptr, false);
    if (description.is_discarded() || !description.is_object())
      return false;
    auto created = std::make_unique<Window>(std::string(window), description);
    created->modal = modal;
    serial = created->serial;
    // If the SDL window cannot be made, the Window is freed here and never registered.
    if (!created->open())
      return false;
    registry().windows.push_back(std::move(created));
    windows_changed();
  }
  // Dispatched after the lock is released, so a handler run here on the UI thread can read and
  // write the window's properties.
  dispatch_event({std::string(window), std::string(), EventKind::created});
  // This load's window, nullptr once it is gone (the caller holds the lock).
  auto this_load = [&]() -> Window* {
    Window* loaded = find_window(window);
    return loaded != nullptr && loaded->serial == serial ? loaded : nullptr;
  };
  {
    // On screen now, as the handler left it: hidden or closed, it stays so.
    KitLock lock;
    if (Window* loaded = this_load())
      loaded->created_handler_done();
  }
  if (!modal)
    return true;
  for (;;) {
    {
      KitLock lock;
      // Returns once this load's window is destroyed, even if another window under the same name
      // has been loaded meanwhile.
      if (this_load() == nullptr)
        return true;
    }
    run_loop_pass(100);
  }
}

// An empty control name, or the window's own name, destroys the window; any other name removes
// that control and its descendants. A destroyed window leaves the registry at once. On the UI
// thread it is freed right away; elsewhere the woken loop frees it in its next pass.
void destroy_window_or_control(std::string_view window, std::string_view control) {
  {
    KitLock lock;
    auto& all = registry();
    auto found = std::find_if(all.windows.begin(), all.windows.end(),
                              [&](const auto& loaded) { return loaded->name() == window; });
    if (found == all.windows.end())
      return;
    if (!control.empty() && control != window) {
      (*found)->remove(control);
      return;
    }
    all.destroyed.push_back(std::move(*found));
    all.windows.erase(found);
    windows_changed();
  }
  wake_ui_loop();
  if (on_ui_thread())
    collect_destroyed_windows();
}
