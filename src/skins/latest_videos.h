#pragma once
// The home page's latest videos: twenty cards from one channel's video page,
// loaded once on a worker thread; a click opens the video through the
// video-link service in the browser.
#include "runtime/text.h"

// The expression that takes thumbnail (1), title (3) and link (5) out of the page.
extern const Text video_pattern;

void load_latest_videos();
// Thread entry: runs load_latest_videos once.
void videos_thread();

// Handler of a click on a video card; any element opens the card's video.
void open_video_link(int item, int element);
