// One run of the comment map's name index at ENTRIES names, or of
// std::unordered_map in its place, or of the reading of a listing of that
// many entries (which builds the index); bench/run.sh runs each in fresh
// processes and keeps the best.
//
//   name_index ENTRIES ours|standard|read
//
// Names are like those of bench/run.sh's archive (dir123/file000123.txt),
// kept in one block of text as the reader keeps the lines it reads. An
// index takes every name at once, with room made for all of them, as the
// reader's map does; then every name is found in a shuffled order (a
// listing fed back out of the archive's order); then the index is released,
// which a run pays for too. Prints the milliseconds of each step.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "scriven/comment_map.h"
#include "scriven/input.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The comment map's own index.
struct Ours {
  std::unique_ptr<quorbit::scriven::CommentMap> map =
      std::make_unique<quorbit::scriven::CommentMap>();
  void insert(const std::vector<std::string_view>& names) {
    for (std::string_view name : names) map->append_block(name, name, std::nullopt);
    map->index_blocks();
  }
  size_t find(std::string_view name) const { return *map->index_of(name); }
  void release() { map.reset(); }
};

// The standard container in its place, beside the same entries.
struct Standard {
  std::vector<std::pair<std::string_view, std::string_view>> entries;
  std::unordered_map<std::string_view, size_t> index;
  void insert(const std::vector<std::string_view>& names) {
    for (std::string_view name : names) entries.emplace_back(name, name);
    index.reserve(entries.size());
    for (size_t k = 0; k < entries.size(); ++k) index.try_emplace(entries[k].first, k);
  }
  size_t find(std::string_view name) const { return index.find(name)->second; }
  void release() {
    decltype(index)().swap(index);
    decltype(entries)().swap(entries);
  }
};

template <class Index>
void run_index(const std::vector<std::string_view>& names, const std::vector<size_t>& order) {
  Index index;
  Clock::time_point start = Clock::now();
  index.insert(names);
  const double insert = ms_since(start);
  start = Clock::now();
  size_t sum = 0;
  for (size_t k : order) sum += index.find(names[k]);
  const double find = ms_since(start);
  start = Clock::now();
  index.release();
  const double release = ms_since(start);
  if (sum != names.size() * (names.size() - 1) / 2) std::abort();
  std::printf("%.1f %.1f %.1f\n", insert, find, release);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: name_index ENTRIES ours|standard|read\n");
    return 2;
  }
  const size_t count = std::strtoull(argv[1], nullptr, 10);
  const std::string variant = argv[2];
  std::string text;     // the names, one after another
  std::string listing;  // an edited listing of them
  std::vector<size_t> starts;
  for (size_t i = 0; i < count; ++i) {
    char name[64];
    const int length = std::snprintf(name, sizeof name, "dir%03zu/file%06zu.txt", i % 1000, i);
    starts.push_back(text.size());
    text.append(name, static_cast<size_t>(length));
    if (variant == "read") {
      listing += "@ ";
      listing.append(name, static_cast<size_t>(length));
      listing += "\nA comment for entry " + std::to_string(i) + "\n@ (comment above this line)\n";
    }
  }
  std::vector<std::string_view> names;
  for (size_t i = 0; i < count; ++i) {
    const size_t end = i + 1 < count ? starts[i + 1] : text.size();
    names.push_back(std::string_view(text).substr(starts[i], end - starts[i]));
  }
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937_64(1));

  if (variant == "ours") {
    run_index<Ours>(names, order);
  } else if (variant == "standard") {
    run_index<Standard>(names, order);
  } else if (variant == "read") {
    size_t at = 0;
    const quorbit::scriven::ReadSome input =
        [&](std::span<char> buf) -> quorbit::error::IoResult<size_t> {
      const size_t n = std::min(buf.size(), listing.size() - at);
      std::copy_n(listing.data() + at, n, buf.data());
      at += n;
      return n;
    };
    Clock::time_point start = Clock::now();
    auto map = std::make_unique<quorbit::error::Result<quorbit::scriven::CommentMap>>(
        quorbit::scriven::read_comment_map(input, false));
    const double read = ms_since(start);
    if (!*map || (*map)->entries().size() != count) std::abort();
    start = Clock::now();
    map.reset();
    std::printf("%.1f - %.1f\n", read, ms_since(start));
  } else {
    std::fprintf(stderr, "unknown variant %s\n", variant.c_str());
    return 2;
  }
  return 0;
}
