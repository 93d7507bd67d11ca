#pragma once
// The ZIP unit: a member of a window that is never drawn; it carries the
// extract_progress event of an extraction.
#include "kit/control.h"

class ZipUnit : public Control {
public:
  explicit ZipUnit(const nlohmann::json& entry) : Control(entry) {}
  bool is_drawn() const override { return false; }
};
