// The temporary file a rewritten archive is built in: created exclusively,
// owner-only, under a fresh ".tmp" name, and removed unless it was moved
// into place.
#pragma once

#include <string>

#include "error/error.h"
#include "platform/file.h"

namespace quorbit::scriven {

class TempFile : public error::Attachment {
 public:
  // Creates ".tmpXXXXXX" (six letters or digits) in `dir`, made absolute
  // against the current directory when relative (empty: the current one).
  static error::Result<TempFile> create_in(const std::string& dir);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() override;

  const std::string& path() const { return path_; }
  platform::File& file() { return file_; }

  // Renames the file over `target`; from then on it is not removed.
  error::IoResult<void> persist(const std::string& target);

 private:
  TempFile(std::string path, platform::File file) : path_(std::move(path)), file_(std::move(file)) {}

  std::string path_;
  platform::File file_;
  bool keep_ = false;
};

}  // namespace quorbit::scriven
