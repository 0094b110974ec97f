// ScrivenError: the comment editor's own failures, each a variant with one
// text. Its display text becomes the message of an Error.
#pragma once

#include <string>

namespace quorbit::error {

class ScrivenError {
 public:
  enum class Kind {
    InvalidArguments,
    InvalidCommentFormat,
    ArchiveNotFound,
    NothingToDo,
    PatternError,
  };

  ScrivenError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  static ScrivenError invalid_arguments(std::string text) {
    return {Kind::InvalidArguments, std::move(text)};
  }
  static ScrivenError invalid_comment_format(std::string text) {
    return {Kind::InvalidCommentFormat, std::move(text)};
  }
  static ScrivenError archive_not_found(std::string text) {
    return {Kind::ArchiveNotFound, std::move(text)};
  }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

  // "quorbitscriven error: Invalid command arguments (text)" and the like.
  std::string display() const;
  // The variant's name and the debug form of its text: ArchiveNotFound("a.zip").
  std::string debug() const;

 private:
  Kind kind_;
  std::string text_;
};

}  // namespace quorbit::error
