/*
 * CommentMap keeps names with their comments in entries_, in first-seen order, with listed_ beside
 * it, and finds them through slots_, a linearly probed hash table. set_kept_entry indexes each
 * block as it comes. append_block only stores a block, and index_blocks later hashes every
 * appended block at once, folding a repeated name into its first position. The comment a repeat
 * replaces moves to earlier_, from which block() returns every block in input order.
 */
#include "scriven/comment_map.h"

#include <algorithm>
#include <bit>

#include "platform/memory.h"
#include "utils/debug_str.h"

namespace quorbit::scriven {

namespace {

// Makes room in `v` for one more element: twice as much, asking for huge
// pages, so that a vector of many entries costs few page faults as it grows.
template <class T>
void make_room(std::vector<T>& v) {
  // Growth from empty goes to 64 elements, then 128, 256 and so on; the elements are moved into
  // the new storage.
  if (v.size() < v.capacity()) return;
  std::vector<T> bigger;
  bigger.reserve(std::max<size_t>(64, 2 * v.capacity()));
  platform::prefer_huge_pages(bigger.data(), bigger.capacity() * sizeof(T));
  bigger.insert(bigger.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
  v.swap(bigger);
}

uint64_t name_hash(std::string_view name) { return std::hash<std::string_view>{}(name); }
// Position 4 of a name hashing to 0xABCD123400000077 is stored as 0xABCD123400000005, and
// slot_position gives back 4.
uint64_t slot_tag(uint64_t hash) { return hash & 0xFFFFFFFF00000000ull; }
size_t slot_position(uint64_t slot) { return static_cast<size_t>(slot & 0xFFFFFFFF) - 1; }

}  // namespace

size_t CommentMap::slot_of(std::string_view name, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  size_t slot = static_cast<size_t>(hash) & mask;
  // Tags are compared first, so names are compared only on a likely match. The growth checks keep
  // at least half the slots free, so a free slot always ends the probe.
  for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
    if (slot_tag(slots_[slot]) == slot_tag(hash) &&
        entries_[slot_position(slots_[slot])].first == name)
      break;
  }
  return slot;
}

void CommentMap::rebuild_index(size_t count) {
  std::vector<uint64_t> slots;
  slots.reserve(count);
  platform::prefer_huge_pages(slots.data(), count * sizeof(uint64_t));
  slots.resize(count);
  slots_ = std::move(slots);
  for (size_t i = 0; i < indexed_; ++i) {
    const uint64_t hash = name_hash(entries_[i].first);
    slots_[slot_of(entries_[i].first, hash)] = slot_tag(hash) | (i + 1);
  }
}

void CommentMap::set_entry(std::string_view name, std::string_view comment) {
  const std::string_view kept_name = keep(name);
  set_kept_entry(kept_name, keep(comment));
}

void CommentMap::append_block(std::string_view name, std::string_view comment,
                              std::optional<std::string_view> listed) {
  make_room(entries_);
  make_room(listed_);
  entries_.emplace_back(name, comment);
  listed_.push_back(listed);
}

void CommentMap::index_blocks() {
  if (indexed_ == entries_.size()) return;
  // The index is made for every block at once: no name is hashed twice.
  if (slots_.size() < 2 * entries_.size()) rebuild_index(std::bit_ceil(2 * entries_.size()));
  constexpr size_t kAhead = 8;  // names whose slots are loaded ahead
  size_t kept = indexed_;
  for (size_t i = indexed_; i < entries_.size(); ++i) {
    if (i + kAhead < entries_.size())
      __builtin_prefetch(&slots_[name_hash(entries_[i + kAhead].first) & (slots_.size() - 1)]);
    const Entry entry = entries_[i];
    const std::optional<std::string_view> listed = listed_[i];
    const uint64_t hash = name_hash(entry.first);
    const size_t slot = slot_of(entry.first, hash);
    if (slots_[slot] != 0) {
      // A name given again keeps its place and takes the later block.
      const size_t at = slot_position(slots_[slot]);
      earlier_[at].emplace_back(entries_[at].second, listed_[at]);
      entries_[at].second = entry.second;
      listed_[at] = listed;
      continue;
    }
    // kept never passes i, so moving the entry down overwrites only itself or a duplicate already
    // merged. Blocks a, b, a leave a, b, with the second a's block as the comment at position 0.
    entries_[kept] = entry;
    listed_[kept] = listed;
    slots_[slot] = slot_tag(hash) | ++kept;
  }
  entries_.resize(kept);
  listed_.resize(kept);
  indexed_ = kept;
}

void CommentMap::set_kept_entry(std::string_view name, std::string_view comment,
                                std::optional<std::string_view> listed) {
  index_blocks();
  // Grows so the index stays at most half full with the new name: 8 names in 16 slots, adding a
  // ninth, rebuild into 32.
  if (slots_.size() < 2 * (entries_.size() + 1))
    rebuild_index(std::max<size_t>(16, 2 * slots_.size()));
  const uint64_t hash = name_hash(name);
  const size_t slot = slot_of(name, hash);
  if (slots_[slot] != 0) {
    const size_t at = slot_position(slots_[slot]);
    earlier_[at].emplace_back(entries_[at].second, listed_[at]);
    entries_[at].second = comment;
    listed_[at] = listed;
    return;
  }
  append_block(name, comment, listed);
  // After index_blocks, indexed_ equals the entry count, so the appended entry sits at position
  // indexed_, and its slot stores that plus one.
  slots_[slot] = slot_tag(hash) | ++indexed_;
}

size_t CommentMap::block_count(size_t index) const {
  // No name was repeated, so the hash lookup is skipped.
  if (earlier_.empty()) return 1;
  auto it = earlier_.find(index);
  return it == earlier_.end() ? 1 : it->second.size() + 1;
}

CommentMap::Block CommentMap::block(size_t index, size_t k) const {
  // A k below the earlier count picks an earlier block; any other k gives the current comment.
  if (auto it = earlier_.find(index); it != earlier_.end() && k < it->second.size())
    return {&it->second[k].first, it->second[k].second};
  return {&entries_[index].second, listed_[index]};
}

const std::string_view* CommentMap::find(std::string_view name) const {
  auto index = index_of(name);
  return index ? &entries_[*index].second : nullptr;
}

std::optional<size_t> CommentMap::index_of(std::string_view name) const {
  // No index has been built yet, and slot_of would mask with size minus one on an empty vector.
  if (slots_.empty()) return std::nullopt;
  const uint64_t held = slots_[slot_of(name, name_hash(name))];
  if (held == 0) return std::nullopt;
  return slot_position(held);
}

std::string CommentMap::debug() const {
  std::string out = "{";
  auto pair = [&](std::string_view key, std::string_view value) {
    if (out.size() > 1) out += ", ";
    out += utils::debug_str(key);
    out += ": ";
    out += utils::debug_str(value);
  };
  for (const auto& [name, comment] : entries_) pair(name, comment);
  if (archive_comment_) pair(kArchiveCommentKey, *archive_comment_);
  out += "}";
  return out;
}

}  // namespace quorbit::scriven
