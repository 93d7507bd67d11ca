#pragma once
// Image groups: pictures decoded from bytes and handed out as picture handles
// for card elements, list items and picture boxes. A picture that was handed to
// a card stays valid after its group is destroyed.
#include "runtime/text.h"

#include <memory>

struct ImageGroupState;
struct ImageGroup {
  std::shared_ptr<ImageGroupState> state;
};

void imagegroup_construct(ImageGroup& group);
// Pictures keep their own size.
void imagegroup_init(ImageGroup& group);
// Checks the bytes as a picture and stores it at the 0-based `position` (-1:
// append); the picture takes the bytes over when they are passed as a temporary. Below the count
// the picture is inserted there and the later ones move up; past the count it lands at `position`
// itself and the places between stay empty, so a caller that stores picture i at i always finds it
// at i. Gives the position used, or -1 for bytes that are no picture, a group not initialised or a
// position beyond max_image_group_size.
int imagegroup_add_image(ImageGroup& group, Bytes&& bytes, int position = -1);
int imagegroup_add_image(ImageGroup& group, const Bytes& bytes, int position = -1);
inline constexpr int max_image_group_size = 100000;
// The picture handle at `index`, or -1 (index -1, an empty place, past the end).
int imagegroup_get_image(const ImageGroup& group, int index);
// Releases the group's handles; pictures already taken by a card or list stay.
void imagegroup_destroy(ImageGroup& group);
