#include "steering_file.h"

#include <iterator>
#include <string>
#include <string_view>

#include "sys/file.h"

namespace fakegame {

vn_sys::OsArgs with_steering_file(vn_sys::OsArgs args) {
  const auto program = vn_sys::executable_path();
  if (!program) return args;
  const auto text = vn_sys::read_file(program->parent_path() / k_steering_file);
  if (!text) return args;

  // The file's words come first, so that the command line can still
  // override what the build carries.
  vn_sys::OsArgs words;
  constexpr std::string_view k_space = " \t\r\n";
  std::size_t at = text->find_first_not_of(k_space);
  while (at != std::string::npos) {
    const std::size_t end = text->find_first_of(k_space, at);
    words.push_back(vn_sys::from_utf8(std::string_view(*text).substr(at, end - at)));
    at = text->find_first_not_of(k_space, end);
  }
  words.insert(words.end(), std::make_move_iterator(args.begin()),
               std::make_move_iterator(args.end()));
  return words;
}

}  // namespace fakegame
