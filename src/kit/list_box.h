#pragma once
// ListboxEx: a column of items, each a text with an optional icon. A press on an
// item selects it alone and raises item_chosen (a = the 1-based item); the
// program may change the selection itself. Selected and hovered items show the
// list's selection and hover skins.
#include "kit/control.h"

#include <memory>
#include <vector>

class ListBox : public Control {
public:
  explicit ListBox(const nlohmann::json& entry);

  // Gives the new item's 1-based number.
  int add_item(const Text& text, std::shared_ptr<const Picture> icon);
  void set_item_selected(int item, bool selected, bool clear_others);
  // The first selected item, 0 when none.
  int selected_item() const;

  void draw(Painter& painter, int x, int y) override;
  void mouse_leave() override;
  void mouse_move(int x, int y, bool button_held) override;
  void mouse_down(int x, int y) override;

private:
  struct Item {
    Text text;
    std::shared_ptr<const Picture> icon;
    bool selected = false;
  };

  // The 1-based item at a local point, 0 when none.
  int item_at(int x, int y) const;

  std::vector<Item> items_;
  int hover_ = 0;
  std::shared_ptr<const Picture> selected_look_;
  std::shared_ptr<const Picture> hover_look_;
};

std::unique_ptr<Control> make_list_box(const nlohmann::json& entry);
