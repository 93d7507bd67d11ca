/*
 * Shows a scrolling grid of cards, each built from one shared set of numbered elements: text,
 * image or button. insert_element defines the elements for the whole list, while each card holds
 * per-element cells of text or picture, filled by set_element_text and set_element_picture. The
 * iconlist_* functions find the list by window and name under the kit's lock, decoding any
 * pictures before taking it. The mouse hooks track the hovered and pressed card element and raise
 * item_element_clicked when a press and its release match. They also drive a thin scroll bar at
 * the right edge.
 */
#include "kit/icon_list.h"

#include "kit/kit_internal.h"
#include "kit/picture.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

// Width in pixels of the scroll bar strip at the list's right edge; presses there go to the bar,
// not to the cards.
constexpr int scroll_bar_width = 6;
// Shortest thumb length, unless the list itself is shorter.
constexpr int min_thumb = 16;
// Pixels scrolled per wheel step.
constexpr int wheel_step = 60;
constexpr int track_colour = 0xF0F0F0;
constexpr int thumb_colour = 0xC0C0C0;
// A button with a skin of its own rests a little faded and lights up under the
// pointer; the kit's card buttons have a picture for each state instead.
constexpr int skin_rest_opacity = 204;
// Fill and frame of a plain button box, used when no kit card button picture exists for a state.
constexpr int plain_button_fill = 0xF5F5F5;
constexpr int plain_button_frame = 0xC8C8C8;

// Reads spacing[index] as a non-negative integer; a missing, short or non-integer entry gives 0,
// e.g. [8, -3] gives 8 and 0.
int spacing_value(const nlohmann::json& card, size_t index) {
  auto spacing = card.find("spacing");
  if (spacing == card.end() || !spacing->is_array() || spacing->size() <= index ||
      !(*spacing)[index].is_number_integer())
    return 0;
  return std::max((*spacing)[index].get<int>(), 0);
}

// nullptr when the control is missing or is not an icon list.
IconList* find_icon_list(std::string_view window, std::string_view list) {
  return dynamic_cast<IconList*>(find_control(window, list));
}

} // namespace

// The description's "card" gives the card size and two spacing values: the first
// is the gap between columns, the second the gap between rows. Cards start at the
// list's top-left corner and fill each row left to right.
IconList::IconList(const nlohmann::json& entry)
    : Control(entry), button_normal_(form_picture("card_button.png")),
      button_hover_(form_picture("card_button_hover.png")),
      button_pressed_(form_picture("card_button_pressed.png")) {
  // Without a card object, the card size and gaps keep their defaults; negative sizes become 0.
  auto card = entry.find("card");
  if (card != entry.end() && card->is_object()) {
    card_width_ = std::max(json_int(*card, "width", 0), 0);
    card_height_ = std::max(json_int(*card, "height", 0), 0);
    column_gap_ = spacing_value(*card, 0);
    row_gap_ = spacing_value(*card, 1);
  }
}

void IconList::insert_element(int number, const ElementTemplate& element_template,
                              std::shared_ptr<const Picture> skin) {
  // Element numbers start at 1, so a Spot with element 0 (a card's background) never matches a
  // defined element.
  if (number < 1)
    return;
  Element element;
  // Kinds outside 0 to 2 are clamped: 0 is text, 1 is image, 2 is button.
  element.kind = std::clamp(element_template.kind, 0, 2);
  element.rect = {element_template.x, element_template.y, std::max(element_template.width, 0),
                  std::max(element_template.height, 0)};
  element.wrap = element_template.wrap;
  element.alignment = element_template.alignment;
  // Elements use the list's font and keep their default alpha unless the template's font record
  // decodes; a record that does not decode is ignored.
  element.font = font;
  if (element_template.font) {
    if (auto descriptor = decode_font_descriptor(*element_template.font)) {
      element.font = descriptor->font;
      element.alpha = std::clamp(descriptor->alpha, 0, 255);
    }
  }
  element.colour = element_template.colour.value_or(text_colour);
  element.skin = std::move(skin);
  // Redefining a number replaces that element for every card; cells already filled keep their
  // contents.
  elements_[number] = std::move(element);
  changed();
}

// Positions are 1-based; 0, a negative value or a position past the end appends. Returns the new
// card's position, e.g. with 3 cards, position 0 returns 4 and position 2 returns 2.
int IconList::insert_item(int position) {
  Card card;
  int count = item_count();
  if (position <= 0 || position > count) {
    cards_.push_back(std::move(card));
    changed();
    return count + 1;
  }
  cards_.insert(cards_.begin() + (position - 1), std::move(card));
  // Keep the pointer's place on the same card it was on.
  for (Spot* spot : {&hover_, &pressed_})
    if (spot->item >= position)
      ++spot->item;
  changed();
  return position;
}

// Also resets the scroll offset and the pointer spots, since the cards they referred to are gone.
void IconList::clear() {
  cards_.clear();
  scroll_ = 0;
  hover_ = {};
  pressed_ = {};
  changed();
}

// Clamps the scroll offset after cards or sizes change, so the view does not sit past the end.
void IconList::refresh() {
  scroll_ = std::clamp(scroll_, 0, max_scroll());
  changed();
}

// This lookup never creates a cell; it returns nullptr for an item out of range or an element that
// is not set.
const IconList::Cell* IconList::cell(int item, int element) const {
  if (item < 1 || item > item_count())
    return nullptr;
  const auto& cells = cards_[item - 1].cells;
  auto found = cells.find(element);
  return found != cells.end() ? &found->second : nullptr;
}

// Creates an empty cell on first use. Element numbers below 1 are refused, but numbers not yet
// defined as elements are accepted.
IconList::Cell* IconList::cell(int item, int element) {
  if (item < 1 || item > item_count() || element < 1)
    return nullptr;
  return &cards_[item - 1].cells[element];
}

void IconList::set_element_text(int item, int element, const Text& text) {
  if (Cell* target = cell(item, element)) {
    target->text = text;
    changed();
  }
}

Text IconList::element_text(int item, int element) const {
  const Cell* found = cell(item, element);
  return found != nullptr ? found->text : Text();
}

void IconList::set_element_picture(int item, int element, std::shared_ptr<const Picture> picture) {
  if (Cell* target = cell(item, element)) {
    target->picture = std::move(picture);
    changed();
  }
}

// As many cards as fit across, counting gaps only between cards: width 310, card 100 and gap 5
// give 315 / 105 = 3. There is at least one column, even when the list is narrower than a card.
int IconList::columns() const {
  int step = card_width_ + column_gap_;
  if (step <= 0)
    return 1;
  return std::max(1, (rect.w + column_gap_) / step);
}

int IconList::content_height() const {
  if (cards_.empty())
    return 0;
  // Rows are rounded up and the last row has no gap after it: 7 cards in 3 columns make 3 rows.
  int rows = (item_count() + columns() - 1) / columns();
  return rows * row_step() - row_gap_;
}

// 0 when all the content fits.
int IconList::max_scroll() const {
  return std::max(0, content_height() - rect.h);
}

// index is 0-based; the rectangle is relative to the list's top-left and shifted up by the scroll
// offset.
Rect IconList::card_rect(int index) const {
  int column = index % columns();
  int row = index / columns();
  return {column * (card_width_ + column_gap_), row * row_step() - scrolled(), card_width_,
          card_height_};
}

// A text element of width 0 takes its text's natural width.
Rect IconList::element_rect(const Card& card, int number, const Element& element) const {
  Rect place = element.rect;
  // The natural width is measured per card, so the same element can differ in width between cards;
  // a card without that cell keeps width 0.
  if (element.kind == 0 && place.w == 0) {
    auto found = card.cells.find(number);
    if (found != card.cells.end())
      place.w = Painter::text_width(found->second.text, element.font);
  }
  return place;
}

void IconList::draw(Painter& painter, int x, int y) {
  if (!cards_.empty() && row_step() > 0) {
    // Only the rows inside the visible part of the list are drawn.
    Rect visible = painter.clip().intersect({x, y, rect.w, rect.h});
    if (!visible.empty()) {
      // top is the first visible pixel row in content coordinates, with the scroll offset
      // included.
      int top = visible.y - y + scrolled();
      int first_row = std::max(top / row_step(), 0);
      // e.g. with a row step of 60, top 130 and a visible height of 100, rows 2 and 3 are drawn;
      // first to end covers every card in them.
      int last_row = (top + visible.h - 1) / row_step();
      int first = first_row * columns();
      int end = std::min(item_count(), (last_row + 1) * columns());
      for (int index = first; index < end; ++index) {
        Rect place = card_rect(index);
        Rect area{x + place.x, y + place.y, place.w, place.h};
        // Each card is clipped to its own rectangle within the list's clip, so elements cannot
        // spill onto neighbouring cards; a card clipped away entirely is skipped.
        ClipScope clip(painter, area);
        if (!painter.clip().empty())
          draw_card(painter, cards_[index], index + 1, area);
      }
    }
  }
  // The bar is drawn last, over any card beneath it.
  if (has_scroll_bar())
    draw_scroll_bar(painter, x, y);
}

void IconList::draw_card(Painter& painter, const Card& card, int item, const Rect& area) {
  // The list's opacity scales each element's alpha: element alpha 255 in a list of opacity 128
  // draws at 128.
  int alpha_base = std::clamp(opacity, 0, 255);
  for (const auto& [number, element] : elements_) {
    Rect place = element_rect(card, number, element);
    place.x += area.x;
    place.y += area.y;
    auto found = card.cells.find(number);
    const Cell* content = found != card.cells.end() ? &found->second : nullptr;
    switch (element.kind) {
    case 0:
      if (content != nullptr)
        painter.draw_text(content->text, place, element.font, element.colour, element.alignment,
                          element.alpha * alpha_base / 255, element.wrap);
      break;
    case 1:
      // An image's text is data for the handlers and is never drawn.
      if (content != nullptr && content->picture)
        painter.draw_picture(*content->picture, place, alpha_base);
      break;
    default:
      draw_button(painter, element, content, place, {item, number});
      break;
    }
  }
}

void IconList::draw_button(Painter& painter, const Element& element, const Cell* content,
                           const Rect& area, const Spot& spot) {
  bool hovered = hover_ == spot;
  // The pressed look shows only while the press is held and the pointer is still on the same
  // button.
  bool held = pressed_ == spot && hovered;
  int alpha_base = std::clamp(opacity, 0, 255);
  Rect place = area;
  if (element.skin) {
    // A button with its own skin shifts one pixel down-right while held, and rests at 204/255 of
    // the list's opacity when not hovered, e.g. 255 gives 204.
    if (held) {
      place.x += 1;
      place.y += 1;
    }
    int skin_opacity = hovered ? alpha_base : alpha_base * skin_rest_opacity / 255;
    painter.draw_picture(*element.skin, place, skin_opacity);
  } else {
    // Otherwise the kit's card button picture for the state is used, falling back to a plain
    // filled and framed box when that picture was not found.
    const Picture* look = held      ? button_pressed_.get()
                          : hovered ? button_hover_.get()
                                    : button_normal_.get();
    if (look != nullptr) {
      painter.draw_picture(*look, place, alpha_base);
    } else {
      painter.fill_rect(place, plain_button_fill, alpha_base);
      painter.frame_rect(place, plain_button_frame, alpha_base);
    }
  }
  // The caption is drawn inside the shifted place, so it moves with the skin.
  if (content != nullptr)
    painter.draw_text(content->text, place, element.font, element.colour, element.alignment,
                      element.alpha * alpha_base / 255, element.wrap);
}

Rect IconList::thumb_rect() const {
  int span = rect.h;
  int total = std::max(content_height(), 1);
  // The thumb's length follows the visible share of the content: a list 200 high over content 800
  // high gives 200*200/800 = 50, clamped between 16 and the list's height. long long keeps the
  // products from overflowing int.
  int length = std::clamp(static_cast<int>(static_cast<long long>(span) * span / total),
                          std::min(min_thumb, span), span);
  int travel = span - length;
  // The thumb's start moves across the remaining travel in step with the scroll offset.
  int start = max_scroll() > 0
                  ? static_cast<int>(static_cast<long long>(travel) * scrolled() / max_scroll())
                  : 0;
  return {rect.w - scroll_bar_width, start, scroll_bar_width, length};
}

void IconList::draw_scroll_bar(Painter& painter, int x, int y) {
  painter.fill_rect({x + rect.w - scroll_bar_width, y, scroll_bar_width, rect.h}, track_colour);
  Rect thumb = thumb_rect();
  painter.fill_rect({x + thumb.x, y + thumb.y, thumb.w, thumb.h}, thumb_colour);
}

void IconList::scroll_to(int offset) {
  offset = std::clamp(offset, 0, max_scroll());
  // An unchanged offset causes no repaint.
  if (offset == scrolled())
    return;
  scroll_ = offset;
  changed();
}

void IconList::drag_thumb_to(int y) {
  Rect thumb = thumb_rect();
  int travel = rect.h - thumb.h;
  // Nothing moves when the thumb fills the whole track.
  if (travel <= 0)
    return;
  // Maps the pointer's y, less the grab offset inside the thumb, onto the scroll range with
  // rounding: travel 150, max scroll 600 and a thumb top at 75 give (75*600 + 75) / 150 = 300.
  long long along = std::clamp(y - grab_, 0, travel);
  scroll_to(static_cast<int>((along * max_scroll() + travel / 2) / travel));
}

IconList::Spot IconList::spot_at(int x, int y) const {
  // Returns an empty Spot for points outside the list, on the bar, in the gaps between cards or
  // past the last card; otherwise the 1-based card and the element under the point, or element 0
  // for the card's background.
  if (x < 0 || y < 0 || x >= rect.w || y >= rect.h)
    return {};
  if (has_scroll_bar() && x >= rect.w - scroll_bar_width)
    return {};
  int column_step = card_width_ + column_gap_;
  if (column_step <= 0 || row_step() <= 0)
    return {};
  int column = x / column_step;
  int inside_x = x - column * column_step;
  // Rows are counted in content coordinates, so the scroll offset is added before dividing.
  int row = (y + scrolled()) / row_step();
  int inside_y = y + scrolled() - row * row_step();
  if (column >= columns() || inside_x >= card_width_ || inside_y >= card_height_)
    return {};
  int index = row * columns() + column;
  if (index >= item_count())
    return {};
  // The element drawn last (highest number) is the one on top.
  const Card& card = cards_[index];
  for (auto it = elements_.rbegin(); it != elements_.rend(); ++it)
    if (element_rect(card, it->first, it->second).contains(inside_x, inside_y))
      return {index + 1, it->first};
  return {index + 1, 0};
}

bool IconList::is_button(const Spot& spot) const {
  // Only button elements change their look with the pointer, so hover changes elsewhere need no
  // repaint.
  if (spot.item == 0)
    return false;
  auto found = elements_.find(spot.element);
  return found != elements_.end() && found->second.kind == 2;
}

void IconList::mouse_leave() {
  if (is_button(hover_))
    changed();
  hover_ = {};
}

void IconList::mouse_move(int x, int y, bool button_held) {
  // While the thumb is dragged, moves go only to the bar and the hover is left as it was.
  if (dragging_thumb_ && button_held) {
    drag_thumb_to(y);
    return;
  }
  Spot now = spot_at(x, y);
  if (now == hover_)
    return;
  // Repaints only when a button gains or loses the hover.
  if (is_button(now) || is_button(hover_))
    changed();
  hover_ = now;
}

void IconList::mouse_down(int x, int y) {
  if (has_scroll_bar() && x >= rect.w - scroll_bar_width) {
    // A press on the track brings the thumb's middle there, then drags it.
    Rect thumb = thumb_rect();
    // A press on the thumb itself keeps the pointer's offset within the thumb, so the thumb does
    // not jump.
    grab_ = y >= thumb.y && y < thumb.y + thumb.h ? y - thumb.y : thumb.h / 2;
    dragging_thumb_ = true;
    drag_thumb_to(y);
    return;
  }
  pressed_ = spot_at(x, y);
  // The press also sets the hover, so a button's pressed look shows at once.
  hover_ = pressed_;
  if (is_button(pressed_))
    changed();
}

// A click is a press and a release on the same element of the same card.
void IconList::mouse_up(int x, int y, bool inside) {
  if (dragging_thumb_) {
    // The end of a thumb drag raises no click.
    dragging_thumb_ = false;
    return;
  }
  Spot was = pressed_;
  pressed_ = {};
  // A release outside the list hovers nothing and clicks nothing.
  Spot released = inside ? spot_at(x, y) : Spot{};
  hover_ = released;
  if (is_button(was) || is_button(released))
    changed();
  // Element 0 counts as well: a press and release on the same card's background reports element 0.
  if (was.item != 0 && released == was)
    raise(EventKind::item_element_clicked, was.item, was.element);
}

bool IconList::mouse_wheel(int steps) {
  if (!has_scroll_bar())
    return false;
  // One step up lowers the offset by 60 pixels, moving the view towards the top; without a bar the
  // wheel passes to the parent.
  scroll_to(scrolled() - steps * wheel_step);
  return true;
}

std::unique_ptr<Control> make_icon_list(const nlohmann::json& entry) {
  return std::make_unique<IconList>(entry);
}

void iconlist_insert_element(std::string_view window, std::string_view list, int element,
                             const ElementTemplate& element_template) {
  // A button's skin is decoded before the kit's lock is taken.
  std::shared_ptr<const Picture> skin;
  // An empty or missing skin leaves the button on the kit's card button looks.
  if (element_template.skin && !element_template.skin->empty())
    skin = decode_picture(*element_template.skin);
  // A missing window or list makes the call do nothing.
  KitLock lock;
  if (IconList* target = find_icon_list(window, list))
    target->insert_element(element, element_template, std::move(skin));
}

// A card's item data has no reader anywhere, so it is not kept.
int iconlist_insert_item(std::string_view window, std::string_view list, int position,
                         int /*item_data*/) {
  KitLock lock;
  IconList* target = find_icon_list(window, list);
  // Returns 0 when the list is not found, which is never a valid position.
  return target != nullptr ? target->insert_item(position) : 0;
}

void iconlist_clear(std::string_view window, std::string_view list) {
  KitLock lock;
  if (IconList* target = find_icon_list(window, list))
    target->clear();
}

void iconlist_refresh(std::string_view window, std::string_view list) {
  KitLock lock;
  if (IconList* target = find_icon_list(window, list))
    target->refresh();
}

void iconlist_set_element_text(std::string_view window, std::string_view list, int item,
                               int element, const Text& text) {
  KitLock lock;
  if (IconList* target = find_icon_list(window, list))
    target->set_element_text(item, element, text);
}

Text iconlist_get_element_text(std::string_view window, std::string_view list, int item,
                               int element) {
  KitLock lock;
  IconList* target = find_icon_list(window, list);
  return target != nullptr ? target->element_text(item, element) : Text();
}

// The handle is resolved now, so the card keeps the picture after its group goes.
void iconlist_set_element_value(std::string_view window, std::string_view list, int item,
                                int element, int picture_handle) {
  // The handle is resolved outside the kit's lock, like the skin decode above.
  std::shared_ptr<const Picture> picture = picture_from_handle(picture_handle);
  KitLock lock;
  if (IconList* target = find_icon_list(window, list))
    target->set_element_picture(item, element, std::move(picture));
}

int iconlist_item_count(std::string_view window, std::string_view list) {
  KitLock lock;
  IconList* target = find_icon_list(window, list);
  // A missing list reports 0, the same as an empty list.
  return target != nullptr ? target->item_count() : 0;
}
