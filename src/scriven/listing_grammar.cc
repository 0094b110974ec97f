#include "scriven/listing_grammar.h"

#include <algorithm>

#include "error/scriven_error.h"
#include "scriven/format.h"
#include "utils/text.h"

namespace quorbit::scriven {

namespace {

using error::Error;
using error::Result;
using error::ScrivenError;

// Appends `line` to `out` with "\@" replaced by "@", then "\\" by "\", each
// scan left to right without overlap; true when that changed anything.
bool append_unescaped(std::string& out, std::string_view line) {
  if (line.find('\\') == std::string_view::npos) {
    out += line;
    return false;
  }
  auto replace = [](std::string_view in, char second) {
    std::string result;
    result.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] == '\\' && i + 1 < in.size() && in[i + 1] == second) {
        result += second;
        ++i;
      } else {
        result += in[i];
      }
    }
    return result;
  };
  const std::string result = replace(replace(line, '@'), '\\');
  out += result;
  return result != line;
}

Error invalid_arguments(const char* text) { return Error(ScrivenError::invalid_arguments(text)); }

// A block's text from after its name line to the line that ends it, less
// its last line when that is the end marker line (ended by LF or CR LF, or,
// as the input's last line, by nothing): the comment as the listing printed
// it. Nothing when the block does not end with that line.
std::optional<std::string_view> listed_text(std::string_view block) {
  if (block.ends_with('\n')) {
    block.remove_suffix(1);
    if (block.ends_with('\r')) block.remove_suffix(1);
  }
  if (!block.ends_with(kCommentAboveMarker)) return std::nullopt;
  block.remove_suffix(kCommentAboveMarker.size());
  if (!block.empty() && block.back() != '\n') return std::nullopt;
  return block;
}

}  // namespace

Error comment_too_long(const std::string& what) {
  return Error(ScrivenError::invalid_comment_format(
      what + " is longer than " + std::to_string(zip::kMaxFieldLength) + " bytes"));
}

InputLine classify_line(std::string_view line) {
  using Kind = InputLine::Kind;
  if (line == kCommentAboveMarker) return {Kind::kEndMarker, {}};
  if (line == kZipCommentMarker) return {Kind::kArchiveMarker, {}};
  if (line.empty()) return {Kind::kBlank, {}};
  if (line.starts_with(kNamePrefix)) {
    std::string_view name = line;
    while (name.starts_with(kNamePrefix)) name.remove_prefix(kNamePrefix.size());
    return {Kind::kName, name};
  }
  if (line.starts_with(kRenamePrefix)) return {Kind::kRename, {}};
  return {Kind::kComment, {}};
}

NameLineReading read_back_name_line(std::string_view name, std::string& buffer) {
  // Most names are plain: neither an "@" nor a "(" to start a prefix or a
  // marker, no line end. They read back as they are, line unbuilt.
  if (!name.empty() && name.front() != kNamePrefix.front() && name.front() != '(' &&
      name.back() != '\r' && name.find('\n') == std::string_view::npos)
    return {1, {InputLine::Kind::kName, name}};
  buffer.assign(kNamePrefix);
  buffer.append(name);
  buffer.push_back('\n');
  // Split as piped input is, the way a listing comes back.
  // The built line ends with a line feed, so each line feed ends one line.
  const size_t count = static_cast<size_t>(std::count(buffer.begin(), buffer.end(), '\n'));
  const size_t first_end = buffer.find('\n') + 1;
  return {count, classify_line(line_text(std::string_view(buffer).substr(0, first_end)))};
}

bool CommentLines::add(std::string_view line) {
  ++lines_;
  if (tail_cut_) return utils::trim_white_space(line).empty();
  if (append_unescaped(text_, line) || lines_ > 1) as_read_ = false;
  text_ += '\n';
  return text_.size() <= kMaxListedField || fit();
}

std::string_view CommentLines::trimmed() const { return utils::trim_white_space(text_); }

void CommentLines::clear() {
  text_.clear();
  lines_ = 0;
  as_read_ = true;
  tail_cut_ = false;
}

// Drops the white space that trimming will remove: at the start, and at the
// end when it alone makes the text too long, after which any more text would
// make it too long.
bool CommentLines::fit() {
  as_read_ = false;
  const std::string_view kept = utils::trim_white_space(text_);
  if (kept.size() > kMaxListedField) return false;
  if (kept.empty()) {
    text_.clear();
    return true;
  }
  text_.erase(0, static_cast<size_t>(kept.data() - text_.data()));
  if (text_.size() > kMaxListedField) {
    text_.resize(kept.size());
    tail_cut_ = true;
  }
  return true;
}

Result<void> ListingParser::line(std::string_view text, std::string_view whole) {
  const InputLine read = classify_line(text);
  using Kind = InputLine::Kind;
  switch (read.kind) {
    case Kind::kName:
      if (read.name.empty())
        return std::unexpected(invalid_arguments("invalid format: @ must be followed by filename"));
      close_block(whole.size());
      // A name line after the archive marker opens a block, so the text
      // after the marker is no longer the archive comment alone.
      stop_section();
      open_ = true;
      comment_.clear();
      listed_.reset();
      if (reader_ == nullptr) {
        name_ = map_.keep(read.name);
        return {};
      }
      name_ = read.name;
      reader_->retain();
      // A block opened after the archive marker has no text of its own.
      if (!in_archive_) {
        reader_->hold();
        holding_block_ = true;
        text_at_ = whole.size();
      }
      return {};
    case Kind::kRename:
      return std::unexpected(invalid_arguments("renaming entries is not supported"));
    case Kind::kArchiveMarker:
      if (!in_archive_) {
        // The open block's text ends here; the archive's begins.
        end_block_text(whole.size());
        in_archive_ = true;
        if (reader_ != nullptr) {
          reader_->hold();
          holding_section_ = true;
          section_at_ = whole.size();
        }
        return {};
      }
      break;
    case Kind::kEndMarker:
    case Kind::kBlank:
    case Kind::kComment:
      break;
  }
  if (holding_block_) {
    const size_t held = reader_->held().size();
    if (read.kind == Kind::kComment && comment_.lines() == 0) only_line_at_ = held - whole.size();
    // Longer than any listed comment: the block is read as edited.
    if (held - text_at_ > kMaxBlockText) release_block();
  } else if (holding_section_ && reader_->held().size() - section_at_ > kMaxListedText) {
    stop_section();
  }
  if (read.kind != Kind::kComment) return {};
  if (in_archive_) {
    if (!zip_comment_.add(text)) return std::unexpected(comment_too_long("zip file comment"));
  } else if (!open_) {
    return std::unexpected(invalid_arguments("comment line appears before @ filename marker"));
  } else if (!comment_.add(text)) {
    return std::unexpected(comment_too_long("comment of " + std::string(name_)));
  }
  return {};
}

Error ListingParser::too_long_line(std::string_view start, size_t number) const {
  const InputLine read = classify_line(start);
  if (read.kind == InputLine::Kind::kRename)
    return invalid_arguments("renaming entries is not supported");
  if (read.kind != InputLine::Kind::kComment) return line_too_long(number);
  if (in_archive_) return comment_too_long("zip file comment");
  if (!open_) return invalid_arguments("comment line appears before @ filename marker");
  return comment_too_long("comment of " + std::string(name_));
}

CommentMap ListingParser::finish() {
  close_block(0);
  if (holding_section_) {
    std::string_view section = reader_->held().substr(section_at_);
    reader_->retain();
    // An editor may leave the input's last line without its line end; the
    // section is compared with what the listing printed as if it had one.
    if (!section.empty() && !section.ends_with('\n'))
      section = map_.keep(std::string(section) + '\n');
    map_.set_archive_section(section);
    stop_section();
  }
  if (zip_comment_.lines() > 0) map_.set_archive_comment(std::string(zip_comment_.trimmed()));
  map_.index_blocks();
  return std::move(map_);
}

void ListingParser::release_block() {
  reader_->release();
  holding_block_ = false;
}

void ListingParser::stop_section() {
  if (!holding_section_) return;
  reader_->release();
  holding_section_ = false;
}

// Ends the open block's text before the last `after` bytes held (the line
// that ends it), keeping it when it is what a listing prints.
void ListingParser::end_block_text(size_t after) {
  if (!holding_block_) return;
  const std::string_view held = reader_->held();
  listed_ = listed_text(held.substr(text_at_, held.size() - after - text_at_));
  if (listed_) reader_->retain();
  release_block();
}

// Closes the open block, whose text ends before the last `after` bytes held.
void ListingParser::close_block(size_t after) {
  if (!open_) return;
  end_block_text(after);
  std::string_view comment;
  if (comment_.lines() > 0) {
    const std::string_view trimmed = comment_.trimmed();
    // A comment that is one line as it stands is viewed where it was read,
    // within the block's kept text.
    const size_t at =
        only_line_at_ - text_at_ + static_cast<size_t>(trimmed.data() - comment_.text().data());
    if (comment_.as_read() && !trimmed.empty() && listed_ &&
        at + trimmed.size() <= listed_->size()) {
      comment = listed_->substr(at, trimmed.size());
    } else {
      comment = map_.keep(trimmed);
    }
  }
  map_.append_block(name_, comment, listed_);
  open_ = false;
}

Result<CommentMap> parse_comment_map(const std::vector<std::string>& lines) {
  ListingParser parser(nullptr, std::make_shared<TextStore>());
  for (const std::string& line : lines) QUORBIT_TRY(parser.line(line, line));
  return parser.finish();
}

}  // namespace quorbit::scriven
