// ZipArchive: an open archive (a single file, or a volume set read from its
// last volume) with its disks, its central directory records and its
// end-record summary. ZipFile: one entry handed out by it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "platform/file.h"
#include "zip/disks.h"
#include "zip/records.h"

namespace quorbit::zip {

// Summary of the end records.
struct ArchiveInfo {
  uint16_t total_entries = 0;  // records in the whole directory, not only on this disk
  uint32_t cd_size = 0;
  uint32_t cd_offset = 0;
  Bytes comment_bytes;  // the archive comment, as stored
  bool is_zip64 = false;
  std::optional<uint64_t> zip64_total_entries;
  std::optional<uint64_t> zip64_cd_size;
  std::optional<uint64_t> zip64_cd_offset;

  // Where the reader found the archive in the file it read. An archive with
  // bytes put in front of it after it was made counts its offsets from its
  // own start, `offset_shift` bytes into the file.
  uint64_t offset_shift = 0;
  // Where the directory's records must end: the ZIP64 end record or the end
  // record; absent, the end of the file.
  std::optional<uint64_t> directory_end;
  // An end record signature after the archive and its comment: the start
  // of a later archive that could not be read, which a rewrite would drop.
  std::optional<uint64_t> later_end_record;

  uint64_t true_total_entries() const { return zip64_total_entries.value_or(total_entries); }
  // The directory's offset as stored, and its position in the file.
  uint64_t true_cd_offset() const { return zip64_cd_offset.value_or(cd_offset); }
  uint64_t directory_start() const;
};

// The variable-length fields of one central directory record, viewed in
// place in the archive's copy of the directory.
struct StoredRecord {
  uint64_t local_header_offset = 0;  // from the ZIP64 record when saturated
  std::string_view file_name;
  std::string_view extra_field;
  std::string_view file_comment;
};

// Where an entry's bytes lie, as its central record says: what finding them
// takes, without decoding the whole record. Values come from the ZIP64
// record where the narrow fields are saturated.
struct EntryPlace {
  std::string_view name;  // as stored, for reports; lives as long as the record
  uint32_t disk = 0;
  uint64_t local_header_offset = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint32_t crc32 = 0;
  uint16_t flags = 0;
  bool narrow_sizes_saturated = false;  // a data descriptor may then hold 8-byte sizes

  static EntryPlace of(const CentralDirectoryHeader& header);
  // The name as reports show it: read as listed, quoted, with control
  // characters escaped.
  std::string listed_name() const;
};

class ZipFile {
 public:
  CentralDirectoryHeader header;

  // The entry name and comment as text (invalid UTF-8 replaced by U+FFFD).
  std::string name() const;
  std::string comments() const;
  void set_comments(Bytes comment);

  // The archive's disks, shared with the archive.
  const std::shared_ptr<const ArchiveDisks>& disks() const { return disks_; }
  // Offset of the local header within the disk that holds it.
  uint64_t local_header_offset() const { return header.true_local_header_offset(); }
  // First byte of the data and the byte after it, as positions in the
  // archive's disks laid end to end (in the file, for an archive that is
  // one), found where the disks place the local header and read from it
  // on first use. A local header past the end of the disks is taken to
  // match the central record; the disks refuse one that they cannot place
  // (ArchiveDisks::entry_start).
  error::Result<uint64_t> data_start() const;
  error::Result<uint64_t> data_end() const;

 private:
  friend class ZipArchive;
  std::shared_ptr<const ArchiveDisks> disks_;
  mutable std::optional<uint64_t> data_start_;
};

class ZipArchive {
  // The central directory as read from the file, shared by copies of the
  // archive (central_directory.cc).
  struct Directory;

 public:
  // Opens the archive at `path` (bytes as the OS takes them) for reading.
  static error::Result<ZipArchive> open(const std::string& path);

  // The end records of the archive in a file, as the search read them: the
  // reading it found consistent, else the highest end record it could find,
  // for the reading to report on. Nothing reads them again.
  struct EndRecords {
    uint64_t pos = 0;  // of the end record
    EndRecord record;  // its fixed part
    Bytes comment;     // the archive comment
    // The end record or its comment runs past the end of the file: the
    // record's fields and comment are not there.
    bool cut = false;
    // The ZIP64 end record that the locator right before the end record
    // names; its values stand for the end record's, saturated or not.
    struct Zip64 {
      uint64_t pos = 0;
      Zip64EndRecord record;
    };
    std::optional<Zip64> zip64;
    uint64_t shift = 0;  // bytes before the archive that its offsets do not count
    // An end record signature after the archive and its comment.
    std::optional<uint64_t> later_end_record;
    // The directory, read while checking that it runs up to the end
    // records; absent when no reading of any end record holds.
    std::shared_ptr<const Directory> directory;
  };

  static error::Result<ArchiveInfo> read_archive_info(platform::File& file);
  // The end record is the first candidate, from the end of the file
  // backwards, whose directory runs up to it (see end_records.cc).
  static error::Result<EndRecords> find_end_records(const platform::File& file, uint64_t length);
  // The position of the end record that find_end_records takes (the highest
  // signature, when the file is cut short inside the record or its comment);
  // fails with "not found end record signature" when the search window
  // holds none.
  static error::Result<uint64_t> find_end_record_signature(const platform::File& file,
                                                           uint64_t length);
  static error::Result<std::vector<CentralDirectoryHeader>> read_central_directory_headers(
      platform::File& file, const ArchiveInfo& info);

  error::Result<ZipFile> by_index_raw(size_t index) const;
  error::Result<ZipFile> get_zip_file(const CentralDirectoryHeader& header) const;

  // Number of central directory records.
  size_t entry_count() const;
  // Bytes of all the central directory records.
  size_t directory_size() const;
  // Record `index` (below entry_count()) as stored, without decoding it;
  // the views live as long as this archive or a copy of it.
  StoredRecord stored_record(size_t index) const;
  // The bytes of record `index` (below entry_count()) as stored: fixed
  // part, name, extra field and comment.
  std::string_view record_bytes(size_t index) const;
  // The place of entry `index` (below entry_count()).
  EntryPlace entry_place(size_t index) const;
  // Every record decoded, built on first use.
  const std::vector<CentralDirectoryHeader>& headers() const;
  const ArchiveInfo& info() const { return info_; }
  // The files of the archive's disks, as found when it was opened.
  const std::shared_ptr<const ArchiveDisks>& disks() const { return disks_; }

 private:
  // What reading the end records gives: their summary, the number of the
  // disk that holds them (from the ZIP64 end record when there is one), and
  // the directory when the search read it.
  struct EndReading {
    ArchiveInfo info;
    uint32_t disk = 0;
    std::shared_ptr<const Directory> directory;
  };
  static error::Result<EndReading> read_end(platform::File& file);
  // The directory `info` names; `walked`, when the search read it.
  static error::Result<std::shared_ptr<const Directory>> read_directory(
      platform::File& file, const ArchiveInfo& info,
      std::shared_ptr<const Directory> walked = nullptr);
  // The directory whose records run from `start` exactly up to `end` in a
  // file of `length` bytes, at least `count` of them, their offsets counted
  // `shift` bytes into the file; null when they do not.
  static error::Result<std::shared_ptr<const Directory>> directory_running_to(
      const platform::File& file, uint64_t start, uint64_t end, uint64_t length, uint64_t count,
      uint64_t shift);

  std::shared_ptr<const ArchiveDisks> disks_;
  std::shared_ptr<const Directory> directory_;
  ArchiveInfo info_;
};

}  // namespace quorbit::zip
