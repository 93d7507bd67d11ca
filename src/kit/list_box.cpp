/*
 * Shows the list box as one fixed-height row per item, drawn from the top. Hover and selection are
 * tracked as 1-based item numbers, with 0 for none. A press selects the item alone and raises
 * item_chosen. The listbox_ functions take the kit lock, find the control by window and name and
 * forward to it. Skins are loaded from forms/pictures at construction, and a flat fill stands in
 * when one is missing.
 */
#include "kit/list_box.h"

#include "kit/kit_internal.h"
#include "kit/picture.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

constexpr int item_height = 40;
constexpr int padding = 14;
constexpr int icon_box = 20;
constexpr int icon_gap = 10;
// Used only when the skins are missing from forms/pictures.
constexpr int selected_fill = 0xF6E8D8;
constexpr int hover_fill = 0xFAF3EC;

ListBox* find_list_box(std::string_view window, std::string_view list) {
  return dynamic_cast<ListBox*>(find_control(window, list));
}

// The icon at its own size, shrunk to fit the icon box when larger.
Rect icon_place(const Picture& icon, int x, int y) {
  // Clamped to 1 so an empty picture cannot divide by zero. Example: a 40x20 icon gives w 20 and h
  // 20*20/40 = 10, placed at x+0, y+15.
  int w = std::max(icon.width(), 1);
  int h = std::max(icon.height(), 1);
  if (w > icon_box || h > icon_box) {
    if (w >= h) {
      h = std::max(1, h * icon_box / w);
      w = icon_box;
    } else {
      w = std::max(1, w * icon_box / h);
      h = icon_box;
    }
  }
  return {x + (icon_box - w) / 2, y + (item_height - h) / 2, w, h};
}

} // namespace

ListBox::ListBox(const nlohmann::json& entry)
    : Control(entry), selected_look_(form_picture("list_selected.png")),
      hover_look_(form_picture("list_hover.png")) {}

int ListBox::add_item(const Text& text, std::shared_ptr<const Picture> icon) {
  items_.push_back({text, std::move(icon), false});
  changed();
  return static_cast<int>(items_.size());
}

void ListBox::set_item_selected(int item, bool selected, bool clear_others) {
  if (clear_others)
    for (Item& other : items_)
      other.selected = false;
  // An out-of-range item is ignored, but clear_others still applies, so (0, true, true) leaves
  // nothing selected.
  if (item >= 1 && item <= static_cast<int>(items_.size()))
    items_[item - 1].selected = selected;
  changed();
}

int ListBox::selected_item() const {
  auto found = std::find_if(items_.begin(), items_.end(), [](const Item& i) { return i.selected; });
  return found != items_.end() ? static_cast<int>(found - items_.begin()) + 1 : 0;
}

int ListBox::item_at(int x, int y) const {
  if (x < 0 || y < 0 || x >= rect.w || y >= rect.h)
    return 0;
  // Rows are item_height tall from local y 0 with no scrolling: y 85 gives 85/40+1 = item 3,
  // counted only if that many items exist.
  int item = y / item_height + 1;
  return item <= static_cast<int>(items_.size()) ? item : 0;
}

void ListBox::draw(Painter& painter, int x, int y) {
  int alpha = std::clamp(opacity, 0, 255);
  int text_align = Alignment::from_code(align).horizontal * 3 + 1;
  for (size_t i = 0; i < items_.size(); ++i) {
    const Item& item = items_[i];
    int number = static_cast<int>(i) + 1;
    Rect row{x, y + static_cast<int>(i) * item_height, rect.w, item_height};
    // Drawing stops at the first row that would start at or below the list's bottom edge.
    if (row.y >= y + rect.h)
      break;
    const Picture* look = nullptr;
    int fill = 0;
    // Selection takes precedence over hover; a fill of 0 means no background at all.
    if (item.selected) {
      look = selected_look_.get();
      fill = selected_fill;
    } else if (number == hover_) {
      look = hover_look_.get();
      fill = hover_fill;
    }
    // The pill keeps its round ends: only its middle stretches along the row.
    if (look != nullptr)
      painter.draw_bar_picture(*look, row, alpha);
    else if (fill != 0)
      painter.fill_rect(row, fill, alpha);
    int text_x = row.x + padding;
    if (item.icon) {
      painter.draw_picture(*item.icon, icon_place(*item.icon, text_x, row.y), alpha);
      // Text after an icon starts past the whole icon box plus the gap, whatever the icon's scaled
      // size, so texts of rows with icons line up.
      text_x += icon_box + icon_gap;
    }
    painter.draw_text(item.text, {text_x, row.y, row.x + row.w - padding - text_x, row.h}, font,
                      text_colour, text_align, alpha);
  }
}

void ListBox::mouse_leave() {
  // Repaints only when an item was highlighted.
  if (hover_ != 0)
    changed();
  hover_ = 0;
}

void ListBox::mouse_move(int x, int y, bool) {
  int now = item_at(x, y);
  if (now != hover_) {
    hover_ = now;
    changed();
  }
}

void ListBox::mouse_down(int x, int y) {
  int item = item_at(x, y);
  if (item == 0)
    return;
  // The selection is set before the event is raised, so a handler reading selected_item sees the
  // new item.
  set_item_selected(item, true, true);
  raise(EventKind::item_chosen, item);
}

std::unique_ptr<Control> make_list_box(const nlohmann::json& entry) {
  return std::make_unique<ListBox>(entry);
}

// The icon is resolved now, so the item keeps it after its group goes.
int listbox_add_item(std::string_view window, std::string_view list, const Text& text,
                     int icon_handle) {
  std::shared_ptr<const Picture> icon = picture_from_handle(icon_handle);
  KitLock lock;
  ListBox* target = find_list_box(window, list);
  // 0 when there is no list box of that name, including when the name belongs to another kind of
  // control, since the dynamic_cast then gives nullptr.
  return target != nullptr ? target->add_item(text, std::move(icon)) : 0;
}

void listbox_set_item_selected(std::string_view window, std::string_view list, int item,
                               bool selected, bool clear_others) {
  KitLock lock;
  if (ListBox* target = find_list_box(window, list))
    target->set_item_selected(item, selected, clear_others);
}

int listbox_selected_item(std::string_view window, std::string_view list) {
  KitLock lock;
  ListBox* target = find_list_box(window, list);
  return target != nullptr ? target->selected_item() : 0;
}
