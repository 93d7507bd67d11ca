#pragma once
// The online count under the main window: "当前使用人数:" and the last byte of
// what the service's counting script returns, once at start and again every
// 9 s, each time fetched on a worker thread that writes the label when the reply
// comes. One fetch runs at a time.
#include "runtime/text.h"

// The service's reply, converted from UTF-8, cut to its last byte ("" when the
// request failed or came back empty).
Text fetch_online_count();
// 在线人数标签 := "当前使用人数:" + fetch_online_count ().
void show_online_count();
// Thread entry: shows the count once and ends.
void online_count_thread();
// 时钟4 periodic: starts a worker that shows the count again and returns at
// once; starts none while another fetch of the count is still running.
void refresh_online_count();

void register_online_count_handlers();
