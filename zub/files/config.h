// Configuration files: small per-name files of binary key/value pairs, "<dir>/<name>.cfg", in one configuration
// directory. Static state: that directory (at most 511 bytes), found at the first open when not set. An open
// configuration is one node of the hierarchical allocator holding all it allocates; zub_config_close frees it.
// Threads: the directory is guarded, so threads may each open and use configurations of their own; one
// configuration, one thread at a time (and zub_config_dir's text may change under a thread that sets it).
//
// File: the magic "zUbCoNfIg!" and two zero bytes, then records to the end: K (16-bit signed, little-endian: the
// key's length plus its zero), the key and its zero, L (32-bit signed, little-endian) and the L value bytes.
#pragma once
#include <cstddef>
#include <cstdint>

struct ConfigEntry {
  char* key;           // zero-terminated; in the file image or a copy under the configuration
  uint8_t* value;      // value_size bytes, in the file image or a block under the configuration
  int32_t value_size;
};

struct ZubConfig {
  ConfigEntry* entries;  // growable array: the file's records in order, then the keys added
  char* file_image;      // the file as read at open (from malloc; freed at close), or null
  size_t image_length;   // bytes of file_image
  char* write_path;      // opened "w": the file written at close; "r": null (changes are dropped)
};

// The configuration directory. When none is set, it is found here: the registry value "config_dir" of
// HKLM\Software\Marrowlight\zub when non-empty, else $XDG_CONFIG_HOME/zub (~/.config/zub). Empty when neither
// can be found. The text lives until the directory changes.
const char* zub_config_dir();
// Sets the directory (the registry is then not consulted; "" finds it again at the next open). Returns 1, or 0
// with the directory unchanged for a text of 512 bytes or more.
int zub_config_set_dir(const char* directory);

// Opens the configuration `name`: mode "r..." or "w..." (only the first character counts). Its entries are the
// file's; a missing, short or foreign file gives none. "w" leaves the file as it is until zub_config_close
// writes it whole. Null for another mode, a null name, no directory or no memory; with errno EINVAL for a name
// that would leave the directory (empty, holding "/" or "\", or ".."), the read's errno for a file that is there
// but cannot be read (ESPIPE for a pipe or device, EISDIR, EACCES), and, in "w" mode, EBADMSG for a file whose
// records stop before its end (a rewrite would lose what follows the fault; it still opens for reading).
ZubConfig* zub_config_open(const char* name, const char* mode);
// "w": writes the file through a temporary file (the old one stays whole until the new one is), making the
// directory 0700 when missing. Then frees everything. Returns 1, or 0 when a "w" file was not written (errno
// says why) or config is null.
int zub_config_close(ZubConfig* config);

// The value of `key` (ignoring ASCII case; the first such entry): copies min(value_size, capacity) bytes into
// `buffer`, and a zero after them when value_size < capacity. 1 when found, else 0 with the buffer untouched.
int zub_config_get(const ZubConfig* config, const char* key, void* buffer, size_t capacity);
// zub_config_get, then the buffer's last byte is made zero. A capacity of 0 holds no text: 0, nothing written.
int zub_config_get_text(const ZubConfig* config, const char* key, char* buffer, size_t capacity);
// Sets the value of `key` (its first entry, the key's spelling kept) or adds the key, copying the bytes. Returns
// 1, or 0 with nothing changed for a negative size, a key of 32767 bytes or more (it would not fit K) or no
// memory.
int zub_config_put(ZubConfig* config, const char* key, const void* bytes, int32_t size);
// zub_config_put of the text and its zero.
int zub_config_put_text(ZubConfig* config, const char* key, const char* text);
// Removes the first entry of `key`: the last entry moves into its place. 1 when removed, 0 when absent.
int zub_config_remove(ZubConfig* config, const char* key);

// A configuration over a copy of file bytes, as an "r" open would read them (nothing is written at close).
// Null when memory runs out. Parsing stops at a record with K < 1 or L < 0 or reaching past the end; the records
// before it are kept. A key without a zero inside its K bytes is all K bytes; one of 32767 bytes (too long to be
// written back) ends the parse too.
ZubConfig* zub_config_from_bytes(const void* bytes, size_t length);
// The file bytes of the configuration as a new byte growable array in *image (the caller frees it with
// zub_array_free). Returns 1, or 0 when memory runs out (*image then null).
int zub_config_to_bytes(const ZubConfig* config, uint8_t** image);
