/* The header's calls made from C, for varnel_game_test.cpp: it runs every
   case through these as well as through its own C++ calls. */
#ifndef _WIN32
#define _POSIX_C_SOURCE 200809L
#endif
#include "varnel_game.h"

varnel_status sdk_c_say_started(char *message, size_t message_size) {
  return varnel_say_started(message, message_size);
}

varnel_status sdk_c_game_log_path(varnel_path_char *path, size_t path_size) {
  return varnel_game_log_path(path, path_size);
}

varnel_status sdk_c_ask_update_args(const char *version, const char *const *more_args,
                                    size_t more_count, char *message, size_t message_size) {
  return varnel_ask_update_args(version, more_args, more_count, message, message_size);
}

varnel_status sdk_c_website_base(char *base, size_t base_size) {
  return varnel_website_base(base, base_size);
}

size_t sdk_c_quote(const wchar_t *arg, wchar_t *out) { return varnel_detail_quote(arg, out); }
