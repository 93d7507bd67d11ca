#pragma once
// The state of the running download and of the card actions: written by a card
// click that starts a download or installs an item, read while the download runs
// and when it ends. UI thread only, except the two values the download
// manager's thread writes, which are atomic.
#include "net/download.h"
#include "runtime/text.h"

#include <atomic>
#include <memory>

// The one task record (created by the program's start) and the download object.
extern TaskParam* download_task;
extern std::unique_ptr<Download> downloader;

// Written on the download manager's thread.
extern std::atomic<int> download_percent;    // percentage at the last block
extern std::atomic<int> download_total_size; // total bytes announced

// The running download, written when a download starts.
extern int download_category; // 1 hero skin, 2 mount skin, 3 other item
extern Text current_pfid;
extern Text current_download_url;
extern Text current_file_name;
// The item's store folder when the running download's start made it, else "":
// a download that fails takes away only a folder of its own.
extern Text download_made_folder;
// The card of the download started last, one per list.
extern int hero_download_row;
extern int mount_download_row;
extern int other_download_row;

// Name of the card clicked last in the other items' list.
extern Text last_other_skin_name;
// Target folder of the last replace (or restore of an other item).
extern Text install_target;
// The game's own folder, "...\AppData\Roaming\s3_web\brx" (set at start-up).
extern Text game_folder;
