// Configuration files. Entries read from the file point into `file_image`; keys added later are packed copies
// under the configuration node and values are child blocks of it, freed when replaced or removed. Invariant:
// every key is shorter than 32767 bytes and every value_size is >= 0, so each entry fits one record.
#include "zub/files/config.h"

#include "zub/containers/grow_array.h"
#include "zub/files/file_io.h"
#include "zub/files/registry.h"
#include "zub/files/stream.h"
#include "zub/files/user_files.h"
#include "zub/memory/halloc.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// All twelve bytes count, the two zeros included: parse compares the whole array and
// zub_config_to_bytes writes the whole array.
constexpr char MAGIC[12] = {'z', 'U', 'b', 'C', 'o', 'N', 'f', 'I', 'g', '!', 0, 0};
constexpr size_t DIR_CAPACITY = 512;
constexpr size_t KEY_LIMIT = 32767;  // K is 16-bit signed and counts the zero

char config_dir[DIR_CAPACITY];  // empty: found again at the next open
std::mutex dir_mutex;           // config_dir is found, set and copied under it

// ASCII only and independent of the locale, so bytes from 0x80 up compare exactly.
int lower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Goes on while either text has characters left, so the zero of the shorter one meets a character
// of the longer and differs: "ab" against "abc" fails at the third step, before either pointer
// passes its terminator.
bool same_nocase(const char* a, const char* b) {
  for (; *a != 0 || *b != 0; ++a, ++b)
    if (lower(static_cast<unsigned char>(*a)) != lower(static_cast<unsigned char>(*b))) return false;
  return true;
}

// The default directory, then the registry's "config_dir" over it when that is set and not empty. Under dir_mutex.
void find_dir() {
  if (!zub_user_config_path(config_dir, DIR_CAPACITY, "zub")) config_dir[0] = 0;
  ZubRegistryKey* key = zub_registry_open("rHKLM", "Software\\Marrowlight\\zub");
  char chosen[DIR_CAPACITY];
  // `chosen` is as large as `config_dir`, so whatever fits the one fits the other.
  if (zub_registry_get_text(key, "config_dir", chosen, sizeof chosen) && chosen[0] != 0)
    std::memcpy(config_dir, chosen, std::strlen(chosen) + 1);
  zub_registry_close(key);
}

// Linear search in array order, so of several entries with the same key the first hides the rest
// until it is removed.
int find_entry(const ZubConfig* config, const char* key) {
  int count = zub_array_count(config->entries);
  for (int i = 0; i < count; ++i)
    if (same_nocase(config->entries[i].key, key)) return i;
  return -1;
}

// The end is included because an empty value in the last record points at image + image_length. No
// heap block can start there, since the image is allocated with at least one byte more than its
// length.
bool in_image(const ZubConfig* config, const uint8_t* bytes) {
  const uint8_t* image = reinterpret_cast<const uint8_t*>(config->file_image);
  return image != nullptr && bytes >= image && bytes <= image + config->image_length;
}

// Frees a value that put allocated; values in the file image stay.
void drop_value(ZubConfig* config, uint8_t* value) {
  if (value != nullptr && !in_image(config, value)) zub_hfree(value);
}

bool append_entry(ZubConfig* config, char* key, uint8_t* value, int32_t size) {
  int count = zub_array_count(config->entries);
  if (!zub_array_push(&config->entries, sizeof(ConfigEntry))) return false;
  config->entries[count] = ConfigEntry{key, value, size};
  return true;
}

// Starts at the highest byte and shifts down: 0x34 0x12 gives 0x12, then 0x1234. Going by bytes,
// it needs no alignment, which records of varying length could not offer.
uint32_t read_le(const uint8_t* p, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

// The records of the file image, up to the first that is malformed or reaches past the end. True when they
// reach the end exactly (a file without the magic has no records to reach it: true as well).
bool parse(ZubConfig* config) {
  const uint8_t* image = reinterpret_cast<const uint8_t*>(config->file_image);
  size_t length = config->image_length;
  if (length < sizeof MAGIC || std::memcmp(image, MAGIC, sizeof MAGIC) != 0) return true;
  size_t at = sizeof MAGIC;
  while (length - at >= 2) {
    int32_t k = static_cast<int16_t>(read_le(image + at, 2));
    if (k < 1 || length - at - 2 < static_cast<size_t>(k) + 4) return false;
    const uint8_t* key = image + at + 2;
    int32_t l = static_cast<int32_t>(read_le(key + k, 4));
    size_t value_at = at + 2 + static_cast<size_t>(k) + 4;
    if (l < 0 || length - value_at < static_cast<size_t>(l)) return false;
    char* text = const_cast<char*>(reinterpret_cast<const char*>(key));
    if (std::memchr(key, 0, static_cast<size_t>(k)) == nullptr) {  // no zero inside: the key is all K bytes
      if (static_cast<size_t>(k) >= KEY_LIMIT) return false;  // 32767 bytes and a zero would not fit K again
      text = static_cast<char*>(zub_halloc_bytes(config, static_cast<size_t>(k) + 1));
      if (text == nullptr) return false;
      std::memcpy(text, key, static_cast<size_t>(k));
      text[k] = 0;
    }
    if (!append_entry(config, text, const_cast<uint8_t*>(image + value_at), l)) return false;
    at = value_at + static_cast<size_t>(l);
  }
  return at == length;
}

// A new configuration that owns `image` (from malloc, length + 1 bytes or more; may be null), parsed; `whole`
// tells whether the records reached the end of the image.
ZubConfig* new_config(char* image, size_t length, bool& whole) {
  ZubConfig* config = static_cast<ZubConfig*>(zub_halloc_root(sizeof(ZubConfig)));
  if (config == nullptr) {
    std::free(image);
    return nullptr;
  }
  *config = ZubConfig{nullptr, image, image ? length : 0, nullptr};
  zub_array_new_in(&config->entries, config);
  if (config->entries == nullptr) {
    zub_config_close(config);
    return nullptr;
  }
  whole = parse(config);
  return config;
}

// A name that stays a file of the directory: not empty, no separator (so no ".." part either) and not "..".
bool plain_name(const char* name) {
  return name[0] != 0 && std::strpbrk(name, "/\\") == nullptr && std::strcmp(name, "..") != 0;
}

void put_le(ZubStream* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->put_byte(out, static_cast<int>(value >> (8 * i) & 0xFF));
}

}  // namespace

const char* zub_config_dir() {
  std::lock_guard<std::mutex> lock(dir_mutex);
  if (config_dir[0] == 0) find_dir();
  return config_dir;
}

int zub_config_set_dir(const char* directory) {
  size_t length = directory ? std::strlen(directory) : DIR_CAPACITY;
  if (length >= DIR_CAPACITY) return 0;
  std::lock_guard<std::mutex> lock(dir_mutex);
  std::memcpy(config_dir, directory, length + 1);
  return 1;
}

ZubConfig* zub_config_open(const char* name, const char* mode) {
  if (name == nullptr || mode == nullptr || (mode[0] != 'r' && mode[0] != 'w')) return nullptr;
  if (!plain_name(name)) {
    errno = EINVAL;
    return nullptr;
  }
  char directory[DIR_CAPACITY];
  {
    std::lock_guard<std::mutex> lock(dir_mutex);
    if (config_dir[0] == 0) find_dir();
    std::memcpy(directory, config_dir, std::strlen(config_dir) + 1);
  }
  if (directory[0] == 0) return nullptr;
  size_t path_length = std::strlen(directory) + 1 + std::strlen(name) + 4;
  char* path = static_cast<char*>(std::malloc(path_length + 1));
  if (path == nullptr) return nullptr;
  std::strcpy(path, directory);
  std::strcat(path, "/");
  std::strcat(path, name);
  std::strcat(path, ".cfg");
  size_t length = 0;
  char* image = zub_file_read_all(path, &length);
  if (image == nullptr && errno != ENOENT) {  // there, but not to be read (a pipe, a directory, no permission)
    int error = errno;
    std::free(path);
    errno = error;
    return nullptr;
  }
  bool whole = true;
  ZubConfig* config = new_config(image, length, whole);
  if (config != nullptr && mode[0] == 'w') {
    config->write_path = whole ? static_cast<char*>(zub_halloc_bytes(config, path_length + 1)) : nullptr;
    if (config->write_path != nullptr) {
      std::memcpy(config->write_path, path, path_length + 1);
    } else {
      zub_config_close(config);
      config = nullptr;
      errno = whole ? ENOMEM : EBADMSG;  // a rewrite would lose the records past the fault
    }
  }
  std::free(path);
  return config;
}

int zub_config_close(ZubConfig* config) {
  if (config == nullptr) return 0;
  int result = 1;
  if (config->write_path != nullptr) {
    uint8_t* image = nullptr;
    // Must come before the frees below, as entries may point into `file_image`.
    result = zub_config_to_bytes(config, &image) &&
             zub_user_file_save(config->write_path, image, static_cast<size_t>(zub_array_count(image)));
    // Freeing the array may change errno, which has to tell the caller why the save failed.
    int saved = errno;
    zub_array_free(&image);
    errno = saved;
  }
  std::free(config->file_image);
  zub_hfree(config);
  return result;
}

int zub_config_get(const ZubConfig* config, const char* key, void* buffer, size_t capacity) {
  int i = config && key ? find_entry(config, key) : -1;
  if (i < 0) return 0;
  const ConfigEntry& entry = config->entries[i];
  size_t size = static_cast<size_t>(entry.value_size);
  size_t copied = size < capacity ? size : capacity;
  // An empty value stored by zub_config_put is a null pointer, so memcpy is skipped for it.
  if (copied > 0) std::memcpy(buffer, entry.value, copied);
  if (size < capacity) static_cast<uint8_t*>(buffer)[size] = 0;
  return 1;
}

int zub_config_get_text(const ZubConfig* config, const char* key, char* buffer, size_t capacity) {
  if (capacity == 0 || !zub_config_get(config, key, buffer, capacity)) return 0;
  // Cuts a text that filled the buffer: "abcd" read with capacity 4 comes back as "abc".
  buffer[capacity - 1] = 0;
  return 1;
}

int zub_config_put(ZubConfig* config, const char* key, const void* bytes, int32_t size) {
  if (config == nullptr || key == nullptr || size < 0 || (bytes == nullptr && size > 0)) return 0;
  size_t key_length = std::strlen(key);
  if (key_length >= KEY_LIMIT) return 0;
  uint8_t* value = nullptr;
  if (size > 0) {
    // The new block is filled before the old value is dropped. Running out of memory thus leaves
    // the entry as it was, and `bytes` may point into the very value being replaced.
    value = static_cast<uint8_t*>(zub_halloc_node(config, static_cast<size_t>(size)));
    if (value == nullptr) return 0;
    std::memcpy(value, bytes, static_cast<size_t>(size));
  }
  int i = find_entry(config, key);
  if (i >= 0) {
    drop_value(config, config->entries[i].value);
    config->entries[i].value = value;
    config->entries[i].value_size = size;
    return 1;
  }
  char* copy = static_cast<char*>(zub_halloc_bytes(config, key_length + 1));
  if (copy != nullptr) std::memcpy(copy, key, key_length + 1);
  if (copy != nullptr && append_entry(config, copy, value, size)) return 1;
  drop_value(config, value);
  return 0;
}

int zub_config_put_text(ZubConfig* config, const char* key, const char* text) {
  if (text == nullptr) return 0;
  size_t length = std::strlen(text);
  // The zero is stored as well, so length + 1 must still fit an int32_t.
  if (length >= static_cast<size_t>(INT32_MAX)) return 0;
  return zub_config_put(config, key, text, static_cast<int32_t>(length + 1));
}

int zub_config_remove(ZubConfig* config, const char* key) {
  int i = config && key ? find_entry(config, key) : -1;
  if (i < 0) return 0;
  int last = zub_array_count(config->entries) - 1;
  drop_value(config, config->entries[i].value);
  // Order is not kept: removing a from a, b, c leaves c, b. When the entry is itself the last,
  // this copies it onto itself and the lower count drops it.
  config->entries[i] = config->entries[last];
  zub_array_set_count(&config->entries, sizeof(ConfigEntry), last);
  return 1;
}

ZubConfig* zub_config_from_bytes(const void* bytes, size_t length) {
  char* image = static_cast<char*>(std::malloc(length + 1));
  if (image == nullptr) return nullptr;
  if (length > 0) std::memcpy(image, bytes, length);
  image[length] = 0;
  bool whole = true;
  return new_config(image, length, whole);
}

int zub_config_to_bytes(const ZubConfig* config, uint8_t** image) {
  *image = nullptr;
  ZubStream* out = zub_stream_to_array(image);
  if (out == nullptr) return 0;
  out->write(out, MAGIC, sizeof MAGIC);
  int count = zub_array_count(config->entries);
  for (int i = 0; i < count; ++i) {
    const ConfigEntry& entry = config->entries[i];
    // Measured afresh from the text, so a key whose zero came before the end of its K bytes is
    // written back with a smaller K.
    size_t key_size = std::strlen(entry.key) + 1;
    put_le(out, static_cast<uint32_t>(key_size), 2);
    out->write(out, entry.key, key_size);
    put_le(out, static_cast<uint32_t>(entry.value_size), 4);
    if (entry.value_size > 0) out->write(out, entry.value, static_cast<size_t>(entry.value_size));
  }
  // The results of the single writes are not looked at; the close decides whether the image counts
  // as complete, and otherwise the partial array is freed.
  if (zub_stream_close(out)) return 1;
  zub_array_free(image);
  *image = nullptr;
  return 0;
}
