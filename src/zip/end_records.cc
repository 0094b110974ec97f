// Finding and reading the end of central directory record and, when its
// fields are saturated, the ZIP64 locator and ZIP64 end record.
//
// Signature bytes can stand anywhere: in stored data, in an archive comment
// (even a whole record or a whole archive there), in bytes after the
// archive, and a central directory record anywhere a stored offset may land
// (in the directory of another archive joined before this one). A candidate
// counts as the end record only when a reading of it is consistent as a
// whole: the directory it names, of the size it gives, runs record after
// record (closed, perhaps, by a digital signature record) up to its end
// records (the ZIP64 end record when it has one, which runs up to its
// locator). One whose comment runs past the end of the file is still the
// end record of a file cut short, whose reading then fails. A reading
// takes the offsets as stored or, for an archive that had bytes put in
// front of it after it was made (two archives joined, say), shifted by
// those bytes: then its directory lies right before its end records. The
// search takes, from the end of the file backwards, the first candidate with
// a reading that holds; only when none has one are the offsets of the
// highest taken as stored, for the reading to report on.
#include <algorithm>
#include <vector>

#include "utils/log/log.h"
#include "utils/text.h"
#include "zip/archive.h"
#include "zip/bytes.h"

namespace quorbit::zip {

namespace {

using error::Error;
using error::IoError;

// The end record is looked for in the last 1 MiB of the file.
constexpr uint64_t kSearchWindow = 0x100000;
constexpr uint64_t kMaxComment = 0xFFFF;
// Bytes that checking readings may read beyond the file's own length.
constexpr uint64_t kCheckAllowance = 16 << 20;
// The size-of-the-rest field of a ZIP64 end record without extensible data.
constexpr uint64_t kZip64EndRecordRest = kZip64EndRecordSize - 12;

std::span<uint8_t> as_span(std::vector<uint8_t>& v) { return {v.data(), v.size()}; }

// The end of the file, read once: the search window, with reads beyond it
// going to the file.
struct Tail {
  const platform::File& file;
  uint64_t length;
  uint64_t window_start;
  std::vector<uint8_t> window;

  bool read(uint64_t pos, std::span<uint8_t> out) const {
    if (pos > length || length - pos < out.size()) return false;
    if (pos >= window_start) {
      std::copy_n(window.begin() + static_cast<ptrdiff_t>(pos - window_start), out.size(),
                  out.begin());
      return true;
    }
    return file.read_exact_at(pos, out).has_value();
  }
};

// The fields of an end record candidate that tell whether it is one.
struct Candidate {
  uint64_t pos = 0;
  uint16_t disk = 0;
  uint16_t cd_disk = 0;
  uint16_t entries = 0;  // on this disk
  uint16_t total = 0;
  uint32_t cd_size = 0;
  uint32_t cd_offset = 0;
  uint16_t comment_len = 0;
  bool cut = false;  // its comment runs past the end of the file

  // A saturated field sends a reader to the ZIP64 end record.
  bool wide() const {
    return cd_offset == kSaturated32 || cd_size == kSaturated32 || entries == kSaturated16 ||
           disk == kSaturated16;
  }
  uint64_t end() const { return pos + kEndRecordSize + comment_len; }
};

// The candidates whose fixed part lies whole in the file, from the end of
// the file backwards. One whose comment runs past the end of the file is
// kept, marked cut: when it is the archive's end record, the file was cut
// short, and an archive before it must not be read in its place.
std::vector<Candidate> candidates(const Tail& tail) {
  std::vector<Candidate> found;
  const size_t size = tail.window.size();
  for (size_t i = size >= kEndRecordSize ? size - kEndRecordSize + 1 : 0; i-- > 0;) {
    const uint8_t* p = tail.window.data() + i;
    if (get_u32(p) != kEndRecordSignature) continue;
    Candidate c{.pos = tail.window_start + i,
                .disk = get_u16(p + 4),
                .cd_disk = get_u16(p + 6),
                .entries = get_u16(p + 8),
                .total = get_u16(p + 10),
                .cd_size = get_u32(p + 12),
                .cd_offset = get_u32(p + 16),
                .comment_len = get_u16(p + 20)};
    c.cut = c.end() > tail.length;
    found.push_back(c);
  }
  return found;
}

// The ZIP64 end record fields that place the directory.
struct Zip64Record {
  uint64_t rest_size = 0;
  uint32_t disk = 0;
  uint32_t cd_disk = 0;
  uint64_t entries = 0;  // total
  uint64_t cd_size = 0;
  uint64_t cd_offset = 0;
};

// The fixed part of a ZIP64 end record, when its signature is right.
std::optional<Zip64Record> parse_zip64_record(std::span<const uint8_t, kZip64EndRecordSize> bytes) {
  if (get_u32(bytes.data()) != kZip64EndRecordSignature) return std::nullopt;
  ByteReader r(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  r.skip(4);
  Zip64Record rec;
  rec.rest_size = r.u64();
  r.skip(4);
  rec.disk = r.u32();
  rec.cd_disk = r.u32();
  r.skip(8);
  rec.entries = r.u64();
  rec.cd_size = r.u64();
  rec.cd_offset = r.u64();
  return rec;
}

std::optional<Zip64Record> read_zip64_record(const Tail& tail, uint64_t pos) {
  uint8_t bytes[kZip64EndRecordSize];
  if (!tail.read(pos, bytes)) return std::nullopt;
  return parse_zip64_record(bytes);
}

// The offset of the ZIP64 end record that the locator before the end record
// at `end_pos` gives.
std::optional<uint64_t> locator_target(const Tail& tail, uint64_t end_pos) {
  uint8_t locator[kZip64LocatorSize];
  if (end_pos < kZip64LocatorSize || !tail.read(end_pos - kZip64LocatorSize, locator) ||
      get_u32(locator) != kZip64LocatorSignature)
    return std::nullopt;
  ByteReader r(std::string_view(reinterpret_cast<const char*>(locator), sizeof locator));
  r.skip(8);
  return r.u64();
}

// True when a directory of `size` bytes can begin at `start`: a central
// directory record's signature stands there, or the directory is empty.
bool directory_begins_at(const Tail& tail, uint64_t start, uint64_t size) {
  if (size == 0) return true;
  uint8_t signature[4];
  return tail.read(start, signature) && get_u32(signature) == kCentralHeaderSignature;
}

// A reading of a candidate that holds, with the end of the directory it
// names.
struct Fit {
  ZipArchive::EndRecords place;
  uint64_t directory_end = 0;
};

// `c` as the end record of an archive whose offsets count from the start
// of the file: its ZIP64 end record, when it has one, runs up to the
// locator before it.
template <class Holds>
std::optional<Fit> as_stored(const Tail& tail, const Candidate& c, Holds& holds) {
  if (c.wide()) {
    if (auto at = locator_target(tail, c.pos)) {
      if (auto rec = read_zip64_record(tail, *at)) {
        if (saturating_add(*at, saturating_add(12, rec->rest_size)) != c.pos - kZip64LocatorSize)
          return std::nullopt;
        auto directory = holds(rec->cd_offset, rec->cd_size, *at, rec->entries, 0);
        if (!directory) return std::nullopt;
        return Fit{.place = {.pos = c.pos, .zip64_pos = *at, .directory = std::move(directory)},
                   .directory_end = *at};
      }
    }
  }
  auto directory = holds(c.cd_offset, c.cd_size, c.pos, c.total, 0);
  if (!directory) return std::nullopt;
  return Fit{.place = {.pos = c.pos, .zip64_pos = std::nullopt, .directory = std::move(directory)},
             .directory_end = c.pos};
}

// `c` as the end record of a single archive with bytes before it that its
// offsets do not count: its directory, and the ZIP64 end record when it has
// one, lie right before the records that follow them, and every offset is
// short by the same number of bytes.
template <class Holds>
std::optional<Fit> behind_a_prefix(const Tail& tail, const Candidate& c, Holds& holds) {
  if (c.wide()) {
    if (auto at = locator_target(tail, c.pos)) {
      if (c.pos < kZip64LocatorSize + kZip64EndRecordSize) return std::nullopt;
      const uint64_t record_pos = c.pos - kZip64LocatorSize - kZip64EndRecordSize;
      auto rec = read_zip64_record(tail, record_pos);
      if (!rec || rec->rest_size != kZip64EndRecordRest || rec->disk != 0 || rec->cd_disk != 0 ||
          record_pos <= *at || rec->cd_size > record_pos)
        return std::nullopt;
      const uint64_t shift = record_pos - *at;
      const uint64_t start = record_pos - rec->cd_size;
      if (start < rec->cd_offset || start - rec->cd_offset != shift) return std::nullopt;
      auto directory = holds(start, rec->cd_size, record_pos, rec->entries, shift);
      if (!directory) return std::nullopt;
      return Fit{.place = {.pos = c.pos,
                           .zip64_pos = record_pos,
                           .shift = shift,
                           .directory = std::move(directory)},
                 .directory_end = record_pos};
    }
  }
  if (c.disk != 0 || c.cd_disk != 0 || c.cd_size > c.pos) return std::nullopt;
  const uint64_t start = c.pos - c.cd_size;
  if (start <= c.cd_offset) return std::nullopt;
  const uint64_t shift = start - c.cd_offset;
  auto directory = holds(start, c.cd_size, c.pos, c.total, shift);
  if (!directory) return std::nullopt;
  return Fit{.place = {.pos = c.pos,
                       .zip64_pos = std::nullopt,
                       .shift = shift,
                       .directory = std::move(directory)},
             .directory_end = c.pos};
}

// The first candidate, from the end backwards, that `fits`; but it is part
// of the comment of an earlier candidate that fits too and holds it, comment
// and all, when it names a directory before that earlier one (a look-alike
// at the end of an archive comment), or when only a prefix lets it fit and
// the earlier one fits as stored (an archive kept in an archive comment).
// A look-alike in entry data or in the directory never takes over from the
// end record after it, whose directory lies after the look-alike.
template <class Fits>
std::optional<ZipArchive::EndRecords> first_from_end(const std::vector<Candidate>& found,
                                                     Fits fits) {
  std::optional<Fit> chosen;
  uint64_t chosen_end = 0;  // of the chosen record's comment
  for (const Candidate& c : found) {
    if (chosen) {
      // No comment reaches from further back.
      if (c.pos + kEndRecordSize + kMaxComment < chosen->place.pos + kEndRecordSize) break;
      if (c.pos + kEndRecordSize > chosen->place.pos || c.end() < chosen_end) continue;
      // Nothing can take over from a record as stored whose directory lies
      // after this one.
      if (chosen->directory_end > c.pos && chosen->place.shift == 0) continue;
    }
    auto fit = fits(c);
    if (!fit) continue;
    if (chosen && chosen->directory_end > c.pos && fit->place.shift > 0) continue;
    chosen = std::move(fit);
    chosen_end = c.end();
  }
  if (!chosen) return std::nullopt;
  return std::move(chosen->place);
}

}  // namespace

uint64_t ArchiveInfo::directory_start() const {
  return saturating_add(true_cd_offset(), offset_shift);
}

error::Result<ZipArchive::EndRecords> ZipArchive::find_end_records(const platform::File& file,
                                                                   uint64_t length) {
  LOG_DEBUG("quorbit::zip", "start find end record signature...");
  Tail tail{.file = file,
            .length = length,
            .window_start = length - std::min(length, kSearchWindow),
            .window = {}};
  tail.window.resize(static_cast<size_t>(length - tail.window_start));
  QUORBIT_TRY(error::lift(file.read_exact_at(tail.window_start, as_span(tail.window))));

  // A reading holds when the directory it names, of the size it gives,
  // runs record after record up to its end records. Each check reads that
  // directory once, and the one that holds is kept; the bytes all checks
  // may read are bounded, so a file crafted full of end records that name
  // directories cannot make the search read it over and over.
  uint64_t allowance = saturating_add(length, kCheckAllowance);
  bool exhausted = false;
  std::optional<Error> failure;
  auto holds = [&](uint64_t start, uint64_t size, uint64_t end, uint64_t count,
                   uint64_t shift) -> std::shared_ptr<const Directory> {
    if (size > end || end - size != start || end > length ||
        !directory_begins_at(tail, start, size))
      return nullptr;
    if (size > allowance) {
      exhausted = true;
      return nullptr;
    }
    allowance -= size;
    auto directory = directory_running_to(file, start, end, length, count, shift);
    if (!directory) {
      if (!failure) failure = std::move(directory.error());
      return nullptr;
    }
    return std::move(*directory);
  };

  const std::vector<Candidate> found = candidates(tail);
  // Each candidate as stored, else behind a prefix, before any further back:
  // the archive at the end of the file is the one read, even when the bytes
  // before it hold an archive of their own.
  std::optional<EndRecords> place = first_from_end(found, [&](const Candidate& c) {
    if (auto fit = as_stored(tail, c, holds)) return fit;
    return behind_a_prefix(tail, c, holds);
  });
  if (failure) return std::unexpected(std::move(*failure));
  if (exhausted)
    return std::unexpected(Error(IoError::invalid_data(
        "Too many end records name a central directory to tell which is the archive's")));
  const auto whole = std::find_if(found.begin(), found.end(),
                                  [](const Candidate& c) { return !c.cut; });
  if (!place && whole != found.end()) {
    // Nothing consistent: the highest record that fits, whose directory the
    // reading then reports on.
    place = EndRecords{
        .pos = whole->pos, .zip64_pos = std::nullopt, .shift = 0, .directory = nullptr};
    if (whole->wide()) {
      auto at = locator_target(tail, place->pos);
      if (at && read_zip64_record(tail, *at)) place->zip64_pos = *at;
    }
  }
  if (!place) {
    // Signature bytes without room for the record and its comment: the
    // highest, whose reading then reports the truncation.
    for (size_t i = tail.window.size() >= 4 ? tail.window.size() - 4 + 1 : 0; i-- > 0;) {
      if (get_u32(&tail.window[i]) == kEndRecordSignature) {
        place = EndRecords{.pos = tail.window_start + i,
                           .zip64_pos = std::nullopt,
                           .shift = 0,
                           .directory = nullptr};
        break;
      }
    }
  }
  if (!place) return std::unexpected(Error::msg("not found end record signature"));
  LOG_DEBUG("quorbit::zip", "end find end record signature at ", place->pos);
  return std::move(*place);
}

error::Result<uint64_t> ZipArchive::find_end_record_signature(const platform::File& file,
                                                              uint64_t length) {
  QUORBIT_TRY_ASSIGN(const EndRecords place, find_end_records(file, length));
  return place.pos;
}

error::Result<ArchiveInfo> ZipArchive::read_archive_info(platform::File& file) {
  QUORBIT_TRY_ASSIGN(auto end, read_end(file));
  return std::move(end.info);
}

error::Result<ZipArchive::EndReading> ZipArchive::read_end(platform::File& file) {
  QUORBIT_TRY_ASSIGN(const uint64_t length, error::lift(file.length()));
  LOG_DEBUG("quorbit::zip", "File size: ", length);
  if (length < kEndRecordSize)
    return std::unexpected(Error(IoError::invalid_data("File too small to be a valid ZIP file")));

  QUORBIT_TRY_ASSIGN(EndRecords place, find_end_records(file, length));
  const uint64_t pos = place.pos;

  uint8_t fixed[kEndRecordSize];
  QUORBIT_TRY(error::lift(file.read_exact_at(pos, fixed)));
  ArchiveInfo info;
  uint32_t disk = get_u16(fixed + 4);
  uint32_t cd_disk = get_u16(fixed + 6);
  info.total_entries = get_u16(fixed + 10);
  info.cd_size = get_u32(fixed + 12);
  info.cd_offset = get_u32(fixed + 16);
  const uint16_t comment_len = get_u16(fixed + 20);
  if (comment_len > 0) {
    std::vector<uint8_t> comment(comment_len);
    QUORBIT_TRY(error::lift(file.read_exact_at(pos + kEndRecordSize, as_span(comment))));
    info.comment_bytes.assign(comment.begin(), comment.end());
    info.comment = utils::utf8_lossy(info.comment_bytes);
  }

  // An end record signature after the archive and its comment: the bytes
  // there are more than trailing junk, a later archive that could not be
  // read. The end record lies in the search window, so they fit in memory.
  if (const uint64_t end = pos + kEndRecordSize + comment_len; end < length) {
    std::vector<uint8_t> after(static_cast<size_t>(length - end));
    QUORBIT_TRY(error::lift(file.read_exact_at(end, as_span(after))));
    for (size_t i = 0; i + 4 <= after.size(); ++i) {
      if (get_u32(&after[i]) == kEndRecordSignature) {
        info.later_end_record = end + i;
        break;
      }
    }
  }

  if (place.zip64_pos) {
    uint8_t bytes[kZip64EndRecordSize];
    std::optional<Zip64Record> rec;
    if (file.read_exact_at(*place.zip64_pos, bytes)) rec = parse_zip64_record(bytes);
    if (rec) {
      // A saturated disk number stands in the ZIP64 end record.
      if (disk == kSaturated16) disk = rec->disk;
      if (cd_disk == kSaturated16) cd_disk = rec->cd_disk;
      info.zip64_total_entries = rec->entries;
      info.zip64_cd_size = rec->cd_size;
      info.zip64_cd_offset = rec->cd_offset;
      info.is_zip64 = true;
      LOG_DEBUG("quorbit::zip", "Detected ZIP64 format");
    }
  }
  info.offset_shift = place.shift;
  // The directory is read from this file alone: one that starts on an
  // earlier disk would be read from some other offset here.
  if (cd_disk != disk)
    return std::unexpected(Error(IoError::invalid_data(
        "Central directory starts on disk " + std::to_string(cd_disk) +
        ", not on the last disk " + std::to_string(disk) +
        ": a split archive whose directory spans volumes is not supported")));

  // The directory's records end where the first record after them begins.
  const uint64_t start = info.directory_start();
  for (const std::optional<uint64_t> after : {info.is_zip64 ? place.zip64_pos : std::nullopt,
                                              std::optional<uint64_t>(pos)}) {
    if (after && *after >= start) {
      info.directory_end = *after;
      break;
    }
  }
  return EndReading{.info = std::move(info), .disk = disk, .directory = std::move(place.directory)};
}

}  // namespace quorbit::zip
