// libFuzzer target for the directory-tree cache loader. The root is the input's bytes after the magic up to the
// first zero (so most inputs pass the root test). Rules (a broken one aborts): a rejected input leaves the tree
// empty; a loaded tree has every dir_index below D and each file_count right, and saves and loads back equal.
#include "zub/containers/grow_array.h"
#include "zub/files/dirtree.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void require(bool rule) {
  if (!rule) std::abort();
}

bool same_tree(const DirTree& a, const DirTree& b) {
  int dirs = zub_array_count(a.dirs), files = zub_array_count(a.files);
  if (dirs != zub_array_count(b.dirs) || files != zub_array_count(b.files)) return false;
  for (int i = 0; i < dirs; ++i)
    if (std::strcmp(a.dirs[i].path, b.dirs[i].path) != 0 || a.dirs[i].write_time != b.dirs[i].write_time ||
        a.dirs[i].file_count != b.dirs[i].file_count)
      return false;
  for (int i = 0; i < files; ++i)
    if (std::strcmp(a.files[i].name, b.files[i].name) != 0 || a.files[i].dir_index != b.files[i].dir_index ||
        a.files[i].size != b.files[i].size || a.files[i].write_time != b.files[i].write_time)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string root;
  for (size_t i = 12; i < size && data[i] != 0; ++i) root += static_cast<char>(data[i]);
  DirTree tree{};
  if (!zub_dirtree_decode(&tree, data, size, root.c_str())) {
    require(tree.dirs == nullptr && tree.files == nullptr && tree.name_pool == nullptr);
    return 0;
  }
  int dirs = zub_array_count(tree.dirs);
  std::string counts(static_cast<size_t>(dirs), '\0');
  for (int i = 0; i < zub_array_count(tree.files); ++i) {
    require(tree.files[i].dir_index >= 0 && tree.files[i].dir_index < dirs);
    ++counts[static_cast<size_t>(tree.files[i].dir_index)];
  }
  for (int i = 0; i < dirs; ++i) require(static_cast<char>(tree.dirs[i].file_count) == counts[static_cast<size_t>(i)]);
  // Saved with no root (nothing is left out then), it loads back for the root "".
  uint8_t* image = nullptr;
  require(zub_dirtree_encode(&tree, nullptr, &image) == 1);
  DirTree again{};
  require(zub_dirtree_decode(&again, image, static_cast<size_t>(zub_array_count(image)), "") == 1);
  require(same_tree(tree, again));
  zub_array_free(&image);
  zub_dirtree_clear(&again);
  zub_dirtree_clear(&tree);
  return 0;
}
