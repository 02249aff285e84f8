// Uses a few modules of the installed zub through their installed headers; exits 0 when they give the values
// the library's own tests know.
#include "zub/containers/grow_array.h"
#include "zub/memory/halloc.h"
#include "zub/random.h"

#include <cstdio>

int main() {
  int failures = 0;
  rand_seed(1);
  const uint32_t first = rand_u32();
  if (first != 893384187u) {
    std::fprintf(stderr, "zub_consumer: rand_u32 after rand_seed(1) gave %u\n", first);
    ++failures;
  }

  void* tree = zub_halloc_root(64);
  int* numbers = nullptr;
  zub_array_new_in(&numbers, tree);
  for (int i = 0; i < 1000; ++i) {
    zub_array_push(&numbers, sizeof *numbers);
    numbers[i] = i * i;
  }
  if (zub_array_count(numbers) != 1000 || numbers[999] != 999 * 999) {
    std::fprintf(stderr, "zub_consumer: a growable array lost its elements\n");
    ++failures;
  }
  zub_hfree(tree);  // frees the array with it
  if (zub_halloc_heap_blocks() != 0) {
    std::fprintf(stderr, "zub_consumer: freeing the tree left %zu heap blocks\n", zub_halloc_heap_blocks());
    ++failures;
  }
  if (failures == 0) std::printf("zub_consumer: the installed zub works\n");
  return failures == 0 ? 0 : 1;
}
