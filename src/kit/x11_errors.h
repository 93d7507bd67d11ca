#pragma once

// Installs an X error handler that lets a wake-up sent to a window closed a
// moment ago pass; every other X error goes to the handler installed before.
void tolerate_wakeups_to_closed_windows();
