#pragma once
// Window descriptions: the JSON texts of forms/ (or ones a test adds) by window name.
#include <optional>
#include <string>
#include <string_view>

// The description of a window ("MainWindow" -> forms/MainWindow.json), or nothing.
std::optional<std::string> form_description(std::string_view window);
// Adds or replaces a description under a name, ahead of the embedded ones.
void add_form_description(std::string_view window, std::string json);
