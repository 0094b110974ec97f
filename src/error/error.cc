/*
 * Builds Error values. Each factory sets a message and a cause list, and io_chain turns an IoError
 * into causes headed by its own text. Notes accumulate one per line, and release_attachment turns
 * whatever an attachment leaves behind into such a note.
 */
#include "error/error.h"

#include "error/scriven_error.h"

namespace quorbit::error {

namespace {

std::vector<std::string> io_chain(IoError&& io) {
  std::vector<std::string> chain;
  chain.reserve(io.causes().size() + 1);
  chain.push_back(io.text());
  for (const std::string& cause : io.causes()) chain.push_back(cause);
  return chain;
}

}  // namespace

Error Error::msg(std::string message) { return Error(std::move(message), {}); }

Error Error::persist(IoError io, std::unique_ptr<Attachment> keep) {
  // The message already contains the I/O text, and the chain repeats it as the first cause.
  Error err("failed to persist temporary file: " + io.text(), io_chain(std::move(io)));
  err.attachment_ = std::move(keep);
  return err;
}

Error Error::context(std::string message, IoError io) {
  return Error(std::move(message), io_chain(std::move(io)));
}

Error Error::closed_output() {
  Error err("standard output closed", {});
  err.silent_ = true;
  return err;
}

void Error::add_note(std::string note) {
  // Empty notes are dropped and later ones go on new lines: adding "a" then "b" gives "a\nb".
  if (note.empty()) return;
  if (!note_.empty()) note_ += '\n';
  note_ += note;
}

void Error::release_attachment() {
  if (!attachment_) return;
  // The attachment is reset before its note is added, so a second call does nothing.
  std::string note = attachment_->release();
  attachment_.reset();
  add_note(std::move(note));
}

// The I/O text itself becomes the message and its causes are kept, without a context layer.
Error::Error(IoError io) : message_(io.text()), causes_(io.causes()) {}

Error::Error(const ScrivenError& err) : message_(err.display()) {}

}  // namespace quorbit::error
