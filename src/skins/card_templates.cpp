/*
 * Builds the element templates of MainWindow's card lists. Each layout routine describes a card's
 * elements as Element values, and define turns each one into an ElementTemplate inserted into the
 * named list. lay_out_card_templates runs the video, hero and three skin layouts in turn. The
 * three skin lists share one layout, which gets element 13 only for the other-items list.
 */
#include "skins/card_templates.h"

#include "kit/embedded.h"
#include "kit/kit.h"

#include <optional>
#include <string_view>

namespace {

constexpr int kind_text = 0;
constexpr int kind_image = 1;
constexpr int kind_button = 2;

constexpr int align_left = 1;
constexpr int align_centre = 4;

// Red sits in the low byte and green in the next, so red plus green gives yellow (0xFFFF) and red
// plus half green gives orange (0x80FF).
constexpr int white = 0xFFFFFF;
constexpr int black = 0;
constexpr int red = 0xFF;
constexpr int yellow = 0xFFFF;
constexpr int orange = 0x80FF;

// A font size of 0 leaves the element on the kit's default font.
struct Element {
  int number;
  int kind;
  int x, y, width, height;
  int alignment = 0;
  int font_size = 0;
  // Left empty, the template carries no colour of its own.
  std::optional<int> colour = std::nullopt;
};

// When the picture is not embedded, the button gets an empty skin rather than none.
Bytes play_button_skin() {
  const EmbeddedFileEntry* file = embedded_file("pictures/play_button.png");
  return file != nullptr ? Bytes(file->data, file->data + file->size) : Bytes{};
}

// Each element with a font gets a descriptor of its own; the list keeps a copy.
void define(std::string_view list, const Element& element,
            const std::optional<Bytes>& skin = std::nullopt) {
  ElementTemplate made;
  made.kind = element.kind;
  made.x = element.x;
  made.y = element.y;
  made.width = element.width;
  made.height = element.height;
  // Text never wraps in any element of these cards.
  made.wrap = false;
  made.alignment = element.alignment;
  if (element.font_size != 0) {
    // Every font shares one face and the same further settings; only the size comes from the
    // element.
    made.font = make_font_descriptor(gbk("微软雅黑"), element.font_size, 0, 255, 4);
  }
  made.colour = element.colour;
  made.skin = skin;
  // Card builders and skin_row address the element by this number.
  iconlist_insert_element(main_window, list, element.number, made);
}

void lay_out_video_cards() {
  const std::string_view list = "最新视频列表框";
  define(list, {1, kind_image, 0, 0, 189, 98});
  define(list, {2, kind_image, 0, 78, 189, 20});
  define(list, {3, kind_text, 0, 78, 189, 20, align_centre, 12, white});
  // The 50 by 50 play button sits centred on the 189 by 98 picture: 69 + 25 = 94 across, and 16 +
  // 25 = 41 down.
  define(list, {4, kind_button, 69, 16, 50, 50}, play_button_skin());
  // The link is data for the click handler, placed outside the card.
  define(list, {5, kind_text, 9999, 9999, 0, 0});
}

void lay_out_hero_cards() {
  const std::string_view list = "英雄列表框";
  define(list, {1, kind_image, 4, 2, 75, 75});
  define(list, {2, kind_image, 4, 143, 122, 20, align_left, 0, red});
  define(list, {3, kind_text, 4, 80, 114, 19, align_left, 13, black});
  // Elements 4 and 5 lie below the card and never get a text.
  define(list, {4, kind_text, 4, 145, 114, 19, align_left, 0, red});
  define(list, {5, kind_text, 4, 181, 42, 15, align_left});
  // Element 6 overlays the picture's top edge, starting at the same origin.
  define(list, {6, kind_text, 4, 2, 114, 19, align_left, 0, orange});
}

// The buttons 7, 9 and 11 stack 20 pixels apart at 165, 185 and 205, below the 140-high picture.
// Elements 4, 5, 6, 8 and 13 are zero wide. Elements 10 and 12 share the picture's rectangle.
void lay_out_skin_cards(std::string_view list, bool with_target_subpath) {
  define(list, {1, kind_image, 4, 2, 122, 140});
  define(list, {2, kind_text, 4, 143, 122, 20, align_left, 0, red});
  define(list, {3, kind_text, 4, 145, 114, 19, align_left, 13, red});
  define(list, {4, kind_image, 0, 0, 0, 0, align_left, 0, red});
  define(list, {5, kind_text, 4, 128, 0, 15, align_left, 0, yellow});
  define(list, {6, kind_text, 4, 2, 0, 19, align_left, 0, orange});
  define(list, {7, kind_button, 4, 165, 121, 19, align_centre, 13, black});
  define(list, {9, kind_button, 4, 185, 121, 19, align_centre, 13, black});
  define(list, {11, kind_button, 4, 205, 121, 19, align_centre, 13, black});
  define(list, {8, kind_text, 4, 140, 0, 0, align_left, 0, black});
  define(list, {10, kind_image, 4, 2, 122, 140});
  define(list, {12, kind_image, 4, 2, 122, 140});
  // Only the other-items list keeps a target sub-path.
  if (with_target_subpath) {
    define(list, {13, kind_image, 0, 0, 0, 0, align_left, 0, red});
  }
}

} // namespace

// Every list gets its templates here, before any loader inserts a card.
void lay_out_card_templates() {
  lay_out_video_cards();
  lay_out_hero_cards();
  lay_out_skin_cards("皮肤列表框", false);
  lay_out_skin_cards("坐骑皮肤列表框", false);
  lay_out_skin_cards("其他皮肤列表框", true);
}
