// Small routines: memory helpers, bit tricks, a few numeric formulas, field comparators and a caller-driven search.
// Static state: one field offset per comparator factory (so one factory's comparator serves one offset at a time).
// Blocks from zub_mem_dup and zub_grid_alloc are freed with free(), those of zub_scratch_alloc by zub_scratch_free.
// Names: zub_ and what each computes (zub_cmp_*, zub_search_*, zub_log2_floor, ...). Any thread may call the
// routines, except the comparator factories and their comparators: one thread, as their offsets are unguarded.
#pragma once
#include <cstddef>
#include <cstdint>

// Memory.
// Exchanges n bytes between a and b (any alignment); the same area twice does nothing. Areas must not partly overlap.
void zub_swap_bytes(void* a, void* b, size_t n);
// A heap copy of n bytes (freed with free()), or null when memory runs out.
void* zub_mem_dup(const void* bytes, size_t n);
// Frees each of the n pointers (null ones included); the array itself stays the caller's.
void zub_free_each(void** pointers, size_t n);
// One heap block of n row pointers followed by n rows of row_size bytes, pointer i at row i; freed with free().
// Null when memory runs out or n x (pointer + row_size) exceeds PTRDIFF_MAX (so also when it overflows).
void** zub_grid_alloc(size_t n, size_t row_size);
// The caller's buffer when its capacity holds `needed` bytes, else a heap block (null when memory runs out).
void* zub_scratch_alloc(void* buffer, size_t capacity, size_t needed);
// Frees a block from zub_scratch_alloc unless it is the caller's buffer.
void zub_scratch_free(void* buffer, void* block);

// Bits and integers.
int zub_popcount(uint32_t value);
uint8_t zub_reverse_byte(uint8_t value);
uint32_t zub_reverse_bits(uint32_t value);
// 1 when at most one bit is set: 0 counts as a power of two.
int zub_is_pow2(uint32_t value);
// Index of the highest set bit; -1 for 0.
int zub_log2_floor(uint32_t value);
// zub_log2_floor for powers of two (so -1 for 0), else one more.
int zub_log2_ceil(uint32_t value);
// Index of the lowest set bit; -1 for 0.
int zub_low_bit(uint8_t value);
// For 0 <= i < 32 a prime close to 2^i (1 for i = 0, 2147483647 for i = 31); -5 for any other i.
int32_t zub_prime_near_pow2(int i);
// 1 for primes (trial division by 6k - 1 and 6k + 1), else 0. Cannot fail; at most about 22,000 divisions.
int zub_is_prime(uint32_t value);

// Numbers: float arguments are taken to double, computed there in the order written, and rounded to float once
// on the way out (the polygon normal: at each of its sums).
float zub_smoothstep(float t);                                            // (3 - 2t) t^2
float zub_bezier1(float t, float p0, float p1, float p2, float p3);       // cubic Bezier in one dimension
double zub_remap(double x, double x0, double x1, double y0, double y1);  // x from [x0, x1] onto [y0, y1]
// 1 when |a - b| <= tolerance, or when the bit patterns of a and b, as signed 32-bit integers, differ by at most
// steps (the difference taken in 64 bits); else 0.
int zub_float_near(float a, float b, float tolerance, int32_t steps);
// Newell's normal of the polygon of n points (x, y, z each; point i paired with its predecessor, the last for
// point 0), into normal[0..2]; scaled to unit length when normalise is set, where a zero normal stays zero.
void zub_polygon_normal(float normal[3], int n, const float* const* points, int normalise);
// Coordinate `axis` (0-2) of corner 0-3 of face 0-5 of the unit cube: 0 or 1; 0 for anything out of range.
int zub_cube_corner(int face, int corner, int axis);
// Moves *value toward target over `time`: at rate `away` while it moves away from zero, at rate `toward` while it
// moves toward zero, never past the target.
void zub_approach(float* value, float target, float away, float toward, float time);
// "" when n is 1, else "s".
const char* zub_plural(int n);

// Comparator factories for qsort-style sorting of records by the field at `offset`: each result compares that
// field of two records and returns -1, 0 or 1. Each factory keeps its offset in a variable of its own, overwritten
// by the next call. Floats and doubles order NaN after every number (and equal to NaN). Texts are pointers to
// NUL-terminated text, compared as unsigned bytes; the nocase comparator folds A-Z onto a-z only.
typedef int (*ZubCompare)(const void* a, const void* b);
ZubCompare zub_cmp_int_at(size_t offset);     // int32_t
ZubCompare zub_cmp_byte_at(size_t offset);    // uint8_t
ZubCompare zub_cmp_float_at(size_t offset);
ZubCompare zub_cmp_double_at(size_t offset);
ZubCompare zub_cmp_text_at(size_t offset);
ZubCompare zub_cmp_text_nocase_at(size_t offset);

// Caller-driven search: the caller answers each guess with the sign of (target - guess) for the value sought.
// Bisection (kinds 0 and 1) converges on the lowest value whose answer is <= 0 or the highest whose answer is >= 0;
// an open search (kinds 2 and 3) grows the range upward from low until an answer says the value lies inside.
// Loop: for (int more = zub_search_guess(s, &g); more; more = zub_search_answer(s, answer(g), &g)) {}; g is the result.
struct SearchState {
  int32_t low, high;
  int32_t guess;  // the last guess handed out
  int32_t kind;   // 0: bisection, lowest; 1: bisection, highest; 2 and 3: open, then 0 or 1
  int32_t step;   // growth of an open search
};
// Searches [low, high]; returns the first guess, or low - 1 when high < low (nothing to search: the state is
// then done, with low - 1 as its result).
int32_t zub_search_range(SearchState& state, int32_t low, int32_t high, int lowest);
// Searches upward from low, range [low, low + 4] first; returns the first guess.
int32_t zub_search_open(SearchState& state, int32_t low, int lowest);
// Stores the next guess, or the result when done, in *guess; returns 1 while searching, 0 when done.
int zub_search_guess(SearchState& state, int32_t* guess);
// Takes the answer to the last guess, then as zub_search_guess. An open search that reaches INT32_MAX without an
// answer <= 0 ends there.
int zub_search_answer(SearchState& state, int answer, int32_t* guess);
