#pragma once
// Catalogue values come from the web service and end up in paths of the local
// store and the game folder: these checks keep them from naming anything else.
#include "runtime/text.h"

// A value used as one part of a path (an item id, a file name, a hero number):
// it must name one entry of its folder and nothing else.
bool plain_file_name(const Text& value);
// A sub-path of the game folder that stays below it: no ".." part, no drive, and
// a separator first, since it is joined to the folder's name as it is (without
// one it would name a folder beside the game folder). Empty names the folder itself.
bool stays_inside(const Text& subpath);
