#pragma once
// The update offer at start: the service's latest version against our own.

// Sets version_text and asks the service for its version text; when the two
// differ (a failed request too), offers the new version. Accepting opens the
// service's home page in the browser and ends the program with exit code 0;
// declining returns and start-up goes on. Runs on the UI thread.
void check_for_update();
