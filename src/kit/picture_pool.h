#pragma once
// Pictures that a paint found missing at their drawn size are made on a few
// worker threads, outside the kit's lock, while the UI thread goes on; each
// place that waits for one is marked for painting again once it is ready.
// Meanwhile those places draw without their picture.
#include "kit/painter.h"

#include <string>
#include <vector>

// Hands the pictures a paint of the window (that load of it: `serial`) left out
// to the workers. A picture already being made at that size is made once, and
// every place waiting for it is painted. Any thread, with or without the kit's
// lock.
void make_pictures_in_background(const std::string& window, unsigned serial,
                                 const std::vector<PendingPicture>& pending);

// Returns once every picture handed over so far is made and its places are
// marked for painting; true when any picture was made since the last call.
// Without the kit's lock.
bool wait_for_pictures();
