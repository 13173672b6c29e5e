/* Every call of varnel_game.h once, for the dialect check: built as C and as
   C++ by several compilers with every warning an error. */
#include "varnel_game.h"

int main(void) {
  char message[64];
  char base[256];
  varnel_path_char log_path[512];
  (void)varnel_status_text(VARNEL_OK);
  (void)varnel_game_log_path(log_path, sizeof log_path / sizeof log_path[0]);
  (void)varnel_website_base(base, sizeof base);
  (void)varnel_say_started(message, sizeof message);
  return (int)varnel_ask_update("1.0.15", message, sizeof message);
}
