/*
 * Starts each routine on its own detached thread, which nothing joins.
 */
#include "runtime/threads.h"

#include <thread>

void thread_start(std::function<void()> routine) {
  std::thread(std::move(routine)).detach();
}
