// Regular expressions. Compiling builds a Thompson-style automaton: every atom is a new state reached by a labelled
// edge, quantifiers and alternatives add epsilon transitions. A search walks the deterministic rows: a row stands
// for one set of automaton states (kept as a bit set), and its transition on a byte is computed from those states
// the first time it is needed. Rows are never removed until a pattern is added to a set; when the row limit or the
// table budget is reached, the walk goes on with state sets it does not store. State sets are built in insertion
// order with the states' `mark` flags, which every operation clears before it returns.
#include "zub/text/regex.h"

#include "zub/containers/grow_array.h"
#include "zub/containers/perfect_hash.h"
#include "zub/memory/halloc.h"

#include <cstdlib>
#include <cstring>
#include <utility>

struct ReState {
  int16_t accept;   // 0: not accepting; -1: the accepting state of a single program; in a set: the pattern's id
  uint8_t mark;     // set while a state set is being built; 0 between operations
  uint32_t* edges;  // growable array: target state << 16 | label (0..255 a byte, -1 any but \n and 0, -2 - k class k)
  uint16_t* eps;    // growable array of epsilon targets
};

struct ReProgram {
  uint16_t start;          // the start state after compaction (state 0 until a search builds the automaton)
  int16_t dfa_start;       // -1: no deterministic automaton yet; -2: the start set accepts (single programs); else its row
  uint32_t* class_bits;    // 256 words: bit k of word b is set when byte b is in class k; null until a class exists
  int32_t class_count;     // classes defined, at most 32
  int32_t line_anchored;   // 1: matches begin only at the start of the text or after a \n (always 1 in sets)
  ReState* states;         // growable array; state 0 is where every pattern attaches
  int32_t is_set;          // 1 for a pattern set
  int32_t* dfa_next;       // growable array, 256 per row: >= 0 the next row's byte offset in this array (row × 1024),
                           // -1 not computed, -2 match found (single programs), -3 no match possible, <= -4: the
                           // row at offset -4 - v, reaching it completes a match (sets)
  uint32_t* dfa_sets;      // growable array, set_words per row: the row's states as a bit set
  int16_t* dfa_ids;        // growable array, one per row (sets only): the largest id among the row's states
  int32_t set_words;       // (states + 31) / 32 when the automaton was built
  int32_t* row_index;      // growable array: open-addressing index of the rows by their bit sets (row + 1, 0 empty)
};

namespace {

constexpr int32_t MAX_STATES = 65535;
constexpr int32_t MAX_GROUP_DEPTH = 1000;
constexpr int32_t MAX_CLASSES = 32;
constexpr int32_t MAX_ROWS = 32764;  // rows are encoded as -4 - row in 16 bits
constexpr size_t TABLE_BUDGET = size_t{64} << 20;
constexpr int16_t LABEL_ANY = -1;
constexpr int16_t NOT_BUILT = -1, START_ACCEPTS = -2;
constexpr int32_t UNKNOWN = -1, FOUND = -2, DEAD = -3, MATCH_BASE = -4;
// A transition names its next row by the row's byte offset in dfa_next, so that a step of a search is one load.
constexpr int32_t ROW_BYTES = 256 * sizeof(int32_t);

int32_t row_limit = 32000;

// --- growable arrays under the program

template <typename T>
bool push(ReProgram* program, T** array, T value) {
  if (*array == nullptr) zub_array_new_in(array, program);
  if (*array == nullptr) return false;
  int32_t count = zub_array_count(*array);
  if (!zub_array_push(array, sizeof(T))) return false;
  (*array)[count] = value;
  return true;
}

template <typename T>
void truncate(T* array, int32_t count) {
  if (array != nullptr && zub_array_count(array) > count) zub_array_header(array)->count = count;
}

int32_t state_count(const ReProgram* p) { return zub_array_count(p->states); }

// A set of states in insertion order. It has room for every state of the program, since a state enters a set at
// most once (its mark keeps it out); `ready` takes the room, the destructor frees it.
class StateList {
 public:
  StateList() = default;
  StateList(const StateList&) = delete;
  StateList& operator=(const StateList&) = delete;
  ~StateList() { std::free(items_); }
  // false when memory runs out
  bool ready(const ReProgram* p) {
    if (items_ == nullptr) items_ = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * state_count(p)));
    return items_ != nullptr;
  }
  void push_back(uint16_t s) { items_[count_++] = s; }
  void clear() { count_ = 0; }
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }
  uint16_t operator[](size_t i) const { return items_[i]; }
  const uint16_t* begin() const { return items_; }
  const uint16_t* end() const { return items_ + count_; }
  void swap(StateList& other) {
    std::swap(items_, other.items_);
    std::swap(count_, other.count_);
  }

 private:
  uint16_t* items_ = nullptr;
  size_t count_ = 0;
};

// What a search works in: two state sets and the bit set of one, (states + 31) / 32 words.
struct Scratch {
  StateList cur, next;
  uint32_t* bits = nullptr;  // freed by the destructor
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { std::free(bits); }
  // false when memory runs out
  bool ready(const ReProgram* p) {
    if (bits == nullptr) bits = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * ((state_count(p) + 31) / 32)));
    return bits != nullptr && cur.ready(p) && next.ready(p);
  }
};

// A new state, or -1 past the state limit or when memory runs out.
int32_t new_state(ReProgram* p) {
  int32_t n = state_count(p);
  if (n >= MAX_STATES || !push(p, &p->states, ReState{0, 0, nullptr, nullptr})) return -1;
  return n;
}

bool add_eps(ReProgram* p, int32_t from, int32_t to) {
  return push(p, &p->states[from].eps, static_cast<uint16_t>(to));
}

bool add_edge(ReProgram* p, int32_t from, int32_t to, int32_t label) {
  uint32_t edge = static_cast<uint32_t>(to) << 16 | static_cast<uint16_t>(label);
  return push(p, &p->states[from].edges, edge);
}

int32_t edge_target(uint32_t edge) { return static_cast<int32_t>(edge >> 16); }
int16_t edge_label(uint32_t edge) { return static_cast<int16_t>(edge & 0xFFFF); }

ReProgram* new_program(int is_set) {
  auto* p = static_cast<ReProgram*>(zub_halloc_root(sizeof(ReProgram)));  // freed by zub_re_release
  if (p == nullptr) return nullptr;
  std::memset(p, 0, sizeof *p);
  p->dfa_start = NOT_BUILT;
  p->line_anchored = is_set;
  p->is_set = is_set;
  if (new_state(p) != 0) {
    zub_hfree(p);
    return nullptr;
  }
  return p;
}

// --- what a failed addition must undo: its states, state 0's new epsilon and its classes

struct Checkpoint {
  int32_t states, start_eps, classes;
};

Checkpoint checkpoint(const ReProgram* p) {
  return {state_count(p), zub_array_count(p->states[0].eps), p->class_count};
}

void roll_back(ReProgram* p, const Checkpoint& c) {
  for (int32_t s = c.states; s < state_count(p); ++s) {
    zub_array_free(&p->states[s].edges);
    zub_array_free(&p->states[s].eps);
  }
  truncate(p->states, c.states);
  truncate(p->states[0].eps, c.start_eps);
  if (p->class_bits != nullptr && p->class_count > c.classes) {
    uint32_t keep = c.classes >= 32 ? 0xFFFFFFFFu : (1u << c.classes) - 1;
    for (int b = 0; b < 256; ++b) p->class_bits[b] &= keep;
  }
  p->class_count = c.classes;
}

// --- parsing

struct Parser {
  ReProgram* program;
  const unsigned char* at;
  int32_t depth;  // groups open
};

// The class's number (a class with the same members reuses an earlier one's), or -1 past 32 classes.
int32_t class_number(ReProgram* p, const uint32_t members[8]) {
  auto holds = [&](int b) { return (members[b >> 5] >> (b & 31)) & 1u; };
  for (int32_t k = 0; k < p->class_count; ++k) {
    int b = 0;
    while (b < 256 && ((p->class_bits[b] >> k) & 1u) == holds(b)) ++b;
    if (b == 256) return k;
  }
  if (p->class_count >= MAX_CLASSES) return -1;
  if (p->class_bits == nullptr) {
    p->class_bits = static_cast<uint32_t*>(zub_halloc_plain(p, 256 * sizeof(uint32_t)));  // freed with the program
    if (p->class_bits == nullptr) return -1;
    std::memset(p->class_bits, 0, 256 * sizeof(uint32_t));
  }
  int32_t k = p->class_count++;
  for (int b = 0; b < 256; ++b) p->class_bits[b] |= holds(b) << k;
  return k;
}

// After `[`: the members up to `]`; false for a class without its `]` or a bad range.
bool parse_class(Parser& parser, int32_t& label) {
  const unsigned char*& at = parser.at;
  bool negate = *at == '^';
  if (negate) ++at;
  uint32_t members[8] = {};
  for (bool first = true;; first = false) {
    unsigned c = *at;
    if (c == 0) return false;
    ++at;
    if (c == ']' && !first) break;
    unsigned last = c;
    if (at[0] == '-' && at[1] != ']') {
      if (at[1] == 0 || at[1] < c) return false;
      last = at[1];
      at += 2;
    }
    for (unsigned b = c; b <= last; ++b) members[b >> 5] |= 1u << (b & 31);
  }
  if (negate)
    for (uint32_t& word : members) word = ~word;
  int32_t k = class_number(parser.program, members);
  if (k < 0) return false;
  label = -2 - k;
  return true;
}

bool parse_alternation(Parser& parser, int32_t from, int32_t& end);

// Atoms up to the end of the pattern, a `)` or a `|`, from state `from`; `end` is the state that ends them.
bool parse_sequence(Parser& parser, int32_t from, int32_t& end) {
  ReProgram* p = parser.program;
  int32_t cur = from, prev = -1;  // prev: the state before the last atom
  for (;;) {
    unsigned c = *parser.at;
    if (c == 0 || c == ')' || c == '|') break;
    ++parser.at;
    int32_t label = c, next;
    switch (c) {
      case '(': {
        int32_t group_end;
        if (++parser.depth > MAX_GROUP_DEPTH || !parse_alternation(parser, cur, group_end) || *parser.at != ')')
          return false;
        ++parser.at;
        --parser.depth;
        prev = cur;
        cur = group_end;
        continue;
      }
      case '*':
      case '+':
        if (prev < 0 || (c == '*' && !add_eps(p, prev, cur)) || !add_eps(p, cur, prev)) return false;
        if ((next = new_state(p)) < 0 || !add_eps(p, cur, next)) return false;
        cur = next;
        continue;
      case '?':
        if (prev < 0 || !add_eps(p, prev, cur)) return false;
        continue;
      case '.': label = LABEL_ANY; break;
      case '$': label = '\n'; break;
      case '[':
        if (!parse_class(parser, label)) return false;
        break;
      case '\\':
        if (*parser.at == 0) return false;
        label = *parser.at++;
        break;
      case '{': return false;
      default: break;
    }
    if ((next = new_state(p)) < 0 || !add_edge(p, cur, next, label)) return false;
    prev = cur;
    cur = next;
  }
  end = cur;
  return true;
}

// Alternatives from state `from`, up to the end of the pattern or a `)`, joined in one end state.
bool parse_alternation(Parser& parser, int32_t from, int32_t& end) {
  ReProgram* p = parser.program;
  int32_t first = new_state(p), last;
  if (first < 0 || !add_eps(p, from, first) || !parse_sequence(parser, first, last)) return false;
  if (*parser.at == '|') {
    int32_t join = new_state(p);
    if (join < 0 || !add_eps(p, last, join)) return false;
    while (*parser.at == '|') {
      ++parser.at;
      int32_t start = new_state(p), stop;
      if (start < 0 || !add_eps(p, from, start) || !parse_sequence(parser, start, stop) || !add_eps(p, stop, join))
        return false;
    }
    last = join;
  }
  end = last;
  return true;
}

// --- state sets

void add_state(ReProgram* p, StateList& set, int32_t s) {
  if (p->states[s].mark) return;
  p->states[s].mark = 1;
  set.push_back(static_cast<uint16_t>(s));
}

void close_set(ReProgram* p, StateList& set) {
  for (size_t i = 0; i < set.size(); ++i) {
    const uint16_t* eps = p->states[set[i]].eps;
    for (int32_t e = 0; e < zub_array_count(eps); ++e) add_state(p, set, eps[e]);
  }
}

void clear_marks(ReProgram* p, const StateList& set) {
  for (uint16_t s : set) p->states[s].mark = 0;
}

bool set_accepts(const ReProgram* p, const StateList& set) {
  for (uint16_t s : set)
    if (p->states[s].accept != 0) return true;
  return false;
}

// The largest id among the states, non-accepting ones counting 0; -1 for the empty set.
int16_t set_id(const ReProgram* p, const StateList& set) {
  int16_t id = -1;
  for (uint16_t s : set)
    if (p->states[s].accept > id) id = p->states[s].accept;
  return set.empty() ? -1 : (id < 0 ? 0 : id);
}

bool label_matches(const ReProgram* p, int16_t label, unsigned b, bool at_end_is_newline) {
  if (label >= 0) return static_cast<unsigned>(label) == b || (at_end_is_newline && label == '\n' && b == 0);
  if (label == LABEL_ANY) return b != '\n' && b != 0;
  return (p->class_bits[b] >> (-2 - label)) & 1u;
}

// The states reached from `from` on byte b, restarted where the program allows, then closed; marks cleared.
void step(ReProgram* p, const StateList& from, unsigned b, StateList& next) {
  next.clear();
  for (uint16_t s : from) {
    const uint32_t* edges = p->states[s].edges;
    for (int32_t e = 0; e < zub_array_count(edges); ++e)
      if (label_matches(p, edge_label(edges[e]), b, true)) add_state(p, next, edge_target(edges[e]));
  }
  if (!p->line_anchored || (!p->is_set && b == '\n')) add_state(p, next, p->start);
  close_set(p, next);
  clear_marks(p, next);
}

enum Outcome { GO_ON, MATCH_AND_GO_ON, FOUND_MATCH, NO_MATCH };

Outcome classify(const ReProgram* p, const StateList& next, unsigned b) {
  if (set_accepts(p, next)) return p->is_set ? MATCH_AND_GO_ON : FOUND_MATCH;
  if (b != 0 && (!next.empty() || (!p->is_set && p->line_anchored))) return GO_ON;
  return NO_MATCH;
}

// --- rows

int32_t row_count(const ReProgram* p) { return zub_array_count(p->dfa_sets) / p->set_words; }

void to_bits(const ReProgram* p, const StateList& set, uint32_t* bits) {
  std::memset(bits, 0, sizeof(uint32_t) * p->set_words);
  for (uint16_t s : set) bits[s >> 5] |= 1u << (s & 31);
}

void from_bits(const ReProgram* p, int32_t row, StateList& set) {
  set.clear();
  const uint32_t* bits = p->dfa_sets + static_cast<size_t>(row) * p->set_words;
  for (int32_t w = 0; w < p->set_words; ++w)
    for (uint32_t word = bits[w]; word != 0; word &= word - 1)
      set.push_back(static_cast<uint16_t>(w * 32 + __builtin_ctz(word)));
}

uint32_t bits_hash(const uint32_t* bits, int32_t words) {
  uint32_t h = 0x811C9DC5u;
  for (int32_t w = 0; w < words; ++w) h = (h ^ bits[w]) * 0x01000193u;
  return h ^ (h >> 15);
}

// Puts row r into the index; the index has room (it is kept at most half full).
void index_row(ReProgram* p, int32_t r) {
  uint32_t mask = static_cast<uint32_t>(zub_array_count(p->row_index)) - 1;
  uint32_t i = bits_hash(p->dfa_sets + static_cast<size_t>(r) * p->set_words, p->set_words) & mask;
  while (p->row_index[i] != 0) i = (i + 1) & mask;
  p->row_index[i] = r + 1;
}

bool grow_index(ReProgram* p, int32_t rows) {
  int32_t size = zub_array_count(p->row_index);
  if (2 * (rows + 1) <= size) return true;
  int32_t grown = size ? 2 * size : 64;
  zub_array_free(&p->row_index);
  zub_array_new_in(&p->row_index, p);
  if (!zub_array_resize(&p->row_index, sizeof(int32_t), grown, grown)) return false;
  std::memset(p->row_index, 0, static_cast<size_t>(grown) * sizeof(int32_t));
  for (int32_t r = 0; r < rows; ++r) index_row(p, r);
  return true;
}

int32_t find_row(const ReProgram* p, const uint32_t* bits) {
  int32_t size = zub_array_count(p->row_index);
  if (size == 0) return -1;
  uint32_t mask = static_cast<uint32_t>(size) - 1, i = bits_hash(bits, p->set_words) & mask;
  size_t bytes = static_cast<size_t>(p->set_words) * sizeof(uint32_t);
  for (; p->row_index[i] != 0; i = (i + 1) & mask) {
    int32_t r = p->row_index[i] - 1;
    if (std::memcmp(p->dfa_sets + static_cast<size_t>(r) * p->set_words, bits, bytes) == 0) return r;
  }
  return -1;
}

// The row of a state set, made when it is new; -1 when the row limit or the table budget does not allow one more
// (or memory runs out). `bits` has room for the set's bit set.
int32_t row_of(ReProgram* p, const StateList& set, uint32_t* bits) {
  to_bits(p, set, bits);
  int32_t r = find_row(p, bits);
  if (r >= 0) return r;
  r = row_count(p);
  size_t row_bytes = ROW_BYTES + static_cast<size_t>(p->set_words) * sizeof(uint32_t) + sizeof(int16_t) +
                     2 * sizeof(int32_t);
  if (r >= row_limit || static_cast<size_t>(r + 1) * row_bytes > TABLE_BUDGET || !grow_index(p, r)) return -1;
  int32_t next_count = zub_array_count(p->dfa_next), set_count = zub_array_count(p->dfa_sets);
  if (p->dfa_next == nullptr) zub_array_new_in(&p->dfa_next, p);
  if (p->dfa_sets == nullptr) zub_array_new_in(&p->dfa_sets, p);
  int next_grown = zub_array_add(&p->dfa_next, sizeof(int32_t), 256);
  int sets_grown = zub_array_add(&p->dfa_sets, sizeof(uint32_t), p->set_words);
  bool ok = next_grown && sets_grown;
  if (ok && p->is_set) ok = push(p, &p->dfa_ids, set_id(p, set));
  if (!ok) {
    truncate(p->dfa_next, next_count);
    truncate(p->dfa_sets, set_count);
    return -1;
  }
  for (int32_t i = 0; i < 256; ++i) p->dfa_next[next_count + i] = UNKNOWN;
  std::memcpy(p->dfa_sets + set_count, bits, sizeof(uint32_t) * p->set_words);
  index_row(p, r);
  return r;
}

// --- building

// A pass-through state accepts nothing, has no edges and exactly one epsilon: a chain of them leads on to the
// first state that is not one. Every state's chain end is worked out once, so compaction stays linear however
// many chains share their tails (a run of empty groups makes thousands).
bool passes_through(const ReState& s) {
  return s.accept == 0 && zub_array_count(s.edges) == 0 && zub_array_count(s.eps) == 1;
}

// Every state's chain end, in a block the caller frees; null when memory runs out.
int32_t* chain_ends(const ReProgram* p) {
  size_t n = static_cast<size_t>(state_count(p));
  // One block: the ends, then the walk's path (each state at most once), then a flag per state for "on the path".
  auto* end = static_cast<int32_t*>(std::malloc(n * (2 * sizeof(int32_t) + 1)));  // freed by the caller
  if (end == nullptr) return nullptr;
  int32_t* path = end + n;
  auto* on_path = reinterpret_cast<uint8_t*>(path + n);
  size_t path_length = 0;
  for (size_t s = 0; s < n; ++s) end[s] = -1, on_path[s] = 0;
  for (int32_t first = 0; first < static_cast<int32_t>(n); ++first) {
    int32_t t = first;
    // Walk until a state whose end is known, one that does not pass through, or back onto the walk (a loop of
    // pass-through states, which matches nothing: any of its states serves as the end).
    while (end[t] < 0 && passes_through(p->states[t]) && !on_path[t]) {
      on_path[t] = 1;
      path[path_length++] = t;
      t = p->states[t].eps[0];
    }
    int32_t stop = end[t] >= 0 ? end[t] : t;
    end[t] = stop;
    for (size_t k = 0; k < path_length; ++k) {
      end[path[k]] = stop;
      on_path[path[k]] = 0;
    }
    path_length = 0;
  }
  return end;
}

// false, with nothing changed, when memory runs out.
bool compact(ReProgram* p) {
  int32_t* end = chain_ends(p);
  if (end == nullptr) return false;
  for (int32_t i = 0; i < state_count(p); ++i) {
    ReState& s = p->states[i];
    for (int32_t e = 0; e < zub_array_count(s.edges); ++e)
      s.edges[e] = static_cast<uint32_t>(end[edge_target(s.edges[e])]) << 16 | (s.edges[e] & 0xFFFF);
    for (int32_t e = 0; e < zub_array_count(s.eps); ++e) s.eps[e] = static_cast<uint16_t>(end[s.eps[e]]);
  }
  p->start = static_cast<uint16_t>(end[0]);
  std::free(end);
  return true;
}

void start_set(ReProgram* p, StateList& set) {
  set.clear();
  add_state(p, set, p->start);
  close_set(p, set);
  clear_marks(p, set);
}

// Also drops the compacted start: a whole-text check before the next build then starts from state 0, where the
// newest pattern attaches.
void discard_automaton(ReProgram* p) {
  p->start = 0;
  truncate(p->dfa_next, 0);
  truncate(p->dfa_sets, 0);
  truncate(p->dfa_ids, 0);
  zub_array_free(&p->row_index);
  p->dfa_start = NOT_BUILT;
}

enum Built { BUILT, NO_ROOM, NO_MEMORY };

// Builds the start row into s.cur; NO_ROOM when the row cannot be stored (the search then walks without rows),
// NO_MEMORY when the states cannot be compacted (nothing is built).
Built build(ReProgram* p, Scratch& s) {
  discard_automaton(p);
  p->set_words = (state_count(p) + 31) / 32;
  if (!compact(p)) return NO_MEMORY;
  start_set(p, s.cur);
  if (!p->is_set && set_accepts(p, s.cur)) {
    p->dfa_start = START_ACCEPTS;
    return BUILT;
  }
  int32_t r = row_of(p, s.cur, s.bits);
  if (r < 0) return NO_ROOM;
  p->dfa_start = static_cast<int16_t>(r);
  return BUILT;
}

// --- searching

struct Walk {
  bool matched = false;
  size_t length = 0;  // bytes of the last match, its terminating zero included when it took it
  int16_t id = 0;
};

int finish(const ReProgram* p, const Walk& walk, int32_t* length) {
  if (!p->is_set || !walk.matched) return 0;
  if (length) *length = walk.length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(walk.length);
  return walk.id;
}

// The walk through state sets that are not stored, from byte i on with the set `cur`; `next` has room for a set.
int walk_unstored(ReProgram* p, const unsigned char* text, size_t i, StateList& cur, StateList& next, Walk& walk,
                  int32_t* length) {
  for (;; ++i) {
    unsigned b = text[i];
    step(p, cur, b, next);
    Outcome outcome = classify(p, next, b);
    if (outcome == FOUND_MATCH) return 1;
    if (outcome == NO_MATCH) break;
    if (outcome == MATCH_AND_GO_ON) walk = Walk{true, i + 1, set_id(p, next)};
    cur.swap(next);
    if (b == 0) break;
  }
  return finish(p, walk, length);
}

// The search; 0 when memory runs out for its working sets (taken only when a transition must be computed).
int walk_rows(ReProgram* p, const unsigned char* text, int32_t* length) {
  Scratch s;
  Walk walk;
  if (p->dfa_start == NOT_BUILT) {
    if (!s.ready(p)) return 0;
    Built built = build(p, s);
    if (built == NO_MEMORY) return 0;
    if (built == NO_ROOM) return walk_unstored(p, text, 0, s.cur, s.next, walk, length);
  }
  if (p->dfa_start == START_ACCEPTS) return 1;
  intptr_t r = static_cast<intptr_t>(p->dfa_start) * ROW_BYTES;  // the current row's byte offset
  for (size_t i = 0;; ++i) {
    // Stored transitions to plain rows: one table read per byte. The terminating zero never leads to a plain
    // row, so this loop cannot run past the text.
    const char* table = reinterpret_cast<const char*>(p->dfa_next);
    intptr_t t;
    while ((t = *reinterpret_cast<const int32_t*>(table + r + sizeof(int32_t) * text[i])) >= 0) {
      r = t;
      ++i;
    }
    unsigned b = text[i];
    int32_t* entry = p->dfa_next + r / static_cast<intptr_t>(sizeof(int32_t)) + b;
    if (t == UNKNOWN) {
      if (!s.ready(p)) return 0;
      from_bits(p, static_cast<int32_t>(r / ROW_BYTES), s.cur);
      step(p, s.cur, b, s.next);
      Outcome outcome = classify(p, s.next, b);
      if (outcome == FOUND_MATCH) {
        t = FOUND;
      } else if (outcome == NO_MATCH) {
        t = DEAD;
      } else {
        int32_t row = row_of(p, s.next, s.bits);
        if (row < 0) {  // no room for the row: go on without storing
          if (outcome == MATCH_AND_GO_ON) walk = Walk{true, i + 1, set_id(p, s.next)};
          if (b == 0) return finish(p, walk, length);
          return walk_unstored(p, text, i + 1, s.next, s.cur, walk, length);
        }
        t = outcome == MATCH_AND_GO_ON ? MATCH_BASE - row * ROW_BYTES : row * ROW_BYTES;
        entry = p->dfa_next + r / static_cast<intptr_t>(sizeof(int32_t)) + b;  // row_of may move the table
      }
      *entry = static_cast<int32_t>(t);
    }
    if (t >= 0) {
      r = t;
    } else if (t <= MATCH_BASE) {
      r = MATCH_BASE - t;
      walk = Walk{true, i + 1, p->dfa_ids[r / ROW_BYTES]};
    } else if (t == FOUND) {
      return 1;
    } else {
      break;
    }
    if (b == 0) break;
  }
  return finish(p, walk, length);
}

bool whole_label(const ReProgram* p, int16_t label, unsigned b) {
  if (label >= 0) return static_cast<unsigned>(label) == b;
  if (label == LABEL_ANY) return b != '\n';
  return (p->class_bits[b] >> (-2 - label)) & 1u;
}

}  // namespace

ReProgram* zub_re_compile(const char* pattern) {
  if (pattern == nullptr) return nullptr;
  ReProgram* p = new_program(0);
  if (p == nullptr) return nullptr;
  Parser parser{p, reinterpret_cast<const unsigned char*>(pattern), 0};
  if (*parser.at == '^') {
    p->line_anchored = 1;
    ++parser.at;
  }
  int32_t end;
  if (!parse_alternation(parser, 0, end) || *parser.at != 0) {
    zub_hfree(p);
    return nullptr;
  }
  p->states[end].accept = -1;
  return p;
}

void zub_re_release(ReProgram* program) {
  if (program) zub_hfree(program);
}

int zub_re_search_len(ReProgram* program, const char* text, int32_t* length) {
  if (program == nullptr || text == nullptr) return 0;
  return walk_rows(program, reinterpret_cast<const unsigned char*>(text), length);
}

int zub_re_search(ReProgram* program, const char* text) { return zub_re_search_len(program, text, nullptr); }

int zub_re_whole(ReProgram* program, const char* text) {
  if (program == nullptr || text == nullptr) return 0;
  ReProgram* p = program;
  StateList cur, next;
  if (!cur.ready(p) || !next.ready(p)) return 0;
  start_set(p, cur);
  for (const auto* at = reinterpret_cast<const unsigned char*>(text); *at != 0; ++at) {
    next.clear();
    for (uint16_t s : cur) {
      const uint32_t* edges = p->states[s].edges;
      for (int32_t e = 0; e < zub_array_count(edges); ++e)
        if (whole_label(p, edge_label(edges[e]), *at)) add_state(p, next, edge_target(edges[e]));
    }
    close_set(p, next);
    clear_marks(p, next);
    if (next.empty()) return 0;
    cur.swap(next);
  }
  // `$` also matches at the end of the text.
  for (uint16_t s : cur) p->states[s].mark = 1;
  for (size_t i = 0, n = cur.size(); i < n; ++i) {
    const uint32_t* edges = p->states[cur[i]].edges;
    for (int32_t e = 0; e < zub_array_count(edges); ++e)
      if (edge_label(edges[e]) == '\n') add_state(p, cur, edge_target(edges[e]));
  }
  close_set(p, cur);
  clear_marks(p, cur);
  return set_accepts(p, cur) ? 1 : 0;
}

ReProgram* zub_patset_create() { return new_program(1); }

ReCounts zub_re_counts(const ReProgram* program) {
  if (program == nullptr) return ReCounts{0, 0, 0, 0};
  return ReCounts{state_count(program), zub_array_count(program->states[0].eps), program->class_count,
                  program->set_words ? row_count(program) : 0};
}

int zub_patset_add_regex(ReProgram* set, const char* pattern, int32_t id) {
  if (set == nullptr || !set->is_set || pattern == nullptr || id < 1 || id > INT16_MAX) return 0;
  Checkpoint before = checkpoint(set);
  Parser parser{set, reinterpret_cast<const unsigned char*>(pattern), 0};
  int32_t end;
  if (!parse_alternation(parser, 0, end)) {
    roll_back(set, before);
    return 0;
  }
  set->states[end].accept = static_cast<int16_t>(id);
  discard_automaton(set);
  return 1;
}

int zub_patset_add_wildcard(ReProgram* set, const char* pattern, int32_t id) {
  if (set == nullptr || !set->is_set || pattern == nullptr || id < 1 || id > INT16_MAX) return 0;
  Checkpoint before = checkpoint(set);
  int32_t cur = new_state(set);
  bool ok = cur >= 0 && add_eps(set, 0, cur);
  for (const auto* at = reinterpret_cast<const unsigned char*>(pattern); ok; ++at) {
    unsigned c = *at;
    int32_t next = new_state(set);
    ok = next >= 0;
    if (!ok) break;
    if (c == 0) {
      ok = add_edge(set, cur, next, 0);  // the text's terminating zero: the whole text must match
      if (ok) set->states[next].accept = static_cast<int16_t>(id);
      break;
    }
    if (c == '*')
      ok = add_edge(set, cur, next, LABEL_ANY) && add_eps(set, cur, next) && add_eps(set, next, cur);
    else if (c == '?')
      ok = add_edge(set, cur, next, LABEL_ANY);
    else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
      ok = add_edge(set, cur, next, c | 0x20) && add_edge(set, cur, next, c & ~0x20u);
    else
      ok = add_edge(set, cur, next, c);
    cur = next;
  }
  if (!ok) {
    roll_back(set, before);
    return 0;
  }
  discard_automaton(set);
  return 1;
}

int32_t zub_re_set_row_limit(int32_t rows) {
  int32_t previous = row_limit;
  row_limit = rows < 1 ? 1 : rows > MAX_ROWS ? MAX_ROWS : rows;
  return previous;
}

// The cache of zub_re_search_cached: parallel growable arrays of pattern addresses, private copies of their texts
// and their programs (null for an invalid pattern), and a perfect hash from address to index (slot_entry maps its
// slots to indices); when the hash cannot be built, the addresses are scanned.
namespace {

struct PatternCache {
  const char** patterns = nullptr;
  char** copies = nullptr;
  ReProgram** programs = nullptr;
  PerfectHash map{};
  int32_t* slot_entry = nullptr;  // growable array, one per slot of `map`
  bool mapped = false;
};

PatternCache cache;

void release_cache() {
  for (int32_t i = 0; i < zub_array_count(cache.patterns); ++i) {
    zub_re_release(cache.programs[i]);
    std::free(cache.copies[i]);
  }
  zub_array_free(&cache.patterns);
  zub_array_free(&cache.copies);
  zub_array_free(&cache.programs);
  zub_array_free(&cache.slot_entry);
  zub_perfect_free(cache.map);
  cache.mapped = false;
}

void rebuild_map() {
  int32_t n = zub_array_count(cache.patterns);
  cache.mapped = false;
  auto* keys = static_cast<uintptr_t*>(std::malloc(sizeof(uintptr_t) * n));  // freed below
  if (keys == nullptr) return;  // the addresses are scanned instead
  for (int32_t i = 0; i < n; ++i) keys[i] = reinterpret_cast<uintptr_t>(cache.patterns[i]);
  uint32_t slots = zub_perfect_build(cache.map, keys, n);
  if (slots != 0) {
    if (zub_array_resize(&cache.slot_entry, sizeof(int32_t), static_cast<int>(slots), static_cast<int>(slots))) {
      for (int32_t i = 0; i < n; ++i) cache.slot_entry[zub_perfect_find(cache.map, keys[i])] = i;
      cache.mapped = true;
    }
  }
  std::free(keys);
}

int32_t find_entry(const char* pattern) {
  if (cache.mapped) {
    int32_t slot = zub_perfect_find(cache.map, reinterpret_cast<uintptr_t>(pattern));
    return slot < 0 ? -1 : cache.slot_entry[slot];
  }
  for (int32_t i = 0; i < zub_array_count(cache.patterns); ++i)
    if (cache.patterns[i] == pattern) return i;
  return -1;
}

char* copy_text(const char* text) {
  size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));  // freed when the entry is recompiled or the cache released
  if (copy) std::memcpy(copy, text, size);
  return copy;
}

// The entry of a new pattern address; -1 when memory runs out.
int32_t add_entry(const char* pattern) {
  int32_t n = zub_array_count(cache.patterns);
  int patterns_grown = zub_array_add(&cache.patterns, sizeof(const char*), 1);
  int copies_grown = zub_array_add(&cache.copies, sizeof(char*), 1);
  int programs_grown = zub_array_add(&cache.programs, sizeof(ReProgram*), 1);
  if (!patterns_grown || !copies_grown || !programs_grown) {
    truncate(cache.patterns, n);
    truncate(cache.copies, n);
    truncate(cache.programs, n);
    return -1;
  }
  cache.patterns[n] = pattern;
  cache.copies[n] = copy_text(pattern);
  cache.programs[n] = zub_re_compile(pattern);
  rebuild_map();
  return n;
}

}  // namespace

int zub_re_search_cached(const char* pattern, const char* text) {
  if (pattern == nullptr) {
    release_cache();
    return -1;
  }
  int32_t i = find_entry(pattern);
  if (i < 0) {
    i = add_entry(pattern);
    if (i < 0) {  // no room in the cache: compile for this search alone
      ReProgram* program = zub_re_compile(pattern);
      int result = zub_re_search(program, text);
      zub_re_release(program);
      return result;
    }
  } else if (cache.programs[i] == nullptr || cache.copies[i] == nullptr || std::strcmp(cache.copies[i], pattern) != 0) {
    // A changed text, or one whose compiling failed (invalid, or out of memory then): compiled again.
    zub_re_release(cache.programs[i]);
    std::free(cache.copies[i]);
    cache.copies[i] = copy_text(pattern);
    cache.programs[i] = zub_re_compile(pattern);
  }
  return zub_re_search(cache.programs[i], text);
}
