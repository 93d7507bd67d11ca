#pragma once
// IconboxEx: a list of cards. Every card is drawn from the list's template, a
// numbered set of text, image and button elements; each card keeps per element a
// text and, for images, a picture. Cards flow in rows across the list's width;
// when they run past its height the list scrolls with the wheel and a thin bar.
#include "kit/control.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

class IconList : public Control {
public:
  explicit IconList(const nlohmann::json& entry);

  // `skin`: the template's button skin, decoded.
  void insert_element(int number, const ElementTemplate& element_template,
                      std::shared_ptr<const Picture> skin);
  // position 0 (or past the end) appends; gives the card's 1-based number, or 0.
  int insert_item(int position);
  void clear();
  void refresh();
  void set_element_text(int item, int element, const Text& text);
  Text element_text(int item, int element) const;
  void set_element_picture(int item, int element, std::shared_ptr<const Picture> picture);
  int item_count() const { return static_cast<int>(cards_.size()); }

  void draw(Painter& painter, int x, int y) override;
  void mouse_leave() override;
  void mouse_move(int x, int y, bool button_held) override;
  void mouse_down(int x, int y) override;
  void mouse_up(int x, int y, bool inside) override;
  bool mouse_wheel(int steps) override;

private:
  struct Element {
    int kind = 0; // 0 text, 1 image, 2 button
    Rect rect;    // from the card's top-left corner
    bool wrap = false;
    int alignment = 0;
    FontSpec font;
    int alpha = 255;
    int colour = 0;
    std::shared_ptr<const Picture> skin; // buttons: their own look, else the kit's
  };
  struct Cell {
    Text text;
    std::shared_ptr<const Picture> picture;
  };
  struct Card {
    std::map<int, Cell> cells;
  };
  // A place on the list: 1-based card and element numbers, 0 when none.
  struct Spot {
    int item = 0;
    int element = 0;
    bool operator==(const Spot&) const = default;
  };

  int columns() const;
  int row_step() const { return card_height_ + row_gap_; }
  int content_height() const;
  int max_scroll() const;
  // The offset in use: a list made taller or emptied since keeps no stale offset.
  int scrolled() const { return std::min(scroll_, max_scroll()); }
  bool has_scroll_bar() const { return max_scroll() > 0; }
  Rect card_rect(int index) const; // local, scroll applied
  Rect element_rect(const Card& card, int number, const Element& element) const;
  const Cell* cell(int item, int element) const;
  Cell* cell(int item, int element);
  Spot spot_at(int x, int y) const;
  bool is_button(const Spot& spot) const;
  void draw_card(Painter& painter, const Card& card, int item, const Rect& area);
  void draw_button(Painter& painter, const Element& element, const Cell* cell, const Rect& area,
                   const Spot& spot);
  void draw_scroll_bar(Painter& painter, int x, int y);
  Rect thumb_rect() const; // local
  void scroll_to(int offset);
  void drag_thumb_to(int y);

  int card_width_ = 0;
  int card_height_ = 0;
  int column_gap_ = 0;
  int row_gap_ = 0;
  std::map<int, Element> elements_; // drawn in number order
  std::vector<Card> cards_;
  int scroll_ = 0; // pixels scrolled down
  Spot hover_;
  Spot pressed_;
  bool dragging_thumb_ = false;
  int grab_ = 0; // where inside the thumb the drag took hold
  std::shared_ptr<const Picture> button_normal_;
  std::shared_ptr<const Picture> button_hover_;
  std::shared_ptr<const Picture> button_pressed_;
};

std::unique_ptr<Control> make_icon_list(const nlohmann::json& entry);
