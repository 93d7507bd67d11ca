#pragma once
// Listing the files of a folder one name at a time, and finding a file by name
// anywhere below a folder.
#include "runtime/text.h"

// find_file (pattern) starts a listing of the files (not folders) matching a
// Windows pattern such as "C:\brindex\qtid\12\*.*" ("*" and "?", letters without
// case) and gives the first name; find_file () gives the next one; "" after the
// last. Names are GBK texts in name order; a name GBK cannot spell is left out.
// One listing per thread.
Text find_file(const Text& pattern = {});
void close_file_search();

// The full path text of the first file named `name` (letters compared without
// case) below `root`: root + "\" + the parts below it as they are named on disk.
// A folder's files come before its sub-folders, each in name order; links to
// folders are not followed. False when there is none.
bool search_tree_for_file(const Text& root, const Text& name, Text& found_path);
