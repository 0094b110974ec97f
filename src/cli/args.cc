// Reading the command line: the argument definitions, the word-by-word
// parser, the help and the usage errors.
#include "cli/args.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <variant>

#include "cli/notice.h"
#include "cli/styled.h"
#include "platform/file.h"
#include "utils/color.h"
#include "utils/text.h"

namespace quorbit::cli {

namespace {

constexpr std::string_view kCommandName = "quorbitscriven";
constexpr std::string_view kZipfileName = "[ZIPFILE]";
constexpr std::string_view kZipfileHelp = "Input zip file";

enum class Id { kWrite, kTempPath, kQuiet, kVersion, kLicense, kHelp };

// One option of the command; every one but the temporary path is a flag.
struct OptionDef {
  Id id;
  char short_name;
  std::string_view long_name;
  std::string_view value_name;  // empty for a flag
  std::string_view help;

  bool takes_value() const { return !value_name.empty(); }
};

// In declaration order, which is also the order of the help and of the
// suggestion search; the help flag comes last.
constexpr OptionDef kOptions[] = {
    {Id::kWrite, 'w', "write", "", "Write the zipfile comments from stdin"},
    {Id::kTempPath, 'b', "temp-path", "PATH", "Use \"path\" for the temporary zip file"},
    {Id::kQuiet, 'q', "quiet", "", "Quiet operation, suppress some informational messages"},
    {Id::kVersion, 'v', "version", "", "Show version info"},
    {Id::kLicense, 'L', "license", "", "Show software license"},
    {Id::kHelp, 'h', "help", "", "Print help"},
};
constexpr size_t kOptionCount = std::size(kOptions);

const OptionDef* find_long(std::string_view name) {
  for (const OptionDef& def : kOptions) {
    if (def.long_name == name) return &def;
  }
  return nullptr;
}

const OptionDef* find_short(char32_t c) {
  for (const OptionDef& def : kOptions) {
    if (static_cast<char32_t>(static_cast<unsigned char>(def.short_name)) == c) return &def;
  }
  return nullptr;
}

std::string long_form(const OptionDef& def) { return "--" + std::string(def.long_name); }

// The form messages name an option by: --write, or --temp-path <PATH>.
std::string display_form(const OptionDef& def) {
  std::string out = long_form(def);
  if (def.takes_value()) out += " <" + std::string(def.value_name) + ">";
  return out;
}

// The form usage lines name an option by, long form in bold.
StyledText usage_form(const OptionDef& def) {
  StyledText out;
  out.add(Style::kLiteral, long_form(def));
  if (def.takes_value()) out.plain(" <" + std::string(def.value_name) + ">");
  return out;
}

// The last path component of argv[0], when there is one and it is valid
// UTF-8; "." components and trailing slashes do not count, ".." has no name.
std::string program_name(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::string(kCommandName);
  std::string_view path = argv[0];
  std::string_view last;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") last = part;
    pos = end + 1;
  }
  if (last.empty() || last == ".." || !utils::is_utf8(last)) return std::string(kCommandName);
  return std::string(last);
}

std::u32string code_points(std::string_view bytes) {
  std::u32string out;
  size_t pos = 0;
  while (pos < bytes.size()) out += utils::next_code_point(bytes, pos);
  return out;
}

// The help, or a usage error, ready to be printed.
struct Exit {
  StyledText text;
  bool to_stderr;
  int status;
};

StyledText plain_usage(const std::string& program) {
  StyledText out;
  out.add(Style::kHeader, "Usage:").plain(" ").add(Style::kLiteral, program);
  out.plain(" [OPTIONS] ").plain(kZipfileName);
  return out;
}

Exit help(const std::string& program) {
  StyledText out;
  out.plain(QUORBIT_NOTICE_LINE "\n\n");
  out.append(plain_usage(program)).plain("\n\n");
  out.add(Style::kHeader, "Arguments:").plain("\n");
  out.plain("  ").plain(kZipfileName).plain("  ").plain(kZipfileHelp).plain("\n\n");
  out.add(Style::kHeader, "Options:").plain("\n");

  // Help texts start in one column: two blanks after the widest entry.
  auto entry_width = [](const OptionDef& def) {
    return 2 + 2 + display_form(def).size();  // "-x" ", " and the long form
  };
  size_t widest = 0;
  for (const OptionDef& def : kOptions) widest = std::max(widest, entry_width(def));
  for (const OptionDef& def : kOptions) {
    out.plain("  ").add(Style::kLiteral, std::string{'-', def.short_name}).plain(", ");
    out.add(Style::kLiteral, long_form(def));
    if (def.takes_value()) out.plain(" <" + std::string(def.value_name) + ">");
    out.plain(std::string(widest - entry_width(def) + 2, ' ')).plain(def.help).plain("\n");
  }
  return {std::move(out), false, 0};
}

// A usage error: "error: " and the message, an optional tip, an optional
// usage line, and the pointer to --help.
Exit usage_error(const StyledText& message, const std::optional<StyledText>& tip,
                 const std::optional<StyledText>& usage) {
  StyledText out;
  out.add(Style::kError, "error:").plain(" ").append(message).plain("\n");
  if (tip) out.plain("\n  ").add(Style::kValid, "tip:").plain(" ").append(*tip).plain("\n");
  if (usage) out.plain("\n").append(*usage).plain("\n");
  out.plain("\nFor more information, try '").add(Style::kLiteral, "--help").plain("'.\n");
  return {std::move(out), true, 2};
}

StyledText unexpected_argument(std::string_view shown) {
  StyledText out;
  out.plain("unexpected argument '").add(Style::kInvalid, shown).plain("' found");
  return out;
}

StyledText pass_as_value_tip(std::string_view shown) {
  StyledText out;
  out.plain("to pass '").add(Style::kInvalid, shown).plain("' as a value, use '");
  out.add(Style::kValid, "-- " + std::string(shown)).plain("'");
  return out;
}

Exit missing_value(std::string_view argument) {
  StyledText message;
  message.plain("a value is required for '").add(Style::kLiteral, argument);
  message.plain("' but none was supplied");
  return usage_error(message, std::nullopt, std::nullopt);
}

// The long option most similar to `name`, when one is similar enough; of
// equally similar ones, the later.
const OptionDef* suggest(std::string_view name) {
  std::u32string typed = code_points(name);
  const OptionDef* best = nullptr;
  double best_score = 0.7;
  for (const OptionDef& def : kOptions) {
    double score = jaro_similarity(typed, code_points(def.long_name));
    if (score > 0.7 && score >= best_score) {
      best = &def;
      best_score = score;
    }
  }
  return best;
}

// Reads the words once, left to right; the first problem or help flag ends
// the reading.
class Parser {
 public:
  explicit Parser(const std::vector<std::string>& argv) : argv_(argv), program_(program_name(argv)) {}

  std::variant<ScrivenArgs, Exit> run() {
    for (size_t i = 1; i < argv_.size(); ++i) {
      if (std::optional<Exit> exit = word(argv_[i])) return std::move(*exit);
    }
    if (pending_) return missing_value(display_form(*pending_));
    return args_;
  }

 private:
  std::optional<Exit> word(std::string_view w) {
    bool option_like = w.size() > 1 && w[0] == '-';
    if (pending_) {
      if (!option_like) {
        const OptionDef& def = *pending_;
        pending_ = nullptr;
        return value(def, w);
      }
      if (!interrupting_word_fails_itself(w)) return missing_value(display_form(*pending_));
      // The word is reported in its own right; the waiting option is not
      // counted as given.
      pending_ = nullptr;
    } else if (!escaped_ && w == "--") {
      escaped_ = true;
      return std::nullopt;
    }
    if (!escaped_ && w.size() > 2 && w.starts_with("--")) return long_option(w);
    if (!escaped_ && option_like) return short_cluster(w);
    return positional(w);
  }

  // Whether a word that stops an option from taking its value is itself an
  // error worth reporting: an unknown option, or a long flag given a value.
  // Otherwise the waiting option's missing value is the error.
  static bool interrupting_word_fails_itself(std::string_view w) {
    if (w == "--") return false;
    if (w.starts_with("--")) {
      std::string_view body = w.substr(2);
      size_t eq = body.find('=');
      const OptionDef* def = find_long(body.substr(0, eq));
      return def == nullptr || (eq != std::string_view::npos && !def->takes_value());
    }
    size_t pos = 1;
    return find_short(utils::next_code_point(w, pos)) == nullptr;
  }

  std::optional<Exit> long_option(std::string_view w) {
    std::string_view body = w.substr(2);
    size_t eq = body.find('=');
    std::string_view name = body.substr(0, eq);
    const OptionDef* def = find_long(name);
    if (def == nullptr) return unknown_long(name);
    if (eq != std::string_view::npos) {
      std::string_view attached = body.substr(eq + 1);
      if (def->takes_value()) return value(*def, attached);
      return unexpected_value(*def, attached);
    }
    if (def->takes_value()) {
      pending_ = def;
      return std::nullopt;
    }
    return flag(*def);
  }

  std::optional<Exit> short_cluster(std::string_view w) {
    size_t pos = 1;
    while (pos < w.size()) {
      char32_t c = utils::next_code_point(w, pos);
      const OptionDef* def = find_short(c);
      if (def == nullptr) {
        std::string shown = "-";
        utils::append_utf8(shown, c);
        return usage_error(unexpected_argument(shown), pass_as_value_tip(shown),
                           plain_usage(program_));
      }
      if (def->takes_value()) {
        // The rest of the word is the value; letters after it are not options.
        std::string_view rest = w.substr(pos);
        if (rest.empty()) {
          pending_ = def;
          return std::nullopt;
        }
        if (rest.starts_with('=')) rest.remove_prefix(1);
        return value(*def, rest);
      }
      if (std::optional<Exit> exit = flag(*def)) return exit;
    }
    return std::nullopt;
  }

  std::optional<Exit> positional(std::string_view w) {
    if (zipfile_given_) {
      return usage_error(unexpected_argument(utils::utf8_lossy(w)), std::nullopt,
                         plain_usage(program_));
    }
    if (w.empty()) return missing_value(kZipfileName);
    args_.zipfile = std::string(w);
    zipfile_given_ = true;
    return std::nullopt;
  }

  std::optional<Exit> flag(const OptionDef& def) {
    if (def.id == Id::kHelp) return help(program_);
    if (std::optional<Exit> exit = occurrence(def)) return exit;
    switch (def.id) {
      case Id::kWrite: args_.write = true; break;
      case Id::kQuiet: args_.quiet = true; break;
      case Id::kVersion: args_.version = true; break;
      case Id::kLicense: args_.license = true; break;
      default: break;
    }
    return std::nullopt;
  }

  std::optional<Exit> value(const OptionDef& def, std::string_view v) {
    if (std::optional<Exit> exit = occurrence(def)) return exit;
    if (v.empty()) return missing_value(display_form(def));
    args_.temp_path = std::string(v);
    return std::nullopt;
  }

  // Records that `def` was given, which is an error the second time.
  std::optional<Exit> occurrence(const OptionDef& def) {
    size_t index = static_cast<size_t>(&def - kOptions);
    if (seen_[index]) {
      StyledText message;
      message.plain("the argument '").add(Style::kInvalid, display_form(def));
      message.plain("' cannot be used multiple times");
      return usage_error(message, std::nullopt, plain_usage(program_));
    }
    seen_[index] = true;
    given_.push_back(&def);
    return std::nullopt;
  }

  std::optional<Exit> unknown_long(std::string_view name) {
    std::string shown = "--" + utils::utf8_lossy(name);
    const OptionDef* suggestion = suggest(utils::utf8_lossy(name));
    StyledText tip;
    if (suggestion != nullptr) {
      tip.plain("a similar argument exists: '").add(Style::kValid, long_form(*suggestion));
      tip.plain("'");
    } else {
      tip = pass_as_value_tip(shown);
    }
    return usage_error(unexpected_argument(shown), tip, usage_with(suggestion));
  }

  std::optional<Exit> unexpected_value(const OptionDef& def, std::string_view v) {
    StyledText message;
    message.plain("unexpected value '").add(Style::kInvalid, utils::utf8_lossy(v));
    message.plain("' for '").add(Style::kLiteral, long_form(def));
    message.plain("' found; no more were expected");
    return usage_error(message, std::nullopt, usage_with(&def, /*always=*/true));
  }

  // The usage line that names the options given so far, then `extra` unless
  // it was among them, then the positional argument: <ZIPFILE> once given,
  // else [ZIPFILE]. With nothing to name it is the plain line, unless
  // `always` asks for this form anyway.
  StyledText usage_with(const OptionDef* extra, bool always = false) const {
    std::vector<const OptionDef*> named = given_;
    if (extra != nullptr && !seen_[static_cast<size_t>(extra - kOptions)]) named.push_back(extra);
    if (!always && named.empty() && !zipfile_given_) return plain_usage(program_);
    StyledText out;
    out.add(Style::kHeader, "Usage:").plain(" ").add(Style::kLiteral, program_);
    for (const OptionDef* def : named) out.plain(" ").append(usage_form(*def));
    out.plain(zipfile_given_ ? " <ZIPFILE>" : " [ZIPFILE]");
    return out;
  }

  const std::vector<std::string>& argv_;
  std::string program_;
  ScrivenArgs args_;
  bool seen_[kOptionCount] = {};
  std::vector<const OptionDef*> given_;  // in order of first occurrence
  bool zipfile_given_ = false;
  bool escaped_ = false;                  // "--" was read
  const OptionDef* pending_ = nullptr;    // an option waiting for its value
};

}  // namespace

int ParseOutcome::fd() const { return to_stderr ? STDERR_FILENO : STDOUT_FILENO; }

double jaro_similarity(std::u32string_view a, std::u32string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  size_t range = std::max(a.size(), b.size()) / 2;
  range = range > 0 ? range - 1 : 0;
  std::vector<bool> a_matched(a.size()), b_matched(b.size());
  size_t matches = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    size_t lo = i > range ? i - range : 0;
    size_t hi = std::min(b.size(), i + range + 1);
    for (size_t j = lo; j < hi; ++j) {
      if (!b_matched[j] && a[i] == b[j]) {
        a_matched[i] = b_matched[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  size_t half_transpositions = 0;
  size_t j = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    if (a[i] != b[j]) ++half_transpositions;
    ++j;
  }
  double m = static_cast<double>(matches);
  double t = static_cast<double>(half_transpositions / 2);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + (m - t) / m) / 3.0;
}

ParseOutcome parse_args(const std::vector<std::string>& argv, std::optional<bool> color) {
  std::variant<ScrivenArgs, Exit> result = Parser(argv).run();
  ParseOutcome outcome;
  if (auto* args = std::get_if<ScrivenArgs>(&result)) {
    outcome.args = std::move(*args);
    return outcome;
  }
  const Exit& exit = std::get<Exit>(result);
  outcome.to_stderr = exit.to_stderr;
  outcome.status = exit.status;
  outcome.text = exit.text.render(color ? *color : utils::color_enabled(outcome.fd()));
  return outcome;
}

ScrivenArgs parse_args_note(const std::vector<std::string>& argv) {
  ParseOutcome outcome = parse_args(argv, std::nullopt);
  if (outcome.args) return std::move(*outcome.args);
  platform::write_best_effort(outcome.fd(), outcome.text);
  std::exit(outcome.status);
}

}  // namespace quorbit::cli
