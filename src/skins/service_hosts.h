#pragma once
// Where the program's web service, the video site and the video-link service
// live. Fixed when the program is built; each can be pointed elsewhere by its
// environment variable, which is how the tests and the demo reach a sample
// service on a port of its own.
#include "runtime/text.h"

Text service_host();     // BRINDEX_SERVICE_HOST: host[:port] of the web service
Text video_site_host();  // BRINDEX_VIDEO_SITE_HOST: host[:port] of the video site (HTTPS)
Text video_channel_id(); // BRINDEX_VIDEO_CHANNEL
Text video_link_host();  // BRINDEX_VIDEO_LINK_HOST: host[:port] of the video-link service
