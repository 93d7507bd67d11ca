/*
 * Supplies window descriptions and their pictures, and reads typed values with fallbacks from
 * description JSON. It also builds the fields every control shares and maps a description's kind
 * string to the class that handles it. Descriptions added at run time sit in a mutex-guarded map
 * and take precedence over the embedded files. Pictures are decoded once per file name and then
 * shared.
 */
#include "kit/form.h"

#include "kit/button.h"
#include "kit/embedded.h"
#include "kit/group_box.h"
#include "kit/kit_internal.h"
#include "kit/label.h"
#include "kit/picture.h"
#include "kit/picture_box.h"
#include "kit/progress_bar.h"
#include "kit/scroll_bar.h"
#include "kit/tab_control.h"
#include "kit/timer.h"
#include "kit/window_skin.h"
#include "kit/zip_unit.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <map>
#include <mutex>

namespace {

// Guards only the added descriptions; the picture cache has a mutex of its own.
std::mutex& forms_mutex() {
  static std::mutex mutex;
  return mutex;
}

// std::less<> lets a string_view look up a key without building a string.
std::map<std::string, std::string, std::less<>>& added_forms() {
  static std::map<std::string, std::string, std::less<>> forms;
  return forms;
}

// Maps the keys of a description's "events" object to event kinds.
const std::map<std::string_view, EventKind>& event_names() {
  static const std::map<std::string_view, EventKind> names = {
      {"created", EventKind::created},
      {"periodic", EventKind::periodic},
      {"clicked", EventKind::clicked},
      {"mouse_enters", EventKind::mouse_enters},
      {"mouse_leaves", EventKind::mouse_leaves},
      {"mouse_pressed", EventKind::mouse_pressed},
      {"item_chosen", EventKind::item_chosen},
      {"item_element_clicked", EventKind::item_element_clicked},
      {"position_changed", EventKind::position_changed},
      {"feedback_event", EventKind::feedback_event},
      {"extract_progress", EventKind::extract_progress},
  };
  return names;
}

} // namespace

std::optional<std::string> form_description(std::string_view window) {
  {
    // The lock is held only for the map; the embedded lookup that follows needs no guard.
    std::lock_guard lock(forms_mutex());
    auto found = added_forms().find(window);
    if (found != added_forms().end())
      return found->second;
  }
  const EmbeddedFileEntry* file = embedded_file(std::string(window) + ".json");
  if (file == nullptr)
    return std::nullopt;
  // Copies the bytes, so the result does not point into the embedded table.
  return std::string(reinterpret_cast<const char*>(file->data), file->size);
}

void add_form_description(std::string_view window, std::string json) {
  std::lock_guard lock(forms_mutex());
  // A later add under the same name replaces the earlier text.
  added_forms()[std::string(window)] = std::move(json);
}

std::shared_ptr<const Picture> form_picture(std::string_view file_name) {
  // An empty name means no picture and is never cached.
  if (file_name.empty())
    return nullptr;
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const Picture>, std::less<>> pictures;
  std::lock_guard lock(mutex);
  auto found = pictures.find(file_name);
  if (found != pictures.end())
    return found->second;
  std::shared_ptr<const Picture> picture;
  if (const EmbeddedFileEntry* file = embedded_file("pictures/" + std::string(file_name)))
    picture = decode_picture(file->data, file->size);
  // The result is cached even when null, e.g. for a missing file, so each name is searched only
  // once.
  pictures.emplace(std::string(file_name), picture);
  return picture;
}

int json_int(const nlohmann::json& object, const char* key, int fallback) {
  auto found = object.find(key);
  // A missing key and a value that is not a number both give the fallback.
  if (found == object.end() || !found->is_number())
    return fallback;
  return found->get<int>();
}

bool json_bool(const nlohmann::json& object, const char* key, bool fallback) {
  auto found = object.find(key);
  if (found == object.end())
    return fallback;
  // Accepts a boolean, or a number where any nonzero value is true; strings and other types give
  // the fallback.
  if (found->is_boolean())
    return found->get<bool>();
  if (found->is_number())
    return found->get<int>() != 0;
  return fallback;
}

std::string json_string(const nlohmann::json& object, const char* key,
                        const std::string& fallback) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string())
    return fallback;
  return found->get<std::string>();
}

int json_colour(const nlohmann::json& object, const char* key, int fallback) {
  auto found = object.find(key);
  if (found == object.end())
    return fallback;
  // A number is returned as it is, without masking.
  if (found->is_number())
    return found->get<int>();
  if (!found->is_string())
    return fallback;
  std::string text = found->get<std::string>();
  std::string_view digits = text;
  // A string is read as decimal, or as hex after a 0x or 0X prefix: "0x00FF00" gives 65280, and
  // "255" gives 255.
  int base = 10;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    digits.remove_prefix(2);
    base = 16;
  }
  unsigned value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // A sign, an empty digit string, a stray character or an overflow of unsigned makes the whole
  // string give the fallback.
  if (error != std::errc() || end != digits.data() + digits.size())
    return fallback;
  // Only the low 24 bits are kept, so "0x1FFFFFF" gives 0xFFFFFF.
  return static_cast<int>(value & 0xFFFFFF);
}

// Missing fields take the defaults shown. The caption is converted from UTF-8 to GBK, and the
// picture comes through the shared picture cache.
Control::Control(const nlohmann::json& entry)
    : name(json_string(entry, "name")), kind(json_string(entry, "kind")),
      parent(json_string(entry, "parent")),
      page(json_int(entry, "page", 0)), rect{json_int(entry, "left", 0), json_int(entry, "top", 0),
                                             json_int(entry, "width", 0),
                                             json_int(entry, "height", 0)},
      visible(json_bool(entry, "visible", true)), text_colour(json_colour(entry, "text_colour", 0)),
      align(json_int(entry, "align", 0)), opacity(json_int(entry, "opacity", 255)),
      wrap(json_bool(entry, "wrap", false)), caption(gbk_from_utf8(json_string(entry, "caption"))),
      picture_name(json_string(entry, "picture")), picture(form_picture(picture_name)),
      drags_window(json_bool(entry, "drags_window", false)) {
  // Only the font keys that are present override FontSpec's defaults.
  auto font_entry = entry.find("font");
  if (font_entry != entry.end() && font_entry->is_object()) {
    font.face = json_string(*font_entry, "face", font.face);
    font.size = json_int(*font_entry, "size", font.size);
    font.bold = json_bool(*font_entry, "bold", font.bold);
  }
  auto events = entry.find("events");
  if (events != entry.end() && events->is_object()) {
    // Unknown event names and handler values that are not strings are dropped; each event kind
    // keeps a single handler name.
    for (const auto& [event, handler] : events->items()) {
      auto kind_found = event_names().find(event);
      if (kind_found != event_names().end() && handler.is_string())
        handlers[kind_found->second] = handler.get<std::string>();
    }
  }
}

// Returns nullptr for an unknown or missing kind, leaving it to the caller to decide what to do
// with such an entry.
std::unique_ptr<Control> make_control(const nlohmann::json& entry) {
  std::string kind = json_string(entry, "kind");
  if (kind == "window_skin")
    return std::make_unique<WindowSkin>(entry);
  if (kind == "label")
    return std::make_unique<Label>(entry);
  if (kind == "button")
    return std::make_unique<Button>(entry);
  if (kind == "picture")
    return std::make_unique<PictureBox>(entry);
  // The list and icon kinds are built through factory functions instead of a class named here.
  if (kind == "listbox")
    return make_list_box(entry);
  if (kind == "iconbox")
    return make_icon_list(entry);
  if (kind == "tabs")
    return std::make_unique<TabControl>(entry);
  if (kind == "group")
    return std::make_unique<GroupBox>(entry);
  if (kind == "progress")
    return std::make_unique<ProgressBar>(entry);
  if (kind == "scrollbar")
    return std::make_unique<ScrollBar>(entry);
  if (kind == "timer")
    return std::make_unique<Timer>(entry);
  if (kind == "zip")
    return std::make_unique<ZipUnit>(entry);
  return nullptr;
}
