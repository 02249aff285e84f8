// The processor check for the generator's 256-bit vector paths, and the switch that keeps them off.
#include "gen/wide_vectors.h"

namespace {

#if GEN_HAS_WIDE_VECTORS
const bool processor_has_them = __builtin_cpu_supports("avx2");
#else
const bool processor_has_them = false;
#endif
int allowed = 1;

}  // namespace

int wide_vectors_usable() { return processor_has_them && allowed; }

int wide_vectors_allow(int allow) {
  int previous = allowed;
  allowed = allow;
  return previous;
}
