// Registry keys and values, kept here in one text file: $ZUB_REGISTRY, else $XDG_CONFIG_HOME/zub/registry
// (~/.config/zub/registry), read afresh by every call and rewritten whole by every put, under an flock on the
// file "<store>.lock" beside it. No static state; an open key is a heap record that zub_registry_close frees.
// Threads: any threads, and other processes, may use the store at once; one key, one thread at a time.
//
// The file, editable by hand: a line "[HKLM\Software\Marrowlight\zub]" starts a key; under it, "name=text" holds
// a text value (read back with its terminating zero) and "name:=bytes" any other bytes. Backslash escapes \\ \n
// \r \t \xHH stand for bytes that would break the line or are not UTF-8 text; in names also for ":", "=" and "[".
// Keys and names match ignoring ASCII case. Lines that are neither (comments, blanks) are kept as they are.
#pragma once
#include <cstddef>

struct ZubRegistryKey;

// `access`: "r" (read an existing key) or "w" (create it, or open it), then the root: "cu"/"hkcu" (HKCU) or
// "lm"/"hklm" (HKLM), ignoring case; `subkey` such as "Software\Marrowlight\zub". "r" fails on a missing key;
// "w" adds a missing one to the file at once. Null on a bad access text, a subkey holding control bytes, an unreadable
// file or (for "w") one that cannot be written. The caller frees the key with zub_registry_close.
ZubRegistryKey* zub_registry_open(const char* access, const char* subkey);
// Frees the key; null is ignored.
void zub_registry_close(ZubRegistryKey* key);

// Copies the value into `buffer` (capacity `capacity`) and adds a zero after it when there is room. Returns 1,
// or 0, with the buffer untouched, when the key is null or gone, the value is missing or larger than capacity.
int zub_registry_get(ZubRegistryKey* key, const char* name, void* buffer, size_t capacity);
// zub_registry_get, then the buffer's last byte is made zero, so the text always ends within it. A capacity of 0
// holds no text: 0, nothing written.
int zub_registry_get_text(ZubRegistryKey* key, const char* name, char* buffer, size_t capacity);

// Sets the value to `size` bytes (or to the text with its zero) and rewrites the file, holding the store's lock
// from the read to the rewrite (another process's put waits for it). Returns 1, or 0 when the key is null or was
// opened "r" (nothing happens then), or the file cannot be locked, read or written (it stays as it was).
int zub_registry_put(ZubRegistryKey* key, const char* name, const void* bytes, size_t size);
int zub_registry_put_text(ZubRegistryKey* key, const char* name, const char* text);
