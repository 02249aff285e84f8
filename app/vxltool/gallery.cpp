// The gallery: each map is read once, its columns feeding the figures and both pictures at the same time; the
// pictures are written as the maps go by and the page last, once every card is known. Every text from outside
// (file names, metadata names, the reader's messages) is escaped before it reaches the page, so no input can
// add markup to it; the page's own names (picture files, data keys) are made here from numbers only.
#include "app/vxltool/gallery.h"

#include "app/server_metadata.h"
#include "app/vxltool/map_error.h"
#include "app/vxltool/map_metadata.h"
#include "app/vxltool/map_picture.h"
#include "app/vxltool/map_summary.h"
#include "zub/files/file_io.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace {

constexpr int HALF_COLUMNS = MAP_SIZE / 2 * MAP_SIZE;  // columns of each team's half

// One team's half of a map: x < 256 (the blue start region's end) or x >= 256 (the green one's).
struct Half {
  int64_t ground_columns = 0;  // columns holding ground
  int64_t ground_sum = 0;
  int64_t lowland = 0;
  double mean_ground() const { return ground_columns == 0 ? 0.0 : static_cast<double>(ground_sum) / ground_columns; }
  double lowland_percent() const { return 100.0 * static_cast<double>(lowland) / HALF_COLUMNS; }
};

// What a card shows. `problem` is set for a map that could not be shown.
struct Card {
  std::string file;
  std::string problem;
  std::string metadata_note;  // why the metadata beside the map was not read, when it was not
  MapMetadata metadata;
  MapSummary summary;
  int64_t distinct_colours = 0;
  size_t file_size = 0;
  Half halves[2];
  std::string top_picture, side_picture;  // file names inside the gallery folder
};

struct Views {
  MapSummary summary;
  TopView top;
  SideView side;
};

void add_to_views(void* context, int32_t column, const VxlColumn& decoded) {
  auto& views = *static_cast<Views*>(context);
  add_to_summary(&views.summary, column, decoded);
  add_to_top_view(&views.top, column, decoded);
  add_to_side_view(&views.side, column, decoded);
}

void measure_halves(const TopView& top, Half (&halves)[2]) {
  for (int column = 0; column < MAP_SIZE * MAP_SIZE; ++column) {
    Half& half = halves[column % MAP_SIZE >= MAP_SIZE / 2];
    int ground = top.ground[column];
    if (ground >= 0) {
      ++half.ground_columns;
      half.ground_sum += ground;
    }
    if (ground <= LOWLAND_LEVEL) ++half.lowland;
  }
}

// The files of the gallery must never replace a map it is made from: they are told apart by device and inode.
struct MapFiles {
  std::vector<std::pair<dev_t, ino_t>> ids;
  bool holds(const std::string& path) const {
    struct stat found;
    if (::stat(path.c_str(), &found) != 0) return false;
    for (const auto& [device, inode] : ids)
      if (found.st_dev == device && found.st_ino == inode) return true;
    return false;
  }
};

// Writes the bytes as the whole file through the library's safe replacement. Empty, or why it failed.
std::string write_whole(const std::string& path, const void* bytes, size_t length, const MapFiles& maps) {
  if (maps.holds(path)) return "cannot write " + path + ": it is one of the maps";
  FILE* file = zub_safe_open(path.c_str(), "wb");
  if (file != nullptr) {
    bool written = std::fwrite(bytes, 1, length, file) == length;
    int error = errno;
    if (zub_safe_close(file, written ? ZUB_CLOSE_REPLACE : ZUB_CLOSE_DISCARD)) return "";
    if (!written) errno = error;
  }
  return "cannot write " + path + ": " + std::strerror(errno);
}

std::string write_picture(const Picture& picture, const std::string& path, const MapFiles& maps) {
  std::vector<uint8_t> png;
  std::string why;
  if (!encode_png(picture, png, why)) return "cannot encode the picture: " + why;
  return write_whole(path, png.data(), png.size(), maps);
}

// The metadata file beside the map, when there is one; a problem with it is a note on the card, no failure.
void read_metadata(const std::string& map, Card& card) {
  if (map == "-") return;
  std::string path = metadata_path(map);
  struct stat found;
  if (::stat(path.c_str(), &found) != 0) return;
  size_t count = METADATA_MAX_BYTES + 1;
  char* text = S_ISREG(found.st_mode) ? zub_file_read_prefix(path.c_str(), count) : nullptr;
  if (text == nullptr) {
    card.metadata_note = path + ": " + (S_ISREG(found.st_mode) ? std::strerror(errno) : "not a regular file");
    return;
  }
  std::string problem;
  if (!parse_metadata(text, count, card.metadata, problem)) card.metadata_note = path + ": " + problem;
  std::free(text);
}

// Reads one map and writes its pictures; the card holds what the page needs, or the problem.
Card make_card(const std::string& map, int number, const std::string& out_dir, const MapFiles& maps) {
  Card card;
  card.file = map;
  auto views = std::make_unique<Views>();
  VxlError error{};
  if (!scan_vxl_file(map.c_str(), 0, add_to_views, views.get(), error, &card.file_size)) {
    card.problem = map_error_text(map.c_str(), error);
    return card;
  }
  card.summary = std::move(views->summary);
  card.distinct_colours = count_distinct_colours(card.summary);
  std::vector<uint32_t>().swap(card.summary.colours);  // some 2 MB a map, not kept for the page
  measure_halves(views->top, card.halves);
  char name[32];
  std::snprintf(name, sizeof name, "map%03d-top.png", number);
  card.top_picture = name;
  std::snprintf(name, sizeof name, "map%03d-side.png", number);
  card.side_picture = name;
  card.problem = write_picture(draw_top_view(views->top), out_dir + "/" + card.top_picture, maps);
  if (card.problem.empty())
    card.problem = write_picture(draw_side_view(views->side), out_dir + "/" + card.side_picture, maps);
  if (card.problem.empty()) read_metadata(map, card);
  return card;
}

// ---- the page ----

// Text fit for an element or a quoted attribute: markup characters become references, control bytes are shown
// as \xNN. Other bytes pass as they are: the page is UTF-8, and a browser shows a broken sequence as U+FFFD.
std::string escape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char code[8];
          std::snprintf(code, sizeof code, "\\x%02x", c);
          out += code;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  char text[256];
  va_list arguments;
  va_start(arguments, pattern);
  std::vsnprintf(text, sizeof text, pattern, arguments);
  va_end(arguments);
  return text;
}

constexpr const char PAGE_HEAD[] = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Map gallery</title>
<style>
body { font: 14px/1.4 system-ui, sans-serif; margin: 0; background: #1d2024; color: #e8e8e8; }
header { padding: 12px 20px; background: #2a2e34; }
header h1 { font-size: 20px; margin: 0 0 4px; }
header p { margin: 4px 0; color: #b8bcc4; max-width: 72em; }
label { margin-right: 12px; }
#cards { display: grid; grid-template-columns: repeat(auto-fill, minmax(300px, 1fr)); gap: 14px; padding: 16px 20px; }
.card { background: #2a2e34; border-radius: 6px; padding: 10px; }
.card h2 { font-size: 15px; margin: 8px 0 2px; overflow-wrap: anywhere; }
.card .name { margin: 0 0 6px; color: #9cc8ff; overflow-wrap: anywhere; }
.card img.thumb { display: block; width: 256px; height: 256px; border: 1px solid #444; }
.card table { border-collapse: collapse; width: 100%; font-size: 13px; }
.card td { padding: 1px 4px; border-top: 1px solid #3a3e44; }
.card td + td { text-align: right; font-variant-numeric: tabular-nums; }
.card.bad { background: #4a2a2a; }
.problem, .note { overflow-wrap: anywhere; }
.note { color: #ffcf8a; font-size: 13px; }
.view { display: none; position: fixed; inset: 0; background: rgba(0, 0, 0, 0.88); overflow: auto; padding: 20px;
        flex-direction: column; align-items: center; gap: 12px; }
.view:target { display: flex; }
.view a { color: #9cc8ff; }
#selfcheck { margin: 0 20px; white-space: pre-wrap; }
</style>
</head>
<body>
<header>
<h1>Map gallery</h1>
<p>One card a map: its top-down picture (x to the right, y downward; click it for the full-size pictures), its
file name, the name from its metadata file, and its figures. A column's ground is the level of its topmost solid
voxel, from 0 at the bottom to 63 at the top. The two teams' halves are x &lt; 256 (the blue start region's end)
and x &#8805; 256 (the green one's); lowland is a column whose ground is at level )";

constexpr const char SORT_CONTROLS[] = R"( or below, or that holds no voxel.</p>
<label>Sort by <select id="sort">
<option value="given">order given</option>
<option value="file">file name</option>
<option value="seed">seed</option>
<option value="solid">solid voxels</option>
<option value="colours">distinct colours</option>
<option value="highest">highest ground</option>
<option value="lowest">lowest ground</option>
<option value="groundGap">ground balance (gap between the halves)</option>
<option value="lowlandGap">lowland balance (gap between the halves)</option>
<option value="size">file size</option>
</select></label>
<label><input type="checkbox" id="descending"> largest first</label>
</header>
)";

// Sorting keeps cards without the figure (maps that failed, or without metadata) at the end, in the order
// given. With ?selfcheck in the address, the page checks itself once loaded and writes what it found into
// #selfcheck: whether every picture loaded at its size, and the orders that two sorts give.
constexpr const char PAGE_SCRIPT[] = R"(<script>
'use strict';
const grid = document.getElementById('cards');
function sortCards(key, descending) {
  const cards = Array.from(grid.children);
  const value = (card) => key === 'given' ? Number(card.dataset.given) : card.dataset[key];
  cards.sort((a, b) => {
    const x = value(a), y = value(b);
    const missingX = x === undefined || x === '', missingY = y === undefined || y === '';
    if (missingX || missingY) return missingX - missingY || Number(a.dataset.given) - Number(b.dataset.given);
    const order = key === 'file' ? (x < y ? -1 : x > y ? 1 : 0) : Number(x) - Number(y);
    return (descending ? -order : order) || Number(a.dataset.given) - Number(b.dataset.given);
  });
  for (const card of cards) grid.appendChild(card);
}
const sortKey = document.getElementById('sort'), descending = document.getElementById('descending');
const resort = () => sortCards(sortKey.value, descending.checked);
sortKey.addEventListener('change', resort);
descending.addEventListener('change', resort);
window.addEventListener('load', () => {
  if (!new URLSearchParams(location.search).has('selfcheck')) return;
  const pictures = Array.from(document.querySelectorAll('img'));
  const right = pictures.filter((p) => p.complete && p.naturalWidth === Number(p.dataset.width) &&
                                       p.naturalHeight === Number(p.dataset.height));
  const order = () => Array.from(grid.children).map((card) => card.dataset.file).join(' | ');
  const given = order();
  sortCards('seed', false);
  const bySeed = order();
  sortCards('solid', true);
  const bySolid = order();
  sortCards('given', false);
  // A click on the first card's picture must bring up its full-size view.
  const link = grid.querySelector('.card:not(.bad) a');
  const view = link && document.querySelector(link.getAttribute('href'));
  const before = view ? getComputedStyle(view).display : 'missing';
  const finish = () => {
    const report = document.createElement('pre');
    report.id = 'selfcheck';
    report.textContent = 'cards: ' + grid.children.length + '\n' +
        'pictures loaded at their size: ' + right.length + ' of ' + pictures.length + '\n' +
        'given: ' + given + '\nby seed: ' + bySeed + '\nby solid voxels, largest first: ' + bySolid + '\n' +
        'full-size view before and after a click: ' + before + ', ' +
        (view ? getComputedStyle(view).display : 'missing') + '\n';
    document.body.insertBefore(report, grid);
  };
  if (!link) return finish();
  window.addEventListener('hashchange', finish, {once: true});
  link.click();
});
</script>
)";

void add_row(std::string& html, const char* name, const std::string& value) {
  html += "<tr><td>" + std::string(name) + "</td><td>" + value + "</td></tr>\n";
}

std::string ground_text(int32_t level) { return level < 0 ? "none" : std::to_string(level); }

void add_card(std::string& html, const Card& card, int number) {
  const std::string file = escape(card.file);
  if (!card.problem.empty()) {
    html += format("<article class=\"card bad\" data-given=\"%d\" data-file=\"", number) + file + "\">\n<h2>" + file +
            "</h2>\n<p class=\"problem\">" + escape(card.problem) + "</p>\n</article>\n";
    return;
  }
  const Half& low = card.halves[0];
  const Half& high = card.halves[1];
  double ground_gap = std::abs(low.mean_ground() - high.mean_ground());
  double lowland_gap = std::abs(low.lowland_percent() - high.lowland_percent());
  const MapSummary& s = card.summary;
  html += format("<article class=\"card\" id=\"card-%d\" data-given=\"%d\" data-file=\"", number, number) + file +
          "\"";
  if (card.metadata.has_seed) html += format(" data-seed=\"%d\"", card.metadata.seed);
  html += format(" data-solid=\"%" PRId64 "\" data-colours=\"%" PRId64 "\" data-highest=\"%d\" data-lowest=\"%d\"",
                 s.solid_voxels, card.distinct_colours, s.highest_ground, s.lowest_ground);
  html += format(" data-ground-gap=\"%.2f\" data-lowland-gap=\"%.1f\" data-size=\"%zu\">\n", ground_gap, lowland_gap,
                 card.file_size);
  html += format("<a href=\"#view-%d\"><img class=\"thumb\" src=\"%s\" data-width=\"512\" data-height=\"512\" "
                 "alt=\"top-down view\"></a>\n",
                 number, card.top_picture.c_str());
  html += "<h2>" + file + "</h2>\n";
  if (card.metadata.has_name) html += "<p class=\"name\">" + escape(card.metadata.name) + "</p>\n";
  if (!card.metadata_note.empty())
    html += "<p class=\"note\">metadata not read: " + escape(card.metadata_note) + "</p>\n";
  html += "<table>\n";
  add_row(html, "seed", card.metadata.has_seed ? std::to_string(card.metadata.seed) : "unknown");
  add_row(html, "columns", std::to_string(s.columns));
  add_row(html, "solid voxels", std::to_string(s.solid_voxels));
  add_row(html, "coloured voxels", std::to_string(s.coloured_voxels));
  add_row(html, "spans", std::to_string(s.spans));
  add_row(html, "empty columns", std::to_string(s.empty_columns));
  add_row(html, "lowest ground", ground_text(s.lowest_ground));
  add_row(html, "highest ground", ground_text(s.highest_ground));
  add_row(html, "distinct colours", std::to_string(card.distinct_colours));
  add_row(html, "file size", std::to_string(card.file_size) + " bytes");
  add_row(html, "mean ground, x &lt; 256 | x &#8805; 256",
          format("%.2f | %.2f", low.mean_ground(), high.mean_ground()));
  add_row(html, "ground balance (gap)", format("%.2f levels", ground_gap));
  add_row(html, "lowland, x &lt; 256 | x &#8805; 256",
          format("%.1f%% | %.1f%%", low.lowland_percent(), high.lowland_percent()));
  add_row(html, "lowland balance (gap)", format("%.1f points", lowland_gap));
  html += "</table>\n</article>\n";
}

// The full-size pictures of a card, shown when its picture is clicked (the address then ends in #view-N).
void add_view(std::string& html, const Card& card, int number) {
  if (!card.problem.empty()) return;
  html += format("<div class=\"view\" id=\"view-%d\">\n<a href=\"#card-%d\">close</a>\n", number, number);
  html += "<p>" + escape(card.file) + "</p>\n";
  html += format("<img src=\"%s\" width=\"512\" height=\"512\" data-width=\"512\" data-height=\"512\" "
                 "alt=\"top-down view\">\n",
                 card.top_picture.c_str());
  html += format("<img src=\"%s\" width=\"512\" height=\"256\" data-width=\"512\" data-height=\"256\" "
                 "alt=\"side view from the high-y edge\">\n</div>\n",
                 card.side_picture.c_str());
}

std::string make_page(const std::vector<Card>& cards) {
  std::string html = PAGE_HEAD + std::to_string(LOWLAND_LEVEL) + SORT_CONTROLS + "<main id=\"cards\">\n";
  for (size_t i = 0; i < cards.size(); ++i) add_card(html, cards[i], static_cast<int>(i + 1));
  html += "</main>\n";
  for (size_t i = 0; i < cards.size(); ++i) add_view(html, cards[i], static_cast<int>(i + 1));
  return html + PAGE_SCRIPT + "</body>\n</html>\n";
}

// The gallery folder: made when missing; an existing one must be a folder.
bool make_folder(const char* out_dir) {
  struct stat found;
  if (::mkdir(out_dir, 0777) == 0) return true;
  int error = errno;
  if (error == EEXIST && ::stat(out_dir, &found) == 0 && S_ISDIR(found.st_mode)) return true;
  std::fprintf(stderr, "vxltool: cannot make the gallery folder %s: %s\n", out_dir,
               std::strerror(error == EEXIST ? ENOTDIR : error));
  return false;
}

}  // namespace

int run_gallery(const char* out_dir, char* const* maps, int count) {
  if (!make_folder(out_dir)) return 1;
  MapFiles map_files;
  for (int i = 0; i < count; ++i) {
    struct stat found;
    if (std::strcmp(maps[i], "-") != 0 && ::stat(maps[i], &found) == 0)
      map_files.ids.emplace_back(found.st_dev, found.st_ino);
  }
  std::vector<Card> cards;
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    cards.push_back(make_card(maps[i], i + 1, out_dir, map_files));
    const Card& card = cards.back();
    if (!card.problem.empty()) {
      ++failed;
      std::fprintf(stderr, "vxltool: %s\n", card.problem.c_str());
    } else if (!card.metadata_note.empty()) {
      std::fprintf(stderr, "vxltool: metadata not read: %s\n", card.metadata_note.c_str());
    }
  }
  std::string page = make_page(cards);
  std::string index = std::string(out_dir) + "/index.html";
  std::string why = write_whole(index, page.data(), page.size(), map_files);
  if (!why.empty()) {
    std::fprintf(stderr, "vxltool: %s\n", why.c_str());
    return 1;
  }
  std::printf("%s: %d maps, %d shown, %d failed\n", index.c_str(), count, count - failed, failed);
  return failed > 0 || std::fflush(stdout) != 0 ? 1 : 0;
}
