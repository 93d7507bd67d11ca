#pragma once
#include <functional>

// Runs the routine on a new thread at once; the thread is detached, never joined.
void thread_start(std::function<void()> routine);
