#pragma once
// The program's global state: one fixed set of values that the routines of
// every part of the program read and write by name. Values two threads touch are
// atomic; everything else belongs to the UI thread. The message box's request
// is part of this state too, declared with the box in msgbox/message_box.h.
#include "net/download.h"
#include "runtime/text.h"

#include <atomic>
#include <memory>

// The running download (set by the card actions, read while it runs).
extern TaskParam* download_task;
extern std::atomic<int> download_percent;
extern int download_category; // 1 hero skin, 2 mount skin, 3 other item
extern int hero_download_row;
extern int mount_download_row;
extern int other_download_row;
extern Text last_other_skin_name;
extern Text current_pfid;
extern Text current_file_name;
extern Text install_target;
extern Text game_folder;
extern Text current_download_url;
extern std::unique_ptr<Download> downloader;
extern std::atomic<int> download_total_size;
extern Text selected_hero_pfid;

// Service addresses, written by start-up before any reader thread starts.
extern Text base_url;
extern Text hero_catalogue_url;

// Loading progress.
extern std::atomic<int> videos_loaded;
extern Text version_text;
extern std::atomic<int> loaded_items;
extern std::atomic<int> other_skins_total;
extern std::atomic<int> heroes_total;
extern Text mount_category;
extern std::atomic<int> mount_skins_total;

void init_globals();
void free_globals();
int program_entry();
