// The command line: records read from valid words, the help, every usage
// error byte for byte, colour, and the debug form of the record.
#include "cli/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/notice.h"
#include "utils/debug_str.h"

namespace quorbit::cli {
namespace {

using Words = std::vector<std::string>;

// Prepended to every case as argv[0]; its last path component becomes the program name in the
// usage lines. With this value that name is "quorbitscriven", the same name the fallbacks in the
// program-name test produce.
const std::string kProgram = "/usr/bin/quorbitscriven";

// Takes the words by value, so adding argv[0] at the front leaves the case's own list untouched.
// `color` is passed straight to parse_args and selects the escape-coded text checked in the
// coloured tests.
ParseOutcome parse(Words words, bool color = false) {
  words.insert(words.begin(), kProgram);
  return parse_args(words, color);
}

// Brackets each word so that empty words and spaces are visible in failure messages; {"a.zip", "",
// "-h"} prints as "[a.zip][][-h]".
std::string printable(const Words& words) {
  std::string out;
  for (const std::string& w : words) out += "[" + w + "]";
  return out;
}

// ANSI sequences as the parser writes them.
const std::string kBold = "\x1b[1m";
// kHeader and kRed each chain two sequences, and a single kReset closes both.
const std::string kHeader = "\x1b[1m\x1b[4m";
const std::string kRed = "\x1b[1m\x1b[31m";
const std::string kGreen = "\x1b[32m";
const std::string kYellow = "\x1b[33m";
const std::string kReset = "\x1b[0m";

// Each helper wraps its text in one opening sequence and a closing kReset, so the expected strings
// never nest colours.
std::string bold(const std::string& s) { return kBold + s + kReset; }
std::string header(const std::string& s) { return kHeader + s + kReset; }
std::string green(const std::string& s) { return kGreen + s + kReset; }
std::string yellow(const std::string& s) { return kYellow + s + kReset; }

// Parameters follow the aggregate's field order (zipfile, write, temp_path, quiet, version,
// license), the same order debug() prints. The defaults let most cases name only the first three
// fields.
ScrivenArgs record(std::optional<std::string> zipfile, bool write,
                   std::optional<std::string> temp_path, bool quiet = false,
                   bool version = false, bool license = false) {
  return {zipfile, write, temp_path, quiet, version, license};
}

// Each case lists only the words after argv[0]. The cases pin down these rules: short flags can be
// clustered; -b takes the rest of its cluster as its value ("-bw" gives "w"), or the next word
// when b ends the cluster ("-wb d"). Exactly one '=' is dropped after -b or --temp-path ("-b==x"
// gives "=x"). A lone "-" is an ordinary word. The first "--" ends option parsing, and a second
// "--" becomes the path. Bytes that are not UTF-8 reach the record unchanged.
TEST(CommandLine, ValidWordsFillTheRecord) {
  struct Case {
    const char* name;
    Words words;
    ScrivenArgs expected;
  };
  const Case cases[] = {
      {"nothing", {}, record(std::nullopt, false, std::nullopt)},
      {"clustered flags", {"-wqvL", "a.zip"}, record("a.zip", true, std::nullopt, true, true, true)},
      {"long flags", {"--quiet", "--version", "--license", "--write"},
       record(std::nullopt, true, std::nullopt, true, true, true)},
      {"path before option", {"a.zip", "-w"}, record("a.zip", true, std::nullopt)},
      {"-b dir", {"-b", "dir"}, record(std::nullopt, false, "dir")},
      {"-bdir", {"-bdir"}, record(std::nullopt, false, "dir")},
      {"-b=dir", {"-b=dir"}, record(std::nullopt, false, "dir")},
      {"--temp-path dir", {"--temp-path", "dir"}, record(std::nullopt, false, "dir")},
      {"--temp-path=dir", {"--temp-path=dir"}, record(std::nullopt, false, "dir")},
      {"only one = dropped", {"-b==x"}, record(std::nullopt, false, "=x")},
      {"long value keeps =", {"--temp-path==x"}, record(std::nullopt, false, "=x")},
      {"letters after b are the value", {"-bw"}, record(std::nullopt, false, "w")},
      {"flag then b in a cluster", {"-wb", "d", "x.zip"}, record("x.zip", true, "d")},
      {"attached dash value", {"-b-tmp"}, record(std::nullopt, false, "-tmp")},
      {"long attached dash value", {"--temp-path=-tmp"}, record(std::nullopt, false, "-tmp")},
      {"lone dash is a value", {"-b", "-"}, record(std::nullopt, false, "-")},
      {"lone dash is a path", {"-"}, record("-", false, std::nullopt)},
      {"escaped flag", {"--", "-w"}, record("-w", false, std::nullopt)},
      {"escaped help", {"--", "-h"}, record("-h", false, std::nullopt)},
      {"second -- is a path", {"-w", "--", "--"}, record("--", true, std::nullopt)},
      {"options before --", {"-q", "--", "--write"}, record("--write", false, std::nullopt, true)},
      {"version and license", {"-v", "-L"}, record(std::nullopt, false, std::nullopt, false, true, true)},
      {"bytes kept as given", {"caf\xE9.zip", "-b", "t\xFF\xFE"}, record("caf\xE9.zip", false, "t\xFF\xFE")},
  };
  // ASSERT_TRUE stops at the first failed parse and prints the parser's text. The comparison
  // relies on ScrivenArgs equality, and on a mismatch debug() shows the whole record.
  for (const Case& c : cases) {
    ParseOutcome out = parse(c.words);
    ASSERT_TRUE(out.args.has_value()) << c.name << "\n" << out.text;
    EXPECT_EQ(*out.args, c.expected) << c.name << ": got " << out.args->debug();
  }
}

// The exact plain help text: the notice line, a blank line, then usage, arguments and options. The
// name in its Usage line comes from kProgram's last component. Padding aligns each help text in
// one column.
const std::string kHelp = std::string(QUORBIT_NOTICE_LINE) +
                          "\n"
                          "\n"
                          "Usage: quorbitscriven [OPTIONS] [ZIPFILE]\n"
                          "\n"
                          "Arguments:\n"
                          "  [ZIPFILE]  Input zip file\n"
                          "\n"
                          "Options:\n"
                          "  -w, --write             Write the zipfile comments from stdin\n"
                          "  -b, --temp-path <PATH>  Use \"path\" for the temporary zip file\n"
                          "  -q, --quiet             Quiet operation, suppress some informational messages\n"
                          "  -v, --version           Show version info\n"
                          "  -L, --license           Show software license\n"
                          "  -h, --help              Print help\n";

// Each word is handled from left to right, and -h gives help as soon as it is reached, before any
// later problem is seen. That covers an unknown letter in the same cluster ("-hx"), an unknown
// option and surplus words that come after it. Help goes to stdout with status 0. A problem found
// before -h still wins, as the repeated-flag case in the usage-error test shows.
TEST(CommandLine, HelpFlagBeforeAnyProblemPrintsHelp) {
  const Words cases[] = {
      {"-h"}, {"--help"}, {"a.zip", "-w", "-h"}, {"-wh"}, {"-hx"}, {"-h", "--bogus"}, {"-h", "a", "b"},
  };
  for (const Words& words : cases) {
    ParseOutcome out = parse(words);
    EXPECT_FALSE(out.args.has_value()) << printable(words);
    EXPECT_EQ(out.text, kHelp) << printable(words);
    EXPECT_FALSE(out.to_stderr) << printable(words);
    EXPECT_EQ(out.status, 0) << printable(words);
  }
}

// Section headings use the underlined header style, and the program name and option names are
// bold. The padding strings match the plain help, so escape bytes do not change the alignment.
// "[OPTIONS] [ZIPFILE]" and "<PATH>" stay uncoloured.
TEST(CommandLine, ColouredHelp) {
  auto option = [](const std::string& s, const std::string& l, const std::string& pad,
                   const std::string& help) {
    return "  " + bold(s) + ", " + bold(l) + pad + help + "\n";
  };
  const std::string expected =
      std::string(QUORBIT_NOTICE_LINE) + "\n\n" + header("Usage:") + " " + bold("quorbitscriven") +
      " [OPTIONS] [ZIPFILE]\n\n" + header("Arguments:") + "\n  [ZIPFILE]  Input zip file\n\n" +
      header("Options:") + "\n" +
      option("-w", "--write", "             ", "Write the zipfile comments from stdin") +
      option("-b", "--temp-path", " <PATH>  ", "Use \"path\" for the temporary zip file") +
      option("-q", "--quiet", "             ", "Quiet operation, suppress some informational messages") +
      option("-v", "--version", "           ", "Show version info") +
      option("-L", "--license", "           ", "Show software license") +
      option("-h", "--help", "              ", "Print help");
  EXPECT_EQ(parse({"--help"}, true).text, expected);
}

// The generic usage line. Unknown-argument errors without a suggestion use it, and so do
// repeated-argument errors; other errors rebuild the line from the options given.
const std::string kPlainUsage = "Usage: quorbitscriven [OPTIONS] [ZIPFILE]";
// The leading newline leaves a blank line after the usage line, because callers already end the
// usage line with its own "\n".
const std::string kMoreInfo = "\nFor more information, try '--help'.\n";

// An empty tip omits the tip block. Tracing unexpected("b.zip", "", kPlainUsage) gives "error:
// unexpected argument 'b.zip' found\n\nUsage: ...\n\nFor more information, try '--help'.\n".
std::string unexpected(const std::string& word, const std::string& tip, const std::string& usage) {
  std::string out = "error: unexpected argument '" + word + "' found\n";
  if (!tip.empty()) out += "\n  tip: " + tip + "\n";
  return out + "\n" + usage + "\n" + kMoreInfo;
}

std::string pass_tip(const std::string& word) {
  return "to pass '" + word + "' as a value, use '-- " + word + "'";
}

std::string similar_tip(const std::string& option) {
  return "a similar argument exists: '" + option + "'";
}

// Always uses kPlainUsage, whatever options came before; "-w -w -h" and "-bx --temp-path=y" both
// show the generic line.
std::string repeated(const std::string& argument) {
  return "error: the argument '" + argument + "' cannot be used multiple times\n\n" + kPlainUsage +
         "\n" + kMoreInfo;
}

// Has no usage line. The only blank line comes from the leading newline of kMoreInfo.
std::string missing(const std::string& argument) {
  return "error: a value is required for '" + argument + "' but none was supplied\n" + kMoreInfo;
}

// The value is quoted even when it is empty, so "--write=" reports ''.
std::string unexpected_value(const std::string& value, const std::string& flag,
                             const std::string& usage) {
  return "error: unexpected value '" + value + "' for '" + flag + "' found; no more were expected\n\n" +
         usage + "\n" + kMoreInfo;
}

// Every case must fail with status 2 on stderr. Rules shown here: "--foo=bar" reports only the
// name before '='. An unknown option gets a pass-as-value tip, unless a similar name exists; then
// the usage line lists the options already given, in order, followed by the suggestion, each only
// once. That line ends in "<ZIPFILE>" once a path was seen and "[ZIPFILE]" otherwise. In a short
// cluster only the first unknown letter is reported ("-qx" gives "-x"). Invalid UTF-8 is shown
// with the replacement character. An empty first word counts as a missing [ZIPFILE], but an empty
// word after a path is a surplus argument.
TEST(CommandLine, UsageErrorsAreReportedExactly) {
  struct Case {
    const char* name;
    Words words;
    std::string expected;
  };
  const Case cases[] = {
      {"unknown long option", {"--foo"}, unexpected("--foo", pass_tip("--foo"), kPlainUsage)},
      {"unknown long option with value", {"--foo=bar"}, unexpected("--foo", pass_tip("--foo"), kPlainUsage)},
      {"suggestion", {"--vers"},
       unexpected("--vers", similar_tip("--version"), "Usage: quorbitscriven --version [ZIPFILE]")},
      {"case counts", {"--Write"},
       unexpected("--Write", similar_tip("--write"), "Usage: quorbitscriven --write [ZIPFILE]")},
      {"no abbreviation", {"--lic"},
       unexpected("--lic", similar_tip("--license"), "Usage: quorbitscriven --license [ZIPFILE]")},
      {"equal similarity goes to the later name", {"-q", "--cers"},
       unexpected("--cers", similar_tip("--license"), "Usage: quorbitscriven --quiet --license [ZIPFILE]")},
      {"suggested option already given", {"-w", "--wirte"},
       unexpected("--wirte", similar_tip("--write"), "Usage: quorbitscriven --write [ZIPFILE]")},
      {"usage names what came before", {"a.zip", "-w", "-b", "d", "--foo=1"},
       unexpected("--foo", pass_tip("--foo"), "Usage: quorbitscriven --write --temp-path <PATH> <ZIPFILE>")},
      {"path given before", {"a.zip", "--foo"}, unexpected("--foo", pass_tip("--foo"), "Usage: quorbitscriven <ZIPFILE>")},
      {"path given after", {"--foo", "a.zip"}, unexpected("--foo", pass_tip("--foo"), kPlainUsage)},
      {"option without its value does not count", {"-w", "-b", "--vers"},
       unexpected("--vers", similar_tip("--version"), "Usage: quorbitscriven --write --version [ZIPFILE]")},
      {"unknown option after -b", {"-b", "--foo"}, unexpected("--foo", pass_tip("--foo"), kPlainUsage)},
      {"unknown short after -b", {"-b", "-xw"}, unexpected("-x", pass_tip("-x"), kPlainUsage)},
      {"invalid UTF-8 long option", {"--wr\xFF"},
       unexpected("--wr\xEF\xBF\xBD", pass_tip("--wr\xEF\xBF\xBD"), kPlainUsage)},
      {"unknown short", {"-V"}, unexpected("-V", pass_tip("-V"), kPlainUsage)},
      {"digit", {"-1"}, unexpected("-1", pass_tip("-1"), kPlainUsage)},
      {"short after flags gets plain usage", {"-w", "a.zip", "-qx"}, unexpected("-x", pass_tip("-x"), kPlainUsage)},
      {"= after a flag letter", {"-w=yes"}, unexpected("-=", pass_tip("-="), kPlainUsage)},
      {"non-ASCII short", {"-w\xC3\xA9"}, unexpected("-\xC3\xA9", pass_tip("-\xC3\xA9"), kPlainUsage)},
      {"short beyond the basic plane", {"-w\xF0\x9F\x98\x80"},
       unexpected("-\xF0\x9F\x98\x80", pass_tip("-\xF0\x9F\x98\x80"), kPlainUsage)},
      {"invalid UTF-8 short", {"-w\xFFq"},
       unexpected("-\xEF\xBF\xBD", pass_tip("-\xEF\xBF\xBD"), kPlainUsage)},
      {"surplus word", {"a.zip", "b.zip"}, unexpected("b.zip", "", kPlainUsage)},
      {"surplus after --", {"--", "a.zip", "-w"}, unexpected("-w", "", kPlainUsage)},
      {"surplus empty word", {"a.zip", ""}, unexpected("", "", kPlainUsage)},
      {"surplus invalid UTF-8", {"a.zip", "b\xFF.zip"}, unexpected("b\xEF\xBF\xBD.zip", "", kPlainUsage)},
      {"flag twice", {"-w", "--write"}, repeated("--write")},
      {"flag twice in a cluster", {"-ww"}, repeated("--write")},
      {"repeat comes before help", {"-w", "-w", "-h"}, repeated("--write")},
      {"license twice", {"--license", "-vL", "-L"}, repeated("--license")},
      {"temp path twice", {"-bx", "--temp-path=y"}, repeated("--temp-path <PATH>")},
      {"-b last", {"-b"}, missing("--temp-path <PATH>")},
      {"--temp-path last", {"a.zip", "--temp-path"}, missing("--temp-path <PATH>")},
      {"-b then flag", {"-b", "-w"}, missing("--temp-path <PATH>")},
      {"-b then repeated flag", {"-w", "-b", "-w"}, missing("--temp-path <PATH>")},
      {"-b then --", {"-b", "--"}, missing("--temp-path <PATH>")},
      {"-b then help", {"-b", "-h"}, missing("--temp-path <PATH>")},
      {"-b then long help", {"--temp-path", "--help"}, missing("--temp-path <PATH>")},
      {"-b then -b", {"-b", "-bx"}, missing("--temp-path <PATH>")},
      {"-b then empty word", {"-b", ""}, missing("--temp-path <PATH>")},
      {"-b=", {"-b="}, missing("--temp-path <PATH>")},
      {"--temp-path=", {"--temp-path="}, missing("--temp-path <PATH>")},
      {"second -b without value", {"-bx", "-b"}, missing("--temp-path <PATH>")},
      {"empty path", {""}, missing("[ZIPFILE]")},
      {"flag with value", {"--write=yes"},
       unexpected_value("yes", "--write", "Usage: quorbitscriven --write [ZIPFILE]")},
      {"help with value", {"--help=x"}, unexpected_value("x", "--help", "Usage: quorbitscriven --help [ZIPFILE]")},
      {"flag with value after -b", {"-b", "--write=yes"},
       unexpected_value("yes", "--write", "Usage: quorbitscriven --write [ZIPFILE]")},
      {"flag with empty value after others", {"a.zip", "-q", "--write="},
       unexpected_value("", "--write", "Usage: quorbitscriven --quiet --write <ZIPFILE>")},
      {"flag with value after itself", {"-w", "--write=1"},
       unexpected_value("1", "--write", "Usage: quorbitscriven --write [ZIPFILE]")},
  };
  // Both the exact text and the channel and status are checked, because the same text on stdout or
  // with status 0 would mean the parser took the help path.
  for (const Case& c : cases) {
    ParseOutcome out = parse(c.words);
    EXPECT_FALSE(out.args.has_value()) << c.name;
    EXPECT_EQ(out.text, c.expected) << c.name;
    EXPECT_TRUE(out.to_stderr) << c.name;
    EXPECT_EQ(out.status, 2) << c.name;
  }
}

// Colour roles shown by these cases: "error:" in red; the offending word in yellow, including the
// argument named in a repeated error; the tip label and the suggested or escaped form in green. In
// a missing-value or unexpected-value error the option name is bold, not yellow. The usage line
// bolds option names but leaves "<PATH>" and "<ZIPFILE>" plain.
TEST(CommandLine, ColouredUsageErrors) {
  const std::string error = kRed + "error:" + kReset + " ";
  const std::string tip = "\n  " + green("tip:") + " ";
  const std::string more = "\nFor more information, try '" + bold("--help") + "'.\n";
  const std::string usage = header("Usage:") + " " + bold("quorbitscriven");
  struct Case {
    const char* name;
    Words words;
    std::string expected;
  };
  const Case cases[] = {
      {"pass-as-value tip", {"--foo"},
       error + "unexpected argument '" + yellow("--foo") + "' found\n" + tip + "to pass '" + yellow("--foo") +
           "' as a value, use '" + green("-- --foo") + "'\n\n" + usage + " [OPTIONS] [ZIPFILE]\n" + more},
      {"suggestion with given options", {"a.zip", "-b", "d", "--vers"},
       error + "unexpected argument '" + yellow("--vers") + "' found\n" + tip + "a similar argument exists: '" +
           green("--version") + "'\n\n" + usage + " " + bold("--temp-path") + " <PATH> " + bold("--version") +
           " <ZIPFILE>\n" + more},
      {"repeated", {"-bx", "-b", "y"},
       error + "the argument '" + yellow("--temp-path <PATH>") + "' cannot be used multiple times\n\n" + usage +
           " [OPTIONS] [ZIPFILE]\n" + more},
      {"missing value", {"-b"}, error + "a value is required for '" + bold("--temp-path <PATH>") +
                                    "' but none was supplied\n" + more},
      {"unexpected value", {"--write=yes"},
       error + "unexpected value '" + yellow("yes") + "' for '" + bold("--write") +
           "' found; no more were expected\n\n" + usage + " " + bold("--write") + " [ZIPFILE]\n" + more},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse(c.words, true).text, c.expected) << c.name;
  }
}

// The shown name is the last path component of argv[0]. A trailing "/" or "." is skipped before
// the component is taken. A root path, "..", an empty word or a name that is not valid UTF-8 falls
// back to "quorbitscriven". A valid non-ASCII name is kept as it is.
TEST(CommandLine, ProgramNameIsTheLastComponentOfArgvZero) {
  struct Case {
    const char* name;
    Words argv;
    std::string shown;
  };
  const Case cases[] = {
      {"relative path", {"./bin/quorbitscriven"}, "quorbitscriven"},
      {"link name", {"zn"}, "zn"},
      {"trailing slash", {"/opt/zn/"}, "zn"},
      {"trailing dot", {"tools/zn/."}, "zn"},
      {"non-ASCII", {"/bin/\xC3\xA9t\xC3\xA9"}, "\xC3\xA9t\xC3\xA9"},
      {"invalid UTF-8", {"/bin/z\xFF"}, "quorbitscriven"},
      {"root", {"/"}, "quorbitscriven"},
      {"parent", {"tools/.."}, "quorbitscriven"},
      {"empty", {""}, "quorbitscriven"},
      {"no argv at all", {}, "quorbitscriven"},
  };
  for (const Case& c : cases) {
    Words argv = c.argv;
    Words help = argv, error = argv;
    // With an empty argv the parser sees no words at all and returns the default record, so there
    // is no usage text to inspect.
    if (argv.empty()) {
      // Without argv[0] there are no words to read either.
      EXPECT_TRUE(parse_args(argv, false).args.has_value()) << c.name;
      continue;
    }
    help.push_back("-h");
    error.push_back("--vers");
    // Both help and an error print a usage line, so the name is checked in each. The leading "\n"
    // anchors the match at the start of a line, which keeps "zn" from also matching inside a
    // longer name.
    EXPECT_NE(parse_args(help, false).text.find("\nUsage: " + c.shown + " [OPTIONS] [ZIPFILE]\n"),
              std::string::npos) << c.name;
    EXPECT_NE(parse_args(error, false).text.find("\nUsage: " + c.shown + " --version [ZIPFILE]\n"),
              std::string::npos) << c.name;
  }
}

// Similarity is measured over UTF-32 code points, so a multi-byte character counts once.
// "vers"/"version" is the pair the suggestion cases depend on: 4 matches and no transpositions
// give (4/4 + 4/7 + 4/4) / 3 = 0.857143. In "MARTHA"/"MARHTA", the swapped "TH" makes one
// transposition: (1 + 1 + 5/6) / 3 = 0.944444.
TEST(Jaro, KnownSimilarities) {
  struct Case {
    std::u32string a, b;
    double expected;
  };
  const Case cases[] = {
      {U"", U"", 1.0},
      {U"", U"write", 0.0},
      {U"write", U"write", 1.0},
      {U"abc", U"xyz", 0.0},
      {U"MARTHA", U"MARHTA", 0.944444},
      {U"DIXON", U"DICKSONX", 0.766667},
      {U"JELLYFISH", U"SMELLYFISH", 0.896296},
      {U"vers", U"version", 0.857143},
  };
  // The tolerance of 1e-6 matches the six decimal places the expected values are rounded to.
  for (const Case& c : cases) {
    EXPECT_NEAR(jaro_similarity(c.a, c.b), c.expected, 1e-6)
        << std::string(c.a.begin(), c.a.end()) << " / " << std::string(c.b.begin(), c.b.end());
  }
}

// Fields are printed in declaration order on one line. Optional strings print as None or as
// Some("...") with the path escaped.
TEST(ArgsDebug, RendersRecordOnOneLine) {
  EXPECT_EQ(ScrivenArgs{}.debug(),
            "ScrivenArgs { zipfile: None, write: false, temp_path: None, quiet: false, version: false, "
            "license: false }");
  EXPECT_EQ(parse({"-w", "a.zip"}).args->debug(),
            "ScrivenArgs { zipfile: Some(\"a.zip\"), write: true, temp_path: None, quiet: false, "
            "version: false, license: false }");
  EXPECT_EQ(record("z", false, "/tmp", true, true, true).debug(),
            "ScrivenArgs { zipfile: Some(\"z\"), write: false, temp_path: Some(\"/tmp\"), quiet: true, "
            "version: true, license: true }");
}

TEST(ArgsDebug, EscapesPaths) {
  struct Case {
    const char* name;
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"quotes and backslash", "a\\b\"c'd", R"("a\\b\"c\'d")"},
      {"named controls", std::string("\t\r\n\0", 4), R"("\t\r\n\0")"},
      {"other controls", "\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
      {"no-break space and format character", "a\xC2\xA0" "b\xE2\x80\x8B", R"("a\u{a0}b\u{200b}")"},
      {"combining mark", "e\xCC\x81", R"("e\u{301}")"},
      {"printable non-ASCII kept", "caf\xC3\xA9 \xE6\x97\xA5", "\"caf\xC3\xA9 \xE6\x97\xA5\""},
      {"real replacement character kept", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
      {"invalid byte", "caf\xE9.zip", R"("caf\xE9.zip")"},
      {"truncated sequence", "a\xE2\x82", R"("a\xE2\x82")"},
      {"lone continuation bytes", "\x80\xBF", R"("\x80\xBF")"},
      {"surrogate encoding", "\xED\xA0\x80", R"("\xED\xA0\x80")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utils::debug_path(c.path), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quorbit::cli
