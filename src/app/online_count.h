#pragma once
// The online count under the main window: "当前使用人数:" and the last byte of
// what the service's counting script returns, once at start on a thread of its
// own and again every 9 s on the UI thread.
#include "runtime/text.h"

// The service's reply, converted from UTF-8, cut to its last byte ("" when the
// request failed or came back empty).
Text fetch_online_count();
// 在线人数标签 := "当前使用人数:" + fetch_online_count ().
void show_online_count();
// Thread entry: shows the count once and ends.
void online_count_thread();
// 时钟4 periodic: shows the count again. Blocks the UI thread for the request,
// at most as long as the file reader's time-outs.
void refresh_online_count();

void register_online_count_handlers();
