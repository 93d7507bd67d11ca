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
// width/height 0: pictures keep their own size.
void imagegroup_init(ImageGroup& group, int width = 0, int height = 0);
// Decodes the bytes and stores the picture at `position` (-1: append). Gives the
// position used, or -1 for bytes that are no picture or a group not initialised.
int imagegroup_add_image(ImageGroup& group, const Bytes& bytes, int position = -1);
// The picture handle at `index`, or -1.
int imagegroup_get_image(const ImageGroup& group, int index);
void imagegroup_destroy(ImageGroup& group);
