#pragma once
// Pictures for the sample service: JPEG and PNG made from a seed, larger than the
// cards that show them and of about the size asked for. A small pool of variants
// per kind is made on first use and kept; every picture address maps onto it.
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

enum class PictureKind { hero, skin, thumbnail };

class SamplePictures {
public:
  SamplePictures(uint32_t seed, int picture_kb) : seed_(seed), target_bytes_(picture_kb * 1024) {}

  // The bytes of the picture at `path` (its name ends in ".jpg" or ".png").
  std::string picture(PictureKind kind, std::string_view path);
  // Makes every variant now, so that later requests never wait for one.
  void prepare_all();

  static constexpr int variants = 12;

private:
  struct Pool {
    bool calibrated = false;
    int density = 0; // noise per mille that gives about target_bytes_
    std::array<std::string, variants> made;
  };
  const std::string& variant(PictureKind kind, bool png, int index);

  uint32_t seed_;
  int target_bytes_;
  std::mutex mutex_;
  std::array<Pool, 6> pools_; // kind x {jpeg, png}
};
