// ZipWriter: a new ZIP archive being written to a path. Entries are copied
// in as stored (raw_copy_file), or written through a compression encoder
// (start_file, write, finish_file); finish() then writes the central
// directory, the ZIP64 end records when the archive needs them, and the end
// record.
//
// Output is tracked by a logical position: entry bytes are queued as source
// ranges and copied file to file in the kernel, adjacent ranges as one copy,
// and the queue is flushed before anything else is written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "platform/file.h"
#include "zip/archive.h"
#include "zip/current_file.h"
#include "zip/records.h"

namespace quorbit::zip {

struct CopySources;  // the archives entries are copied from (raw_copy.cc)
class CopySource;
class EntryExtents;  // where an archive's entries lie (entry_extents.h)

class ZipWriter {
 public:
  // Creates or truncates `path` (write only, mode 0666 before the umask).
  static error::Result<ZipWriter> create(const std::string& path);
  // Writes the archive into `file` from its current position on; `path`
  // names it for the volume handling of finish().
  static error::Result<ZipWriter> from_file(platform::File file, std::string path);

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  // The archive comment, as stored bytes; the last one given wins.
  void set_archive_comment(Bytes comment);

  // Copies the first `length` bytes of `src` verbatim (a self-extracting
  // stub, say), so entries copied after it keep their offsets. Only before
  // any entry.
  error::Result<void> copy_prefix(const platform::File& src, uint64_t length);

  // Appends the entry as stored (local header, name, extra, data and any
  // data descriptor) and records it for the central directory with its
  // current comment and its new offset. Entries of a volume set are read
  // from the volumes their records name.
  error::Result<void> raw_copy_file(const ZipFile& file);
  // The same, taking the entry's record over instead of copying it.
  error::Result<void> raw_copy_file(ZipFile&& file);
  // The same for entry `index` of `archive`, which `extents` were read
  // from, whose place is taken from them instead of from its local header;
  // `comment`, when given, takes the place of the stored comment. A record
  // that needs no ZIP64 change is copied as stored, with its new offset and
  // comment, rather than decoded and written anew.
  error::Result<void> raw_copy_file(const ZipArchive& archive, EntryExtents& extents, size_t index,
                                    std::optional<std::string_view> comment);
  // Makes room for `bytes` more of central directory records.
  void reserve_directory(size_t bytes);

  // Starts a new entry, after completing the one in progress: writes its
  // local header (moving to a new volume first when a volume size is set
  // and the header would not fit in this one) and sets up its encoder.
  error::Result<void> start_file(Bytes name, EntryOptions options);
  // Writes data of the entry in progress: compressed and encrypted as the
  // entry asks, or as given for a raw entry. Data that passes the volume
  // size goes on in a new volume. On failure the entry is abandoned.
  error::Result<void> write(std::string_view data);
  // Completes the entry in progress: sizes and CRC-32 into its local header,
  // its record onto the central directory list. Fails with "No current file
  // to finish" when there is none.
  error::Result<FinishedFile> finish_file();
  bool has_current_file() const { return current_file_.has_value(); }

  // Completes the entry in progress, then writes the central directory and
  // end records after the last entry.
  error::Result<void> finish();

  // The records of the entries added so far, decoded on demand.
  const std::vector<CentralDirectoryHeader>& headers() const;
  size_t entry_count() const { return entry_count_; }
  const ArchiveInfo& info() const { return info_; }
  const std::string& path() const { return path_; }
  const std::string& base_path() const { return base_path_; }
  // Where the next byte will land in the output.
  uint64_t position() const { return position_; }

  // Volume splitting: with a size set, the end records number their disks
  // by volume and finish() closes off the last volume.
  void set_split_size(std::optional<uint64_t> size) { split_size_ = size; }
  std::optional<uint64_t> split_size() const { return split_size_; }
  uint16_t split_number() const { return split_number_; }
  // The name volumes are formed from: base.z01, base.z02 ... (the output
  // path itself until set).
  void set_base_path(std::string base) { base_path_ = std::move(base); }
  void set_verbose(bool verbose) { verbose_ = verbose; }

 private:
  friend struct ZipWriterTestAccess;

  ZipWriter(platform::File file, std::string path, uint64_t position);

  // Queues `length` bytes of `src` at `offset` for the output, joining them
  // to the queued range when they continue it.
  error::Result<void> queue_copy(const std::shared_ptr<const platform::File>& src,
                                 uint64_t offset, uint64_t length);
  // Copies the queued range out.
  error::Result<void> flush_copy();
  // Adds the record of an entry now in the output to the central directory.
  void add_record(const CentralDirectoryHeader& header);
  // Adds `stored`, a record as read from an archive whose narrow fields
  // need no ZIP64 record, placed on disk 0 at `offset` and with `comment`.
  void add_stored_record(std::string_view stored, uint32_t offset, std::string_view comment);
  // Copies the entry whose record is `record` from the archive whose disks
  // are `disks`, and keeps the record.
  error::Result<void> copy_entry(const std::shared_ptr<const ArchiveDisks>& disks,
                                 CentralDirectoryHeader record);
  // Queues `length` bytes at `start` of `source` for the output.
  error::Result<void> queue_extent(CopySource& source, uint64_t start, uint64_t length);
  // Copies `length` bytes at `start` of `source` and keeps `record`,
  // pointed at them.
  error::Result<void> copy_extent(CopySource& source, uint64_t start, uint64_t length,
                                  CentralDirectoryHeader record);
  // Writes `data` after whatever is queued.
  error::Result<void> write_bytes(std::string_view data);
  // Starts writing back to storage what was written since the last call,
  // once enough has gathered, so the final flush to storage is short.
  void start_writeback();
  error::Result<void> close_volume();
  // The refusal of a `field` longer than its 16-bit length can say.
  static error::Error too_long(std::string_view field);

  // The entry in progress (entry_writer.cc).
  error::Result<void> build_encoder(CurrentFile& entry, uint32_t check);
  error::Result<void> write_entry_data(CurrentFile& entry, std::string_view data);
  error::Result<void> feed_encoder(CurrentFile& entry, std::string_view data);
  // Writes `data` as it is, moving to a new volume whenever the volume size
  // is reached, so that no volume grows past it; `entry` is the entry in
  // progress that goes on in the new volume, if any.
  error::Result<void> write_in_volumes(CurrentFile* entry, std::string_view data);
  // Moves bytes written past the volume size into new volumes.
  error::Result<void> spill(CurrentFile& entry);
  // Closes the volume being written under its numbered name and opens the
  // next under the output path; `kept` is the closed volume's length. The
  // entry in progress, if any, goes on in the new volume. Returns the
  // closed volume's handle.
  error::Result<platform::File> open_next_volume(CurrentFile* entry, uint64_t kept);
  error::Result<void> sync_position();
  void print_closing(const std::string& name) const;

  platform::File file_;
  // The central directory records of the entries added so far, as they
  // will be written; a field too long for its length is refused at finish.
  Bytes directory_;
  size_t entry_count_ = 0;
  const char* oversized_field_ = nullptr;
  mutable std::vector<CentralDirectoryHeader> decoded_;
  std::optional<CurrentFile> current_file_;
  std::string path_;
  ArchiveInfo info_;
  std::string base_path_;
  std::optional<uint64_t> split_size_;
  uint16_t split_number_ = 1;
  bool verbose_ = false;

  uint64_t position_ = 0;  // logical: written plus queued
  uint64_t written_ = 0;   // actual output position
  uint64_t writeback_from_ = 0;

  struct QueuedCopy {
    std::shared_ptr<const platform::File> src;
    uint64_t offset = 0;
    uint64_t length = 0;
  } queued_;

  std::unique_ptr<CopySources> sources_;
};

}  // namespace quorbit::zip
