#pragma once
// What the program does at start, all inside MainWindow's created event.

// MainWindow created: start-up, then the online count on its own thread, then
// the navigation lists.
void on_main_window_created();

// Addresses and game folder, the update check (which may end the program), the
// local store folders, the loading panel, the card templates, the cache
// caption, the splash window; then MainWindow hides and the four catalogue
// threads start.
void startup();

void register_startup_handlers();
