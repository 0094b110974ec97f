// The temporary file a rewritten archive is built in: created exclusively,
// owner-only, under a fresh ".tmp" name, and removed unless it was moved
// into place. Its name is opened only once: whatever writes the file uses
// the handle made then.
#pragma once

#include <string>

#include "error/error.h"
#include "platform/file.h"
#include "platform/interrupt.h"

namespace quorbit::scriven {

class TempFile : public error::Attachment {
 public:
  // Creates ".tmpXXXXXX" (six letters or digits) in `dir`, made absolute
  // against the current directory when relative (empty: the current one).
  // With `remove_on_interrupt`, every signal that would end the process
  // removes the file and then ends it (platform/interrupt.h) until the file
  // is persisted or released (one such file at a time).
  static error::Result<TempFile> create_in(const std::string& dir,
                                           bool remove_on_interrupt = false);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() override;

  const std::string& path() const { return path_; }
  platform::File& file() { return file_; }

  // Renames the file over `target`; from then on it is not removed, not
  // even by an interrupt.
  error::IoResult<void> persist(const std::string& target);

 private:
  TempFile(std::string path, platform::File file, platform::RemoveOnInterrupt guard)
      : path_(std::move(path)), file_(std::move(file)), guard_(std::move(guard)) {}

  std::string path_;
  platform::File file_;
  platform::RemoveOnInterrupt guard_;
  bool keep_ = false;
};

}  // namespace quorbit::scriven
