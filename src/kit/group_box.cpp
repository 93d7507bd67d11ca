/*
 * Draws a group box: its own picture if the description names one, otherwise the kit's group skin,
 * then its caption.
 */
#include "kit/group_box.h"

#include "kit/kit_internal.h"
#include "kit/picture.h"

GroupBox::GroupBox(const nlohmann::json& entry)
    : Control(entry), skin_(picture ? picture : form_picture("group.png")) {}

void GroupBox::draw(Painter& painter, int x, int y) {
  Rect area{x, y, rect.w, rect.h};
  if (skin_)
    painter.draw_picture(*skin_, area, opacity);
  painter.draw_text(caption, area, font, text_colour, align, opacity);
}
