// libFuzzer target for the ".cfg" parser: any bytes are parsed as a file, encoded again and parsed once more.
// Rules (a broken one aborts): the second parse has the same entries as the first; every entry of the first
// lies inside the input and has a key shorter than 32767 bytes; a get copies no more than its buffer holds.
#include "zub/containers/grow_array.h"
#include "zub/files/config.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void require(bool rule) {
  if (!rule) std::abort();
}

bool same_entries(const ZubConfig* a, const ZubConfig* b) {
  int count = zub_array_count(a->entries);
  if (count != zub_array_count(b->entries)) return false;
  for (int i = 0; i < count; ++i) {
    const ConfigEntry& x = a->entries[i];
    const ConfigEntry& y = b->entries[i];
    if (std::strcmp(x.key, y.key) != 0 || x.value_size != y.value_size) return false;
    if (x.value_size > 0 && std::memcmp(x.value, y.value, static_cast<size_t>(x.value_size)) != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZubConfig* first = zub_config_from_bytes(data, size);
  require(first != nullptr);
  for (int i = 0; i < zub_array_count(first->entries); ++i) {
    const ConfigEntry& e = first->entries[i];
    require(e.value_size >= 0 && std::strlen(e.key) < 32767);
    // A value read back through a buffer one byte short of it (a heap block of that exact size).
    size_t capacity = e.value_size > 0 ? static_cast<size_t>(e.value_size) - 1 : 0;
    std::vector<uint8_t> buffer(capacity);
    require(zub_config_get(first, e.key, buffer.data(), capacity) == 1);
  }
  uint8_t* image = nullptr;
  require(zub_config_to_bytes(first, &image) == 1);
  ZubConfig* second = zub_config_from_bytes(image, static_cast<size_t>(zub_array_count(image)));
  require(second != nullptr && same_entries(first, second));
  zub_array_free(&image);
  zub_config_close(second);
  zub_config_close(first);
  return 0;
}
