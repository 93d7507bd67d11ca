#pragma once
// The cache button of the personal centre: its caption gives the size of the
// local store "C:\brindex"; a click deletes the store and restarts the program.

// 按钮EX2 := "清理缓存(" + the store's size in millions of bytes + "MB)"; a store
// whose size cannot be read shows 0.
void show_cache_size();

// 按钮EX2 clicked: asks first; on "清理" deletes the whole store, says
// "清理完成", starts the program's own file anew and ends this instance. The
// new instance starts only after the deletion is done.
void clean_cache_and_restart();

void register_cache_cleaning_handlers();
