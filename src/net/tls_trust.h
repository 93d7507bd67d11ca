#pragma once
// The CAs every TLS connection of the program is verified against. They are read
// once per process, at the first TLS connection, and handed to each new TLS
// context, since parsing the system bundle costs tens of milliseconds a time.
// Read from CURL_CA_BUNDLE when it is set, as curl's own tool does, else from
// libcurl's built-in bundle; libcurl's CA folder is consulted as well.
#include <curl/curl.h>

// Verifies peers and host names against the shared CAs; false when curl refused
// an option.
bool curl_use_shared_trust(CURL* handle);
