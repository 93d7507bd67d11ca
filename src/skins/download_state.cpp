/*
 * Defines the shared download and card-action state declared in the header; each value starts as
 * null, zero or empty until start-up or a card click writes it.
 */
#include "skins/download_state.h"

TaskParam* download_task = nullptr;
std::unique_ptr<Download> downloader;
std::atomic<int> download_percent{0};
std::atomic<int> download_total_size{0};
int download_category = 0;
Text current_pfid;
Text current_download_url;
Text current_file_name;
Text download_made_folder;
int hero_download_row = 0;
int mount_download_row = 0;
int other_download_row = 0;
Text last_other_skin_name;
Text install_target;
Text game_folder;
