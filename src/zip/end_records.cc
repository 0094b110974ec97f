// Finding and reading the end of central directory record and the ZIP64
// end record that a locator right before it names. Such a ZIP64 end record
// is part of the reading whether or not the end record's fields are
// saturated, and its values stand for the end record's, as other readers
// take them (bsdtar, for one, writes both with the real values). It counts
// only when it runs up to the locator (or, behind a prefix, lies right
// before it), and when its reading does not hold, the end record is read
// alone: the bytes that look like a locator, and a record before it, may
// be the end of the directory's last record (a comment a user typed).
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
// highest taken as stored, for the reading to report on. The search hands
// back the reading it took, with the records' fields and the comment, so
// nothing reads the end records again.
#include <algorithm>
#include <string_view>
#include <vector>

#include "utils/log/log.h"
#include "zip/archive.h"
#include "zip/bytes.h"

namespace quorbit::zip {

namespace {

using error::Error;
using error::IoError;

// The end record is looked for in the last 1 MiB of the file.
constexpr uint64_t kSearchWindow = 0x100000;
// Bytes that checking readings may read beyond the file's own length.
constexpr uint64_t kCheckAllowance = 16 << 20;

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
  // `n` bytes of the window from `pos`, all in it.
  std::string_view view(uint64_t pos, size_t n) const {
    return {reinterpret_cast<const char*>(window.data()) + (pos - window_start), n};
  }
};

// An end record signature with the record's fixed part after it.
struct Candidate {
  uint64_t pos = 0;
  EndRecord record;
  bool cut = false;  // its comment runs past the end of the file

  uint64_t end() const { return pos + kEndRecordSize + record.comment_length; }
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
    Candidate c{.pos = tail.window_start + i, .record = EndRecord::parse(p)};
    c.cut = c.end() > tail.length;
    found.push_back(c);
  }
  return found;
}

std::optional<Zip64EndRecord> read_zip64_record(const Tail& tail, uint64_t pos) {
  uint8_t bytes[kZip64EndRecordSize];
  if (!tail.read(pos, bytes)) return std::nullopt;
  return Zip64EndRecord::parse(bytes);
}

// The offset of the ZIP64 end record that the locator before the end record
// at `end_pos` gives.
std::optional<uint64_t> locator_target(const Tail& tail, uint64_t end_pos) {
  uint8_t locator[kZip64LocatorSize];
  if (end_pos < kZip64LocatorSize || !tail.read(end_pos - kZip64LocatorSize, locator) ||
      get_u32(locator) != kZip64LocatorSignature)
    return std::nullopt;
  return get_u64(locator + 8);
}

// The ZIP64 end record that the locator before the end record at `end_pos`
// names, taking its offset as stored.
std::optional<ZipArchive::EndRecords::Zip64> named_zip64_record(const Tail& tail,
                                                                uint64_t end_pos) {
  const std::optional<uint64_t> at = locator_target(tail, end_pos);
  if (!at) return std::nullopt;
  const std::optional<Zip64EndRecord> record = read_zip64_record(tail, *at);
  if (!record) return std::nullopt;
  return ZipArchive::EndRecords::Zip64{.pos = *at, .record = *record};
}

// True when a field of `r` holds its saturation value, which sends readers
// to the ZIP64 end record.
bool has_saturated_field(const EndRecord& r) {
  return r.disk == kSaturated16 || r.cd_disk == kSaturated16 || r.disk_entries == kSaturated16 ||
         r.total_entries == kSaturated16 || r.cd_size == kSaturated32 || r.cd_offset == kSaturated32;
}

// The ZIP64 end record that the locator before the end record at `end_pos`
// names, when it runs up to that locator, as a ZIP64 end record does: one
// that does not belongs to no end record, and the bytes that look like a
// locator are the directory's own (the end of its last record's comment).
std::optional<ZipArchive::EndRecords::Zip64> adjoining_zip64_record(const Tail& tail,
                                                                    uint64_t end_pos) {
  auto zip64 = named_zip64_record(tail, end_pos);
  // The size of the rest counts what follows the first 12 bytes.
  constexpr uint64_t kLead = kZip64EndRecordSize - kZip64EndRecordRest;
  if (!zip64 || saturating_add(zip64->pos, saturating_add(kLead, zip64->record.rest_size)) !=
                    end_pos - kZip64LocatorSize)
    return std::nullopt;
  return zip64;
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
  const Candidate* candidate = nullptr;
  std::optional<ZipArchive::EndRecords::Zip64> zip64;
  uint64_t shift = 0;
  decltype(ZipArchive::EndRecords::directory) directory;
  uint64_t directory_end = 0;
};

// `c` as the end record of an archive whose offsets count from the start
// of the file, with the ZIP64 end record that runs up to the locator before
// it, when there is one. When that reading does not hold, `c` is read
// alone: should its directory then run up to it, the bytes that look like
// the ZIP64 records are the end of the directory's last record.
template <class Holds>
std::optional<Fit> as_stored(const Tail& tail, const Candidate& c, Holds& holds) {
  if (auto zip64 = adjoining_zip64_record(tail, c.pos)) {
    const Zip64EndRecord& rec = zip64->record;
    if (auto directory = holds(rec.cd_offset, rec.cd_size, zip64->pos, rec.total_entries, 0))
      return Fit{.candidate = &c,
                 .zip64 = zip64,
                 .shift = 0,
                 .directory = std::move(directory),
                 .directory_end = zip64->pos};
  }
  const EndRecord& r = c.record;
  auto directory = holds(r.cd_offset, r.cd_size, c.pos, r.total_entries, 0);
  if (!directory) return std::nullopt;
  return Fit{.candidate = &c,
             .zip64 = std::nullopt,
             .shift = 0,
             .directory = std::move(directory),
             .directory_end = c.pos};
}

// `c` as the end record of a single archive with bytes before it that its
// offsets do not count: its directory, and the ZIP64 end record when the
// locator before `c` stands right after one, lie right before the records
// that follow them, and every offset is short by the same number of bytes.
// When the reading with that ZIP64 end record does not hold, `c` is read
// alone, as in as_stored.
template <class Holds>
std::optional<Fit> behind_a_prefix(const Tail& tail, const Candidate& c, Holds& holds) {
  const std::optional<uint64_t> at = locator_target(tail, c.pos);
  if (at && c.pos >= kZip64LocatorSize + kZip64EndRecordSize) {
    const uint64_t record_pos = c.pos - kZip64LocatorSize - kZip64EndRecordSize;
    const auto rec = read_zip64_record(tail, record_pos);
    if (rec && rec->rest_size == kZip64EndRecordRest && rec->disk == 0 && rec->cd_disk == 0 &&
        record_pos > *at && rec->cd_size <= record_pos) {
      const uint64_t shift = record_pos - *at;
      const uint64_t start = record_pos - rec->cd_size;
      if (start >= rec->cd_offset && start - rec->cd_offset == shift) {
        if (auto directory = holds(start, rec->cd_size, record_pos, rec->total_entries, shift))
          return Fit{.candidate = &c,
                     .zip64 = ZipArchive::EndRecords::Zip64{.pos = record_pos, .record = *rec},
                     .shift = shift,
                     .directory = std::move(directory),
                     .directory_end = record_pos};
      }
    }
  }
  const EndRecord& r = c.record;
  if (r.disk != 0 || r.cd_disk != 0 || r.cd_size > c.pos) return std::nullopt;
  const uint64_t start = c.pos - r.cd_size;
  if (start <= r.cd_offset) return std::nullopt;
  const uint64_t shift = start - r.cd_offset;
  auto directory = holds(start, r.cd_size, c.pos, r.total_entries, shift);
  if (!directory) return std::nullopt;
  return Fit{.candidate = &c,
             .zip64 = std::nullopt,
             .shift = shift,
             .directory = std::move(directory),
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
std::optional<Fit> first_from_end(const std::vector<Candidate>& found, Fits fits) {
  std::optional<Fit> chosen;
  for (const Candidate& c : found) {
    if (chosen) {
      const Candidate& taken = *chosen->candidate;
      // No comment reaches from further back.
      if (c.pos + kEndRecordSize + kMaxFieldLength < taken.pos + kEndRecordSize) break;
      if (c.pos + kEndRecordSize > taken.pos || c.end() < taken.end()) continue;
      // Nothing can take over from a record as stored whose directory lies
      // after this one.
      if (chosen->directory_end > c.pos && chosen->shift == 0) continue;
    }
    auto fit = fits(c);
    if (!fit) continue;
    if (chosen && chosen->directory_end > c.pos && fit->shift > 0) continue;
    chosen = std::move(fit);
  }
  return chosen;
}

// The first end record signature after `from`, up to the end of the file.
std::optional<uint64_t> signature_after(const Tail& tail, uint64_t from) {
  for (uint64_t i = from - tail.window_start; i + 4 <= tail.window.size(); ++i)
    if (get_u32(&tail.window[i]) == kEndRecordSignature) return tail.window_start + i;
  return std::nullopt;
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
  std::optional<Fit> fit = first_from_end(found, [&](const Candidate& c) {
    if (auto stored = as_stored(tail, c, holds)) return stored;
    return behind_a_prefix(tail, c, holds);
  });
  if (failure) return std::unexpected(std::move(*failure));
  if (exhausted)
    return std::unexpected(Error(IoError::invalid_data(
        "Too many end records name a central directory to tell which is the archive's")));

  EndRecords place;
  const Candidate* taken = nullptr;
  if (fit) {
    taken = fit->candidate;
    place.zip64 = fit->zip64;
    place.shift = fit->shift;
    place.directory = std::move(fit->directory);
  } else if (const auto whole = std::find_if(found.begin(), found.end(),
                                             [](const Candidate& c) { return !c.cut; });
             whole != found.end()) {
    // Nothing consistent: the highest record that fits, whose directory the
    // reading then reports on, with the ZIP64 end record that runs up to its
    // locator, or else, when its saturated fields send readers to one, the
    // one its locator names as stored.
    taken = &*whole;
    place.zip64 = adjoining_zip64_record(tail, whole->pos);
    if (!place.zip64 && has_saturated_field(whole->record))
      place.zip64 = named_zip64_record(tail, whole->pos);
  } else {
    // Signature bytes without room for the record and its comment: the
    // highest, whose reading then reports the truncation.
    std::optional<uint64_t> last;
    for (size_t i = tail.window.size() >= 4 ? tail.window.size() - 4 + 1 : 0; i-- > 0;) {
      if (get_u32(&tail.window[i]) == kEndRecordSignature) {
        last = tail.window_start + i;
        break;
      }
    }
    if (!last) return std::unexpected(Error::msg("not found end record signature"));
    place.pos = *last;
    place.cut = true;
  }
  if (taken) {
    place.pos = taken->pos;
    place.record = taken->record;
    place.cut = taken->cut;
  }
  if (!place.cut) {
    const uint64_t comment = place.pos + kEndRecordSize;
    const uint64_t end = comment + place.record.comment_length;
    place.comment.assign(tail.view(comment, place.record.comment_length));
    // An end record signature after the archive and its comment: the bytes
    // there are more than trailing junk, a later archive that could not be
    // read.
    place.later_end_record = signature_after(tail, end);
  }
  LOG_DEBUG("quorbit::zip", "end find end record signature at ", place.pos);
  return place;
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
  if (place.cut) return std::unexpected(Error(IoError::unexpected_eof()));

  ArchiveInfo info;
  uint32_t disk = place.record.disk;
  uint32_t cd_disk = place.record.cd_disk;
  info.total_entries = place.record.total_entries;
  info.cd_size = place.record.cd_size;
  info.cd_offset = place.record.cd_offset;
  info.comment_bytes = std::move(place.comment);
  info.later_end_record = place.later_end_record;
  if (place.zip64) {
    const Zip64EndRecord& rec = place.zip64->record;
    disk = rec.disk;
    cd_disk = rec.cd_disk;
    info.zip64_total_entries = rec.total_entries;
    info.zip64_cd_size = rec.cd_size;
    info.zip64_cd_offset = rec.cd_offset;
    info.is_zip64 = true;
    LOG_DEBUG("quorbit::zip", "Detected ZIP64 format");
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
  for (const std::optional<uint64_t> after :
       {place.zip64 ? std::optional(place.zip64->pos) : std::nullopt,
        std::optional<uint64_t>(place.pos)}) {
    if (after && *after >= start) {
      info.directory_end = *after;
      break;
    }
  }
  return EndReading{.info = std::move(info), .disk = disk, .directory = std::move(place.directory)};
}

}  // namespace quorbit::zip
