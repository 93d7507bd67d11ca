/*
 * Builds a bundle ZIP wholly in memory by pointing minizip's file functions at a MemoryFile, so
 * writes grow a string and seeks move back over it. make_bundle_zip walks bundle_entries in order.
 * Folder entries are written empty and stored; file entries are deflated, with contents from a
 * chain of next_random states begun at the seed. Any minizip failure returns an empty string. The
 * bytes are moved out only after zipClose has written the end of the archive.
 */
#include "sample_bundle.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <zip.h>

#include "runtime/text.h"
#include "sample_content.h"

namespace {

// minizip writes through these into a string, seeking back to finish each local header.
struct MemoryFile {
  std::string data;
  size_t position = 0;
};

// The opaque pointer becomes the stream handed to every other function below.
voidpf memory_open(voidpf opaque, const void*, int) {
  return opaque;
}

// Reads return nothing; creating an archive only needs writing, telling and seeking.
uLong memory_read(voidpf, voidpf, void*, uLong) {
  return 0;
}

// A write after a seek back overwrites what is there; one that reaches past the end grows the
// string first.
uLong memory_write(voidpf, voidpf stream, const void* buffer, uLong size) {
  auto* file = static_cast<MemoryFile*>(stream);
  if (file->data.size() < file->position + size) {
    file->data.resize(file->position + size);
  }
  std::memcpy(file->data.data() + file->position, buffer, size);
  file->position += size;
  return size;
}

ZPOS64_T memory_tell(voidpf, voidpf stream) {
  return static_cast<MemoryFile*>(stream)->position;
}

// Any other origin counts from the start. A position past the end is allowed, because the next
// write resizes up to it.
long memory_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* file = static_cast<MemoryFile*>(stream);
  size_t base = origin == ZLIB_FILEFUNC_SEEK_CUR   ? file->position
                : origin == ZLIB_FILEFUNC_SEEK_END ? file->data.size()
                                                   : 0;
  file->position = base + offset;
  return 0;
}

int memory_close(voidpf, voidpf) {
  return 0;
}

int memory_error(voidpf, voidpf) {
  return 0;
}

// Closes the archive when an early return drops the handle.
struct ZipClose {
  void operator()(zipFile zip) const { zipClose(zip, nullptr); }
};

} // namespace

// An empty game_path means the entry has no counterpart in the game folder.
const std::vector<BundleEntry>& bundle_entries() {
  static const std::vector<BundleEntry> entries = {
      {"登录背景.jpg", "login/登录背景.jpg"},
      {"血条.tga", "hud/血条.tga"},
      {"小地图边框.dds", "map/小地图边框.dds"},
      {"说明/", ""},
      {"说明/使用说明.txt", ""},
      {"界面/", ""},
      {"界面/按钮/", ""},
      // A namesake that a replace leaves alone: only a bundle's top files take part.
      {"界面/按钮/确定按钮.tga", "button/确定按钮.tga"},
  };
  return entries;
}

std::string make_bundle_zip(uint64_t seed) {
  MemoryFile file;
  zlib_filefunc64_def io{};
  io.zopen64_file = memory_open;
  io.zread_file = memory_read;
  io.zwrite_file = memory_write;
  io.ztell64_file = memory_tell;
  io.zseek64_file = memory_seek;
  io.zclose_file = memory_close;
  io.zerror_file = memory_error;
  io.opaque = &file;
  {
    std::unique_ptr<void, ZipClose> zip(
        zipOpen2_64("bundle.zip", APPEND_STATUS_CREATE, nullptr, &io));
    if (!zip) {
      return {};
    }
    uint64_t content_seed = seed;
    for (const BundleEntry& entry : bundle_entries()) {
      zip_fileinfo info{};
      info.tmz_date = {0, 30, 12, 1, 4, 2024};
      // Every listed name is non-empty, which back() requires.
      bool folder = entry.name.back() == '/';
      info.external_fa = folder ? 0x10 : 0x20;
      // GBK names and no UTF-8 flag, as archives made on Chinese Windows carry them.
      Text name = gbk_from_utf8(entry.name);
      if (zipOpenNewFileInZip64(zip.get(), name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                folder ? 0 : Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) != ZIP_OK) {
        return {};
      }
      if (!folder) {
        // Each file takes the next state in the chain. Its size is 20480 plus state % 61440 bytes,
        // so 20 KiB up to just under 80 KiB.
        content_seed = next_random(content_seed);
        std::string content =
            entry.name.ends_with(".txt")
                ? gbk_from_utf8("把本包内的文件放进游戏目录即可使用。\r\n")
                : random_bytes(content_seed,
                               20 * 1024 + static_cast<size_t>(content_seed % (60 * 1024)));
        if (zipWriteInFileInZip(zip.get(), content.data(), static_cast<unsigned>(content.size())) !=
            ZIP_OK) {
          return {};
        }
      }
      if (zipCloseFileInZip(zip.get()) != ZIP_OK) {
        return {};
      }
    }
    // release() hands the handle over so the deleter does not close it a second time, and closing
    // here lets the result be checked.
    if (zipClose(zip.release(), nullptr) != ZIP_OK) {
      return {};
    }
  }
  return std::move(file.data);
}
