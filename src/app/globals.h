#pragma once
// The program's global state: one fixed set of values that the routines of
// every part of the program read and write by name. Values two threads touch are
// atomic; everything else belongs to the UI thread. The message box's request
// lives with the box (msgbox/message_box.h), the download's state with the card
// actions (skins/download_state.h), the addresses and loading counters with the
// catalogues (skins/catalogue_state.h); this header gathers them.
#include "msgbox/message_box.h"
#include "runtime/text.h"
#include "skins/catalogue_state.h"
#include "skins/download_state.h"

// This program's version, set by the update check.
extern Text version_text;

void init_globals();
void free_globals();
int program_entry();
