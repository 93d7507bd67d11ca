#pragma once
// The UI loop: SDL input, timers, posted work and repaints, on the thread that
// called kit_start. The public half of it is in kit.h.
#include <functional>

// One pass: input, due timers, posted work, repaints; waits up to `wait_ms` for
// something to do first. UI thread only.
void run_loop_pass(int wait_ms);
// Paints the windows on screen that changed (UI thread only, without the lock).
void paint_changed_windows();
// Runs queued work (posted functions and queued events) until the queue is empty.
void run_posted_work();
// Whether kit_start has made a UI thread.
bool ui_thread_exists();
// Destroys windows already removed from the model (their SDL objects live on the
// UI thread).
void collect_destroyed_windows();
