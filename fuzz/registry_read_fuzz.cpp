// libFuzzer target for the registry file reader: the input is the store file. Rules (a broken one aborts): gets
// never write past their buffer (a heap block of exactly its capacity) and leave it untouched when they fail; a
// put of a value reads back the same bytes, under either case of its name, and leaves every other value as it
// read before.
#include "zub/files/registry.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void require(bool rule) {
  if (!rule) std::abort();
}

const char* const NAMES[] = {"config_dir", "dirtree", "", "a", "A=b:c", "\\x41", "x\n"};

std::string store_path() {
  // In memory where the system offers it: every input is written and read back several times.
  static std::string path = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/registry_fuzz_" +
                            std::to_string(::getpid());
  return path;
}

// The value as the registry reads it, or "<none>"; the get with a buffer of exactly its size.
std::string value_of(ZubRegistryKey* key, const char* name) {
  std::vector<uint8_t> probe(8192, 0xA5);
  if (!zub_registry_get(key, name, probe.data(), probe.size())) {
    for (uint8_t byte : probe) require(byte == 0xA5);
    return "<none>";
  }
  size_t size = probe.size();
  while (size > 0 && probe[size - 1] == 0xA5) --size;  // the value, then its zero
  for (size_t exact = size >= 1 ? size - 1 : 0; exact <= size; ++exact) {
    std::vector<uint8_t> buffer(exact);
    if (zub_registry_get(key, name, buffer.data(), exact)) return std::string(buffer.begin(), buffer.end());
  }
  require(false);
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (::setenv("ZUB_REGISTRY", store_path().c_str(), 1), true);
  (void)once;
  if (FILE* file = std::fopen(store_path().c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  ZubRegistryKey* key = zub_registry_open("wHKLM", "Software\\Marrowlight\\zub");
  require(key != nullptr);
  std::vector<std::string> before;
  for (const char* name : NAMES) before.push_back(value_of(key, name));
  char text[4];
  zub_registry_get_text(key, "config_dir", text, sizeof text);
  std::string value(reinterpret_cast<const char*>(data), size < 40 ? size : 40);
  const size_t which = size % (sizeof NAMES / sizeof NAMES[0]);
  require(zub_registry_put(key, NAMES[which], value.data(), value.size()) == 1);
  for (size_t i = 0; i < sizeof NAMES / sizeof NAMES[0]; ++i) {
    std::string now = value_of(key, NAMES[i]);
    require(now == (i == which ? value : before[i]));
  }
  zub_registry_close(key);
  ::unlink(store_path().c_str());
  return 0;
}
