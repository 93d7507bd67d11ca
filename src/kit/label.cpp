#include "kit/label.h"

#include "kit/kit_internal.h"
#include "kit/picture.h"

void Label::draw(Painter& painter, int x, int y) {
  Rect area{x, y, rect.w, rect.h};
  if (picture)
    painter.draw_picture(*picture, area, opacity);
  painter.draw_text(caption, area, font, text_colour, align, opacity, wrap);
}

void label_raise_feedback_event(std::string_view window, std::string_view label, int a, int b) {
  // Always through the queue, even on the UI thread: the caller goes on at once.
  post_to_ui([event = Event{std::string(window), std::string(label), EventKind::feedback_event, a,
                            b}] { dispatch_event(event); });
}
