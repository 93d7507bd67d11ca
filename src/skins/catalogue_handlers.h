#pragma once
// Binds the handler names MainWindow's description gives the video and hero
// lists to their routines. Called once before MainWindow is loaded.
void register_catalogue_handlers();
