/*
 * Reads each host setting from its environment variable on every call, and falls back to the
 * built-in value when the variable is unset or empty.
 */
#include "skins/service_hosts.h"

#include <cstdlib>

namespace {

Text setting(const char* variable, const char* built_in) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? Text(value) : Text(built_in);
}

} // namespace

Text service_host() {
  return setting("BRINDEX_SERVICE_HOST", BRINDEX_SERVICE_HOST);
}
Text video_site_host() {
  return setting("BRINDEX_VIDEO_SITE_HOST", BRINDEX_VIDEO_SITE_HOST);
}
Text video_channel_id() {
  return setting("BRINDEX_VIDEO_CHANNEL", BRINDEX_VIDEO_CHANNEL);
}
Text video_link_host() {
  return setting("BRINDEX_VIDEO_LINK_HOST", BRINDEX_VIDEO_LINK_HOST);
}
