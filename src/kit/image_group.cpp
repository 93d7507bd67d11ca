/*
 * Keeps each group's picture handles in a shared state object behind its own mutex.
 * imagegroup_construct replaces any earlier state, imagegroup_init opens the group for adding, and
 * add decodes bytes, registers the picture and stores its handle at a position. get reads a handle
 * back, and destroy releases every handle and drops the state. Adding before init, or after
 * destroy, gives -1.
 */
#include "kit/image_group.h"

#include "kit/picture.h"

#include <mutex>
#include <vector>

struct ImageGroupState {
  std::mutex mutex;
  bool initialised = false;
  std::vector<int> handles; // -1 marks an empty place
};

void imagegroup_construct(ImageGroup& group) {
  imagegroup_destroy(group);
  group.state = std::make_shared<ImageGroupState>();
}

void imagegroup_init(ImageGroup& group) {
  if (!group.state)
    return;
  std::lock_guard lock(group.state->mutex);
  group.state->initialised = true;
}

int imagegroup_add_image(ImageGroup& group, Bytes&& bytes, int position) {
  // Position -1 appends; anything below -1 or at max_image_group_size or above is refused before
  // any decoding.
  if (!group.state || position < -1 || position >= max_image_group_size)
    return -1;
  {
    std::lock_guard lock(group.state->mutex);
    if (!group.state->initialised)
      return -1;
  }
  // Checking takes a while; the group stays free meanwhile.
  auto picture = decode_picture(std::move(bytes));
  if (!picture)
    return -1;
  std::lock_guard lock(group.state->mutex);
  auto& handles = group.state->handles;
  // Checked again under the lock, because destroy or another add may have run while the bytes were
  // decoded unlocked.
  if (!group.state->initialised || static_cast<int>(handles.size()) >= max_image_group_size)
    return -1;
  int handle = register_picture(std::move(picture));
  int count = static_cast<int>(handles.size());
  if (position == -1)
    position = count;
  if (position < count)
    handles.insert(handles.begin() + position, handle);
  else {
    // Example: with 2 handles and position 5, the vector grows to 6, places 2 to 4 hold -1 and the
    // new handle sits at 5.
    handles.resize(static_cast<size_t>(position) + 1, -1);
    handles[position] = handle;
  }
  return position;
}

int imagegroup_add_image(ImageGroup& group, const Bytes& bytes, int position) {
  return imagegroup_add_image(group, Bytes(bytes), position);
}

int imagegroup_get_image(const ImageGroup& group, int index) {
  if (!group.state || index < 0)
    return -1;
  std::lock_guard lock(group.state->mutex);
  const auto& handles = group.state->handles;
  return index < static_cast<int>(handles.size()) ? handles[index] : -1;
}

void imagegroup_destroy(ImageGroup& group) {
  if (!group.state)
    return;
  {
    std::lock_guard lock(group.state->mutex);
    // Empty places hold -1 and have no handle to release.
    for (int handle : group.state->handles)
      if (handle != -1)
        release_picture_handle(handle);
    group.state->handles.clear();
    group.state->initialised = false;
  }
  group.state.reset();
}
