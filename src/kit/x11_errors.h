#pragma once
// The program's X error handlers. None of them runs exit() or static
// destructors: an error may come while the UI thread holds the kit's lock,
// which the picture workers wait for.
struct SDL_Window;

// Installs them (before SDL opens the display: SDL keeps the handler it finds
// and puts it back when it quits):
// - a lost connection to the X server ends the program at once, with a line on
//   stderr and exit code 1;
// - so does an error about the main window's X window (another program
//   destroyed it);
// - a wake-up sent to a window closed a moment ago passes;
// - any other error is written to stderr and the program goes on.
void install_x11_error_handlers();

// The X window whose loss ends the program; 0 for none.
void set_main_x11_window(unsigned long id);

// The X window that shows an SDL window; 0 when it has none (another video
// driver).
unsigned long x11_window_id(SDL_Window* window);
