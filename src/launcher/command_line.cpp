/*
 * Turns the process arguments into a CommandLine, or into one message that says why they are
 * refused. Parsing walks the arguments once, looks each name up in a table and lets the table's
 * entry check and store the value; rules between options are judged only after the walk, so their
 * order is free. A bare "--" ends the options, and what follows is passed on unread. The same
 * table tells the code that removes an option which arguments are values. Separate helpers add or
 * look for the quiet flag before parsing, and split a single text into the game's arguments.
 */
#include "launcher/command_line.h"

#include <cmath>
#include <cstdlib>

#include "update/version.h"

namespace vn_launcher {
namespace {

using vn_sys::to_utf8;
using vn_sys::to_utf8_lossy;

// Held in the system's own string type, so an argument can be compared with it before any
// conversion to UTF-8, which may fail.
const OsString k_separator = vn_sys::from_utf8("--");

using Outcome = std::expected<void, std::string>;

// Built from the table of names, so the refusal of --plate-state follows any change to it.
std::string join_state_names() {
  std::string out;
  for (const auto name : k_plate_state_names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// Unsigned decimal with an optional leading "+", 1 to 4294967295: a process
// id, or a handle's value (64-bit Windows keeps handles within 32 bits).
std::optional<std::uint32_t> parse_positive_number(std::string_view text) {
  // Takes off a single plus: "+7" reads as 7, while "+" is left empty and "++7" fails at its
  // second plus.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit: value is then at most 4294967295 before the next multiplication by
    // ten, so 64 bits can't overflow however long the text is. 4294967296 is refused at its last
    // digit.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Optional sign, digits with an optional fraction, optional exponent.
bool is_decimal_number(std::string_view text) {
  std::size_t i = 0;
  // Moves i past a run of digits and tells how many there were; zero is a valid answer that the
  // callers judge.
  auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // Counts the digits on both sides of the point together, so "2." and ".5" pass but "." does not.
  std::size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  // Anything left over refuses the text. This keeps out forms that strtof alone would take, such
  // as "0x1", "inf" or a leading blank.
  return i == text.size();
}

std::optional<float> parse_scale(std::string_view text) {
  if (!is_decimal_number(text)) return std::nullopt;
  // strtof, not std::from_chars: the latter's float parser alone would add
  // some 33 KB to Varnel.exe. The text is checked above and the program never
  // leaves the "C" locale, so both read it alike; out of range means far
  // outside 0.5 to 4 either way.
  const std::string digits(text);
  char* end = nullptr;
  const float value = std::strtof(digits.c_str(), &end);
  if (end != digits.c_str() + digits.size()) return std::nullopt;
  // "1e99" overflows to infinity and is refused here, as are negative and tiny values; 0.5 and 4
  // themselves are allowed.
  if (!std::isfinite(value) || value < 0.5f || value > 4.0f) return std::nullopt;
  return value;
}

// One row of the table below. A plain function pointer is enough, since whatever is parsed goes
// into the CommandLine handed in.
struct Option {
  std::string_view name;
  // When true, the next argument is the value whatever it looks like: "--root --quiet" names a
  // folder called --quiet.
  bool takes_value;
  // Stores the value (or sets the flag); gives the message when it is refused.
  Outcome (*apply)(CommandLine&, std::string_view option, const OsString& value);
};

// The value of an option that must be text.
std::expected<std::string, std::string> text_value(std::string_view option, const OsString& value) {
  if (auto text = to_utf8(value)) return std::move(*text);
  // The value can't be converted exactly, so the message shows it in the lossy form.
  return std::unexpected(std::string(option) + " " + to_utf8_lossy(value) + " does not read");
}

// The member is a template argument, so each flag gets its own function of the type that
// Option::apply asks for.
template <bool CommandLine::*Flag>
Outcome set_flag(CommandLine& cl, std::string_view, const OsString&) {
  cl.*Flag = true;
  return {};
}

template <std::optional<OsString> CommandLine::*Field>
Outcome set_folder(CommandLine& cl, std::string_view option, const OsString& value) {
  // Reached by an argument that is present but empty; a missing one is already refused by the
  // parser.
  if (value.empty()) return std::unexpected(std::string(option) + " needs a folder");
  cl.*Field = value;
  return {};
}

// Each entry overwrites what it stores, so of a repeated option the last value counts. An option
// that takes a value must say so here, or its value would be read as the next option.
const Option k_options[] = {
    {"--update", false, set_flag<&CommandLine::update>},
    {"--quiet", false, set_flag<&CommandLine::quiet>},
    {"--no-start", false, set_flag<&CommandLine::no_start>},
    {"--no-shortcuts", false, set_flag<&CommandLine::no_shortcuts>},
    {"--rollback", false, set_flag<&CommandLine::rollback>},
    {"--repair", false, set_flag<&CommandLine::repair>},
    {"--uninstall", false, set_flag<&CommandLine::uninstall>},
    {"--version", false, set_flag<&CommandLine::show_version>},
    {"--help", false, set_flag<&CommandLine::show_help>},
    {"--relaunched", false, set_flag<&CommandLine::relaunched>},
    {"--asker-waits", false, set_flag<&CommandLine::asker_waits>},
    {"--root", true, set_folder<&CommandLine::root>},
    {"--remove-folder", true, set_folder<&CommandLine::remove_folder>},
    {"--plate-shot", true,
     [](CommandLine& cl, std::string_view, const OsString& value) -> Outcome {
       cl.plate_shot = value;
       return {};
     }},
    {"--base", true,
     [](CommandLine& cl, std::string_view option, const OsString& value) -> Outcome {
       auto text = text_value(option, value);
       if (!text) return std::unexpected(text.error());
       cl.base = std::move(*text);
       return {};
     }},
    {"--game-args", true,
     [](CommandLine& cl, std::string_view option, const OsString& value) -> Outcome {
       auto text = text_value(option, value);
       if (!text) return std::unexpected(text.error());
       // Split at once, so later code gets separate words and need not know the quoting rules.
       cl.game_args = split_game_args(*text);
       return {};
     }},
    {"--expect", true,
     [](CommandLine& cl, std::string_view option, const OsString& value) -> Outcome {
       auto text = text_value(option, value);
       if (!text) return std::unexpected(text.error());
       if (!vn_update::is_version(*text)) return std::unexpected("--expect " + *text + " is no version");
       cl.expect = std::move(*text);
       return {};
     }},
    {"--after-pid", true,
     [](CommandLine& cl, std::string_view option, const OsString& value) -> Outcome {
       auto text = text_value(option, value);
       if (!text) return std::unexpected(text.error());
       const auto pid = parse_positive_number(*text);
       if (!pid) return std::unexpected("--after-pid " + *text + " is no process id");
       cl.after_pid = *pid;
       return {};
     }},
    {"--after-handle", true,
     [](CommandLine& cl, std::string_view option, const OsString& value) -> Outcome {
       auto text = text_value(option, value);
       if (!text) return std::unexpected(text.error());
       const auto handle = parse_positive_number(*text);
       if (!handle) return std::unexpected("--after-handle " + *text + " is no handle");
       cl.after_handle = *handle;
       return {};
     }},
    {"--plate-state", true,
     [](CommandLine& cl, std::string_view option, const OsString& value) -> Outcome {
       auto text = text_value(option, value);
       if (!text) return std::unexpected(text.error());
       const auto state = plate_state_named(*text);
       if (!state) {
         return std::unexpected("--plate-state " + *text + " is none of " + join_state_names());
       }
       cl.plate_state = *state;
       return {};
     }},
    {"--plate-scale", true,
     [](CommandLine& cl, std::string_view option, const OsString& value) -> Outcome {
       auto text = text_value(option, value);
       if (!text) return std::unexpected(text.error());
       const auto scale = parse_scale(*text);
       if (!scale) return std::unexpected("--plate-scale " + *text + " is no scale from 0.5 to 4");
       cl.plate_scale = *scale;
       return {};
     }},
};

// Names must match exactly: neither "--root=x" nor a shortened name is found. The pointer refers
// to the static table and stays valid.
const Option* find_option(std::string_view name) {
  for (const Option& option : k_options) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

Outcome check_combinations(const CommandLine& cl) {
  // Each bool counts as 0 or 1, so a sum above 1 means that two modes were asked for. Removing a
  // folder counts as a mode too.
  const int modes = int{cl.update} + int{cl.rollback} + int{cl.uninstall} +
                    int{cl.remove_folder.has_value()};
  if (modes > 1) return std::unexpected("--update, --rollback and --uninstall go one at a time");
  if (cl.repair && modes > 0) return std::unexpected("--repair goes alone: not with --update, --rollback or --uninstall");
  // --expect needs --update, whereas --after-pid is also accepted with --remove-folder.
  if ((cl.expect && !cl.update) || (cl.after_pid && !cl.update && !cl.remove_folder)) {
    return std::unexpected("--after-pid and --expect go with --update");
  }
  if (cl.after_handle && !cl.after_pid) return std::unexpected("--after-handle goes with --after-pid");
  if (cl.asker_waits && !(cl.remove_folder && cl.after_pid)) {
    return std::unexpected("--asker-waits goes with --remove-folder and --after-pid");
  }
  // Unequal means that one was given without the other. The main sequence reads the state without
  // a check whenever a shot is asked for, so it relies on this.
  if (cl.plate_shot.has_value() != cl.plate_state.has_value()) {
    return std::unexpected("--plate-shot and --plate-state go together");
  }
  if (cl.plate_scale && !cl.plate_shot) return std::unexpected("--plate-scale goes with --plate-shot");
  return {};
}

}  // namespace

std::expected<CommandLine, std::string> parse_command_line(const OsArgs& args) {
  CommandLine cl;
  // The list as given, including "--" and what follows it.
  cl.all_args = args;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Tested before the conversion, so arguments after "--" may hold text that does not convert. A
    // "--" standing where a value is due never gets here: it was taken as that value.
    if (args[i] == k_separator) {
      cl.passthrough.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    const auto name = to_utf8(args[i]);
    if (!name) return std::unexpected(to_utf8_lossy(args[i]) + " is no argument");
    const Option* option = find_option(*name);
    if (option == nullptr) return std::unexpected("unknown argument " + *name);
    OsString value;
    if (option->takes_value) {
      if (i + 1 == args.size()) return std::unexpected(*name + " needs a value");
      // Also steps i over the value, so the loop goes on with the next option.
      value = args[++i];
    }
    if (auto applied = option->apply(cl, *name, value); !applied) {
      return std::unexpected(applied.error());
    }
  }
  if (auto combined = check_combinations(cl); !combined) return std::unexpected(combined.error());
  return cl;
}

// Removes every occurrence of the option before "--", together with its value if it takes one.
// Values of other options are copied along with their names: without "--quiet", the list "--root
// --quiet --quiet" becomes "--root --quiet".
OsArgs without_option(const OsArgs& args, std::string_view option) {
  OsArgs out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == k_separator) {
      out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    const auto name = to_utf8(args[i]);
    const Option* found = name ? find_option(*name) : nullptr;
    // Two for an option with its value; one for a flag, for an unknown argument, or when the value
    // is missing at the end.
    const std::size_t taken = found != nullptr && found->takes_value && i + 1 < args.size() ? 2 : 1;
    // An argument that does not convert to UTF-8 can't be the option, so it is kept.
    if (!name || *name != option) out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i),
                                             args.begin() + static_cast<std::ptrdiff_t>(i + taken));
    i += taken - 1;
  }
  return out;
}

// Splits at blanks and tabs outside quotes. Backslashes are special only in front of a quote, so
// Windows paths can be written as they are.
std::vector<std::string> split_game_args(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_quotes = false;
  // Tells an empty word from no word: a pair of quotes alone gives one empty argument, while
  // several blanks in a row give none.
  bool begun = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if ((c == ' ' || c == '\t') && !in_quotes) {
      if (begun) words.push_back(word);
      word.clear();
      begun = false;
      ++i;
    } else if (c == '\\') {
      std::size_t n = 0;
      while (i < text.size() && text[i] == '\\') {
        ++n;
        ++i;
      }
      begun = true;
      if (i < text.size() && text[i] == '"') {
        // Each pair before a quote stands for one backslash, and an odd one left over makes the
        // quote literal. Three give a backslash and a quote character; two give a backslash, and
        // the quote then opens or closes.
        word.append(n / 2, '\\');
        if (n % 2 == 1) {
          word.push_back('"');
          ++i;
        }
        // With an even run the quote is handled as a quote on the next turn.
      } else {
        // With no quote after them all are kept, so C:\a\b stays unchanged.
        word.append(n, '\\');
      }
    } else if (c == '"') {
      begun = true;
      // A doubled quote inside quotes is one quote character and the quoting goes on: "a""b" gives
      // a"b.
      if (in_quotes && i + 1 < text.size() && text[i + 1] == '"') {
        word.push_back('"');
        i += 2;
      } else {
        in_quotes = !in_quotes;
        ++i;
      }
    } else {
      word.push_back(c);
      begun = true;
      ++i;
    }
  }
  // The last word has no blank after it. A quote left open simply ends with the text.
  if (begun) words.push_back(word);
  return words;
}

// A plain scan, used before parsing to decide how a refusal is reported, so it has to work on
// arguments that do not parse. It also counts a "--quiet" that is another option's value.
bool quiet_requested(const OsArgs& args) {
  const OsString quiet = vn_sys::from_utf8("--quiet");
  for (const OsString& arg : args) {
    // What follows belongs to the passed-on arguments and says nothing about this program.
    if (arg == k_separator) return false;
    if (arg == quiet) return true;
  }
  return false;
}

OsArgs with_quiet(const OsArgs& args) {
  // Not quiet_requested: "--quiet" may be the value of another option.
  const OsString quiet = vn_sys::from_utf8("--quiet");
  // Only the first place is certain to be the flag itself: there it can be neither another
  // option's value nor behind "--". A second "--quiet" further on just sets the flag again.
  if (!args.empty() && args.front() == quiet) return args;
  OsArgs out{quiet};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

}  // namespace vn_launcher
