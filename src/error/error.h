// Error: the one failure value of the library and the command. It carries a
// message and the causes that led to it, outermost first. It is made where
// an operation fails and then travels unchanged to the entry point, which
// reports it once.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "error/io_error.h"

namespace quorbit::error {

class ScrivenError;

// Something an Error keeps alive until it is released, such as a temporary
// file that could not be moved into place.
class Attachment {
 public:
  virtual ~Attachment() = default;
  // Lets go of what it holds now; returns what the failure report must add
  // about it (where a file that could not be removed was left), or "".
  virtual std::string release() = 0;
};

class Error {
 public:
  // A fixed or formatted message, without causes.
  static Error msg(std::string message);
  // The failed rename that puts the rewritten archive in place; the error
  // holds `keep` (the temporary file) until it is released.
  static Error persist(IoError io, std::unique_ptr<Attachment> keep);
  // A context message for a failed I/O operation; the I/O error becomes
  // the first cause.
  static Error context(std::string message, IoError io);

  Error(IoError io);                  // NOLINT: conversion is intended
  Error(const ScrivenError& err);     // NOLINT: conversion is intended

  Error(Error&&) noexcept = default;
  Error& operator=(Error&&) noexcept = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;

  // Standard output was closed by its reader: the run ends with status 1
  // and no report, as there is no one left to read one.
  static Error closed_output();

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }
  bool silent() const { return silent_; }

  // A line the failure report adds after the causes, such as where a file
  // the run could not clean up was left; empty when there is none.
  const std::string& note() const { return note_; }
  void add_note(std::string note);
  // Releases the attachment now rather than when the error ends, so that
  // the report can say what that left behind.
  void release_attachment();

 private:
  Error(std::string message, std::vector<std::string> causes)
      : message_(std::move(message)), causes_(std::move(causes)) {}

  std::string message_;
  std::vector<std::string> causes_;
  std::string note_;
  std::unique_ptr<Attachment> attachment_;
  bool silent_ = false;
};

template <class T = void>
using Result = std::expected<T, Error>;

// Turns a failed I/O result into an Error whose message comes from
// `make_context`, called only on failure.
template <class T, class F>
[[nodiscard]] Result<T> with_context(IoResult<T>&& result, F&& make_context) {
  if (result) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  }
  return std::unexpected(Error::context(make_context(), std::move(result.error())));
}

// Turns a failed I/O result into an Error without context.
template <class T>
[[nodiscard]] Result<T> lift(IoResult<T>&& result) {
  if (result) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  }
  return std::unexpected(Error(std::move(result.error())));
}

}  // namespace quorbit::error

// Propagates the failure of an expression yielding std::expected.
#define QUORBIT_TRY(expr)                                    \
  do {                                                       \
    auto&& quorbit_try_result_ = (expr);                     \
    if (!quorbit_try_result_)                                \
      return std::unexpected(std::move(quorbit_try_result_.error())); \
  } while (0)

// Binds the value of an expression yielding std::expected, or propagates its
// failure.
#define QUORBIT_TRY_ASSIGN(lhs, expr) \
  QUORBIT_TRY_ASSIGN_IMPL(QUORBIT_TRY_CONCAT(quorbit_try_, __LINE__), lhs, expr)
#define QUORBIT_TRY_CONCAT_INNER(a, b) a##b
#define QUORBIT_TRY_CONCAT(a, b) QUORBIT_TRY_CONCAT_INNER(a, b)
#define QUORBIT_TRY_ASSIGN_IMPL(tmp, lhs, expr)            \
  auto tmp = (expr);                                       \
  if (!tmp) return std::unexpected(std::move(tmp.error())); \
  lhs = std::move(*tmp)
