#pragma once
// Carrying one item file from the web service into the local store: the task
// handed to the download manager, its progress relayed to the UI thread (the
// card's percentage and the progress bar), and the finishing step that unpacks
// a bundle and tells the user the item is there.
#include "net/download.h"
#include "runtime/text.h"

#include <cstdint>

// Starts the download of current_download_url into the store folder of the
// category ("1" hero skins, "2" mount skins, "3" other items) under file_name.
void start_skin_download(const Text& category, const Text& file_name);

// The task's event callback: hands its arguments to on_download_progress.
int download_callback_thunk(int kind, intptr_t connection, int value, intptr_t extra,
                            TaskParam* task);
// Runs on the download manager's thread: keeps the total, computes the
// percentage and posts code 2 (progress; only when none is waiting already) or 1
// (ended) to the UI thread. Answers 1 to kind 18 so that an existing file is left
// alone.
int on_download_progress(int kind, intptr_t connection, int value, intptr_t extra, TaskParam* task);
// The feedback_event of 标签_系统更新, on the UI thread.
void on_download_event(int code, int unused = 0);
// The finishing step, once per ended download that reached 100 %; also bound to
// the ZIP unit's extract_progress, whose calls end here. A bundle that cannot be
// unpacked is removed and told as a failure.
void after_download_finished(int percent);

// Set by the card that starts a download, before it writes the download state;
// cleared once the end of that download has been handled on the UI thread, so
// that no second start or replace slips in while the state describes this one.
extern bool download_running;
// True while a download runs or its end has not been handled yet.
bool skin_download_busy();

// 1-based byte position of `sought` in `text` at or after `start` (0 counts as
// 1), or -1; -1 too when either text is empty. With ignore_case ASCII letters
// compare regardless of case.
int find_text_position(const Text& text, const Text& sought, int start = 0,
                       bool ignore_case = false);
// The byte search behind it, from byte `start` (1-based) of `text`.
int find_text_from(const Text& text, const Text& sought, int start);
