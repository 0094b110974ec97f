// The temporary file a rewritten archive is built in: created exclusively,
// owner-only, under a fresh ".tmp" name, and removed unless it was moved
// into place. Its name is opened only once: whatever writes the file uses
// the handle made then. Attached to an Error, it is removed when the error
// is released, and the report then says where it was left if that failed.
#pragma once

#include <optional>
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
  // is persisted or released (one such file at a time); the value says what
  // becomes of the signals once it is persisted.
  static error::Result<TempFile> create_in(
      const std::string& dir,
      std::optional<platform::OnceDisarmed> remove_on_interrupt = std::nullopt);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() override;

  const std::string& path() const { return path_; }
  platform::File& file() { return file_; }

  // Renames the file over `target`; from then on it is not removed, not
  // even by an interrupt.
  error::IoResult<void> persist(const std::string& target);

  // Removes the file now, for a run that ends with `failure`; when it cannot
  // be removed, the failure's report says where it was left.
  error::Error discard(error::Error failure);
  // Removes the file now; returns the note for the report when that fails.
  std::string release() override;

 private:
  TempFile(std::string path, platform::File file, platform::RemoveOnInterrupt guard)
      : path_(std::move(path)), file_(std::move(file)), guard_(std::move(guard)) {}

  // Removes the file unless it was persisted or removed before, and puts
  // the signal handling back; 0, or the errno of a failed removal. Needs no
  // memory, so it can run on the way out of a run that ran out of it.
  int remove_now() noexcept;

  std::string path_;
  platform::File file_;
  platform::RemoveOnInterrupt guard_;
  bool keep_ = false;
};

}  // namespace quorbit::scriven
