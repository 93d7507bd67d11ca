/*
 * Paints the skin picture, when there is one, stretched over the member's area, then draws its
 * caption on top.
 */
#include "kit/window_skin.h"

#include "kit/picture.h"

void WindowSkin::draw(Painter& painter, int x, int y) {
  Rect area{x, y, rect.w, rect.h};
  if (picture)
    painter.draw_picture(*picture, area, opacity);
  painter.draw_text(caption, area, font, text_colour, align, opacity);
}
