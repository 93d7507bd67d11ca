#include "kit/picture_box.h"

#include "kit/embedded.h"
#include "kit/picture.h"
#include "kit/window.h"

#include <algorithm>

PictureBox::PictureBox(const nlohmann::json& entry) : Control(entry) {
  if (const EmbeddedFileEntry* file = embedded_file("pictures/" + picture_name))
    data_.assign(file->data, file->data + file->size);
  restart_animation();
}

void PictureBox::restart_animation() {
  frame_ = 0;
  loops_done_ = 0;
  next_frame_.reset();
  if (picture && picture->frame_count() > 1)
    next_frame_ = KitClock::now() + std::chrono::milliseconds(picture->frame_delay_ms(0));
}

void PictureBox::draw(Painter& painter, int x, int y) {
  if (picture)
    painter.draw_picture(*picture, {x, y, rect.w, rect.h}, opacity, frame_);
}

bool PictureBox::read_bytes(Property property, Bytes& value) const {
  if (property != Property::picture_data)
    return false;
  value = data_;
  return true;
}

bool PictureBox::write_bytes(Property property, const Bytes& value,
                             std::shared_ptr<const Picture> decoded) {
  if (property != Property::picture_data)
    return false;
  // Bytes that are no picture leave the box empty rather than showing the old one.
  data_ = value;
  picture = std::move(decoded);
  restart_animation();
  changed();
  return true;
}

// An animation no one can see (hidden, outside its window or an ancestor's
// box, in a window off screen) does not wake the loop.
std::optional<KitClock::time_point> PictureBox::next_wake() const {
  if (window == nullptr || !window->showing() || visible_area().intersect(window->bounds()).empty())
    return std::nullopt;
  return next_frame_;
}

void PictureBox::wake(KitClock::time_point now) {
  if (!next_frame_ || now < *next_frame_ || !picture)
    return;
  int count = picture->frame_count();
  if (now - *next_frame_ > std::chrono::seconds(1))
    next_frame_ = now; // back from being hidden: go on from here
  // Catch up on frames missed while the loop was busy, without replaying them.
  while (next_frame_ && now >= *next_frame_) {
    if (frame_ + 1 < count) {
      ++frame_;
    } else if (picture->loop_count() == 0 || ++loops_done_ < picture->loop_count()) {
      frame_ = 0;
    } else {
      next_frame_.reset();
      break;
    }
    int delay = std::max(picture->frame_delay_ms(frame_), 10);
    *next_frame_ += std::chrono::milliseconds(delay);
  }
  changed();
}
