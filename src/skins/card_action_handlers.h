#pragma once
// Binds the download's relay label, the ZIP unit and the three skin lists of
// MainWindow to their handlers, by the names the window description uses.
void register_card_action_handlers();
