// Command-line option parser: option groups ("-ds5"), parameters glued to their letter or in the next word,
// positional words compacted to the front of the argument vector, and "-" ending the options.
#include "zub/options.h"

#include "zub/containers/grow_array.h"

#include <cstdlib>
#include <cstring>

namespace {

// Appends a new heap entry made of the letter and the parameter text (may be null); false when memory runs out.
bool append_entry(char*** list, char letter, const char* parameter) {
  size_t length = parameter ? std::strlen(parameter) : 0;
  auto* entry = static_cast<char*>(std::malloc(length + 2));
  if (entry == nullptr) return false;
  entry[0] = letter;
  if (length) std::memcpy(entry + 1, parameter, length);
  entry[length + 1] = 0;
  int count = zub_array_count(*list);
  if (!zub_array_push(list, sizeof(char*))) {
    std::free(entry);
    return false;
  }
  (*list)[count] = entry;
  return true;
}

}  // namespace

char** parse_options(int* argc, char** argv, const char* param_letters) {
  char** list = nullptr;
  int count = *argc;
  int i = 1;
  for (int j = 1; j < count; ++j) {
    const char* word = argv[j];
    if (word[0] != '-') {
      argv[i++] = argv[j];
      continue;
    }
    if (word[1] == 0) {  // "-": every later word is positional
      while (++j < count) argv[i++] = argv[j];
      break;
    }
    for (const char* letter = word + 1; *letter; ++letter) {
      const char* parameter = nullptr;
      bool takes_parameter = std::strchr(param_letters, *letter) != nullptr;
      if (takes_parameter && letter[1] != 0) {
        parameter = letter + 1;
      } else if (takes_parameter) {
        if (j + 1 >= count) {
          *argc = 0;
          free_options(list);
          return nullptr;
        }
        parameter = argv[++j];
      }
      if (!append_entry(&list, *letter, parameter)) {
        free_options(list);
        return nullptr;
      }
      if (parameter != nullptr) break;
    }
  }
  int n = zub_array_count(list);
  if (!zub_array_push(&list, sizeof(char*))) {
    free_options(list);
    return nullptr;
  }
  list[n] = nullptr;
  *argc = i;
  return list;
}

char** parse_flags(int* argc, char** argv) { return parse_options(argc, argv, ""); }

void free_options(char** options) {
  if (options == nullptr) return;
  for (int k = 0; k < zub_array_count(options); ++k) std::free(options[k]);
  zub_array_free(&options);
}
