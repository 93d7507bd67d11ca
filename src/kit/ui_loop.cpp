#include "kit/ui_loop.h"

#include "kit/kit_internal.h"
#include "kit/picture_pool.h"
#include "kit/window.h"
#include "kit/x11_errors.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

struct LoopState {
  std::once_flag started;
  std::atomic<bool> ready{false}; // set last, once the rest is in place
  std::thread::id ui_thread;
  Uint32 wake_event = static_cast<Uint32>(-1);
  std::atomic<bool> wake_pending{false};

  std::mutex posted_mutex;
  std::deque<std::function<void()>> posted;

  std::mutex handlers_mutex;
  std::map<std::string, Handler, std::less<>> handlers;

  std::mutex exit_mutex;
  std::function<void()> exit_routine;
};

// Never destroyed: threads that outlive main (picture workers, fetches) still
// post work and wake the loop.
LoopState& state() {
  static LoopState& instance = *new LoopState;
  return instance;
}

thread_local bool lock_held = false;

bool work_pending() {
  std::lock_guard lock(state().posted_mutex);
  return !state().posted.empty();
}

void handle_mouse(const SDL_Event& event) {
  Uint32 id = 0;
  switch (event.type) {
  case SDL_MOUSEMOTION:
    id = event.motion.windowID;
    break;
  case SDL_MOUSEBUTTONDOWN:
  case SDL_MOUSEBUTTONUP:
    id = event.button.windowID;
    break;
  case SDL_MOUSEWHEEL:
    id = event.wheel.windowID;
    break;
  default:
    return;
  }
  KitLock lock;
  Window* window = window_by_sdl_id(id);
  if (window == nullptr || !window_takes_input(*window))
    return;
  switch (event.type) {
  case SDL_MOUSEMOTION:
    window->mouse_move(event.motion.x, event.motion.y);
    break;
  case SDL_MOUSEBUTTONDOWN:
    if (event.button.button == SDL_BUTTON_LEFT)
      window->mouse_down(event.button.x, event.button.y);
    break;
  case SDL_MOUSEBUTTONUP:
    if (event.button.button == SDL_BUTTON_LEFT)
      window->mouse_up(event.button.x, event.button.y);
    break;
  case SDL_MOUSEWHEEL: {
    int x = 0;
    int y = 0;
    SDL_GetMouseState(&x, &y);
    int steps = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
    if (steps != 0)
      window->mouse_wheel(x, y, steps);
    break;
  }
  default:
    break;
  }
}

void handle_window_event(const SDL_WindowEvent& event) {
  std::string closing;
  {
    KitLock lock;
    Window* window = window_by_sdl_id(event.windowID);
    if (window == nullptr)
      return;
    switch (event.event) {
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      window->changed();
      break;
    case SDL_WINDOWEVENT_LEAVE:
      window->mouse_left_window();
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      window->set_minimised(true);
      break;
    case SDL_WINDOWEVENT_RESTORED:
      window->set_minimised(false);
      break;
    case SDL_WINDOWEVENT_CLOSE:
      // A window kept from input by a modal one cannot be closed either.
      if (window_takes_input(*window))
        closing = window->name();
      break;
    default:
      break;
    }
  }
  if (!closing.empty())
    destroy_window_or_control(closing);
}

void handle_sdl_event(const SDL_Event& event) {
  if (event.type == state().wake_event) {
    state().wake_pending = false;
    return;
  }
  switch (event.type) {
  case SDL_QUIT: {
    KitLock lock;
    remove_all_windows();
    break;
  }
  case SDL_WINDOWEVENT:
    handle_window_event(event.window);
    break;
  default:
    handle_mouse(event);
    break;
  }
  // Handlers of this input run before the next input is routed.
  run_posted_work();
}

// Quits SDL once no window is left. No kit operation of a worker runs
// meanwhile, and no wake-up reaches SDL afterwards (it finds the loop gone).
void close_display() {
  KitLock lock;
  std::lock_guard wake(wake_mutex());
  state().ready = false;
  TTF_Quit();
  SDL_Quit();
}

int wait_limit(int wait_ms) {
  if (wait_ms <= 0 || work_pending())
    return 0;
  KitLock lock;
  auto now = KitClock::now();
  for (Window* window : loaded_windows()) {
    auto when = window->next_wake();
    if (!when)
      continue;
    auto until = std::chrono::duration_cast<std::chrono::milliseconds>(*when - now).count();
    wait_ms = std::min<int>(wait_ms, static_cast<int>(std::max<long long>(until, 0)));
  }
  return wait_ms;
}

} // namespace

std::mutex& kit_mutex() {
  static std::mutex mutex;
  return mutex;
}

KitLock::KitLock() {
  assert(!lock_held && "the kit's lock is taken twice on one thread");
  kit_mutex().lock();
  lock_held = true;
}

KitLock::~KitLock() {
  lock_held = false;
  kit_mutex().unlock();
}

bool kit_lock_held() {
  return lock_held;
}

Handler bound_handler(const Event& event) {
  std::string handler_name;
  {
    KitLock lock;
    Window* window = find_window(event.window);
    if (window == nullptr)
      return {};
    const std::map<EventKind, std::string>* handlers = &window->handlers;
    if (!event.control.empty() && event.control != event.window) {
      Control* control = window->find(event.control);
      if (control == nullptr)
        return {};
      handlers = &control->handlers;
    }
    auto found = handlers->find(event.kind);
    if (found == handlers->end())
      return {};
    handler_name = found->second;
  }
  std::lock_guard lock(state().handlers_mutex);
  auto found = state().handlers.find(handler_name);
  return found != state().handlers.end() ? found->second : Handler();
}

void register_handler(std::string_view name, Handler handler) {
  std::lock_guard lock(state().handlers_mutex);
  state().handlers[std::string(name)] = std::move(handler);
}

void dispatch_event(Event event) {
  if (on_ui_thread() && !kit_lock_held()) {
    if (Handler handler = bound_handler(event))
      handler(event);
    return;
  }
  post_to_ui([event = std::move(event)] { dispatch_event(event); });
}

void post_to_ui(std::function<void()> work) {
  {
    std::lock_guard lock(state().posted_mutex);
    state().posted.push_back(std::move(work));
  }
  wake_ui_loop();
}

void wake_ui_loop() {
  LoopState& loop = state();
  if (!loop.ready || loop.wake_pending.exchange(true))
    return;
  SDL_Event event{};
  event.type = loop.wake_event;
  std::lock_guard lock(wake_mutex());
  // Asked again under the lock: SDL may have quit since (the program ends).
  if (!loop.ready || SDL_PushEvent(&event) <= 0)
    loop.wake_pending = false;
}

std::mutex& wake_mutex() {
  static std::mutex mutex;
  return mutex;
}

bool ui_thread_exists() {
  return state().ready;
}

bool on_ui_thread() {
  return state().ready && std::this_thread::get_id() == state().ui_thread;
}

bool kit_start() {
  LoopState& loop = state();
  std::call_once(loop.started, [&loop] {
    // The first click on a window that is not focused should act, as on Windows.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // The kit paints on its own canvas: SDL's plain framebuffer shows it, and no
    // OpenGL driver is loaded to find out whether a texture would be faster.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Before SDL: it keeps the handler it finds and puts it back when it quits,
    // while replies to earlier requests may still come in.
    install_x11_error_handlers();
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0) {
      std::fprintf(stderr, "brindex: cannot open the display: %s\n", SDL_GetError());
      return;
    }
    if (TTF_Init() != 0)
      std::fprintf(stderr, "brindex: cannot start font rendering: %s\n", TTF_GetError());
    loop.wake_event = SDL_RegisterEvents(1);
    loop.ui_thread = std::this_thread::get_id();
    loop.ready = true;
  });
  return loop.ready;
}

void run_posted_work() {
  // Only what is queued now: work that queues more lets input in between.
  size_t count = 0;
  {
    std::lock_guard lock(state().posted_mutex);
    count = state().posted.size();
  }
  for (; count > 0; --count) {
    std::function<void()> work;
    {
      std::lock_guard lock(state().posted_mutex);
      if (state().posted.empty())
        return;
      work = std::move(state().posted.front());
      state().posted.pop_front();
    }
    work();
  }
}

void run_loop_pass(int wait_ms) {
  SDL_Event event;
  int timeout = wait_limit(wait_ms);
  bool got = timeout > 0 ? SDL_WaitEventTimeout(&event, timeout) != 0 : SDL_PollEvent(&event) != 0;
  while (got) {
    handle_sdl_event(event);
    got = SDL_PollEvent(&event) != 0;
  }
  run_posted_work();
  {
    KitLock lock;
    auto now = KitClock::now();
    for (Window* window : loaded_windows())
      window->wake_due(now);
  }
  run_posted_work();
  collect_destroyed_windows();
  paint_changed_windows();
}

void paint_changed_windows() {
  KitLock lock;
  for (Window* window : loaded_windows()) {
    if (!window->needs_paint() || window->sdl_window() == nullptr)
      continue;
    std::vector<PendingPicture> pending;
    window->paint(pending);
    // Pictures not yet made at the size drawn are made on the picture workers;
    // their places are painted again as each one is ready.
    make_pictures_in_background(window->name(), window->serial, pending);
  }
}

int run_message_loop() {
  if (!on_ui_thread())
    return 0;
  for (;;) {
    {
      KitLock lock;
      if (loaded_windows().empty())
        break;
    }
    run_loop_pass(1000);
  }
  run_posted_work();
  return 0;
}

void process_pending_events() {
  if (on_ui_thread())
    run_loop_pass(0);
}

void delay_with_events(int ms) {
  if (!on_ui_thread()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(ms, 0)));
    return;
  }
  auto deadline = KitClock::now() + std::chrono::milliseconds(std::max(ms, 0));
  do {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - KitClock::now());
    run_loop_pass(static_cast<int>(std::max<long long>(left.count(), 0)));
  } while (KitClock::now() < deadline);
}

void register_exit_routine(std::function<void()> routine) {
  std::lock_guard lock(state().exit_mutex);
  state().exit_routine = std::move(routine);
}

void runtime_exit(int code) {
  static std::once_flag once;
  {
    KitLock lock;
    remove_all_windows();
  }
  // The windows go first, then SDL; both belong to the UI thread.
  if (on_ui_thread()) {
    collect_destroyed_windows();
    close_display();
  }
  std::call_once(once, [] {
    std::function<void()> routine;
    {
      std::lock_guard lock(state().exit_mutex);
      routine = state().exit_routine;
    }
    if (routine)
      routine();
  });
  // Detached workers may still run: static destructors must not pull their
  // state away, so the process ends here without them.
  std::fflush(nullptr);
  _exit(code);
}
