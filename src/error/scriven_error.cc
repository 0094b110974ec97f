/*
 * Maps each ScrivenError kind to its variant name and the prefix and suffix placed around its
 * text; display wraps the text in them, and debug pairs the name with the debug form of the text.
 */
#include "error/scriven_error.h"

#include "utils/debug_str.h"

namespace quorbit::error {

namespace {

struct Form {
  const char* name;
  const char* prefix;
  const char* suffix;
};

Form form_of(ScrivenError::Kind kind) {
  switch (kind) {
    case ScrivenError::Kind::InvalidArguments:
      return {"InvalidArguments", "quorbitscriven error: Invalid command arguments (", ")"};
    case ScrivenError::Kind::InvalidCommentFormat:
      return {"InvalidCommentFormat", "quorbitscriven error: Invalid comment format (", ")"};
    case ScrivenError::Kind::ArchiveNotFound:
      return {"ArchiveNotFound", "quorbitscriven error: Not found (", ")"};
    case ScrivenError::Kind::NothingToDo:
      return {"NothingToDo", "quorbit error: Nothing to do! (", ")"};
    case ScrivenError::Kind::PatternError:
      return {"PatternError", "Pattern error: ", ""};
  }
  // Reached only for a value outside the enumerators; display then shows the bare text and debug
  // shows "(" and the text's debug form.
  return {"", "", ""};
}

}  // namespace

std::string ScrivenError::display() const {
  Form form = form_of(kind_);
  return form.prefix + text_ + form.suffix;
}

std::string ScrivenError::debug() const {
  return std::string(form_of(kind_).name) + "(" + utils::debug_str(text_) + ")";
}

}  // namespace quorbit::error
