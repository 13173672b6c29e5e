/*
 * Pins the exact wording and level of the launcher's messages. One test walks a table whose rows
 * each hold an already built Message beside the text and level it must have; the other checks the
 * refusal of bad arguments against the live usage text. A changed word, size format or level in
 * one of the listed messages has to be changed here as well.
 */
#include "launcher/messages.h"

#include <gtest/gtest.h>

#include "launcher/texts.h"

namespace vn_launcher {
namespace {

TEST(Messages, FilledInWithTheirLevels) {
  using L = MessageLevel;
  // The rows pin how values are worded as well as the sentences. A version loses the part after
  // its dash, so 1.0.6-abc1234 reads 1.0.6, unless an update's two versions share the number: then
  // both parts are shown to tell them apart. A count of 1 takes "file", while 0 and 12 take
  // "files". Sizes count in thousands with one decimal: 949 bytes read 0.9 kB and 4'100'000 read
  // 4.1 MB.
  const struct {
    // Built while the table is initialised, so the calls have all run before the loop makes its
    // first comparison.
    Message message;
    const char* text;
    MessageLevel level;
  } cases[] = {
      {messages::up_to_date("1.0.6-abc1234"), "Varnel 1.0.6 is up to date.", L::Note},
      {messages::installed("1.0.6-abc1234", 412, 31'000'000),
       "Varnel 1.0.6 is installed: 412 files, 31.0 MB downloaded.", L::Note},
      {messages::updated("1.0.5-1132cab", "1.0.6-abc1234", 1, 949, 411),
       "Varnel 1.0.5 \u2192 1.0.6: 1 file downloaded (0.9 kB), 411 kept.", L::Note},
      {messages::updated("1.0.6-abc1234", "1.0.6-1132cab", 0, 0, 412),
       "Varnel 1.0.6 (abc1234) \u2192 1.0.6 (1132cab): 0 files downloaded (0.0 kB), 412 kept.",
       L::Note},
      {messages::updated("1.0.5-1132cab", "1.0.6-abc1234", 12, 4'100'000, 400),
       "Varnel 1.0.5 \u2192 1.0.6: 12 files downloaded (4.1 MB), 400 kept.", L::Note},
      {messages::checked_all_right("1.0.6-abc1234", 412), "Varnel 1.0.6: 412 files checked, all right.", L::Note},
      {messages::checked_all_right("1.0.6-abc1234", 1), "Varnel 1.0.6: 1 file checked, all right.", L::Note},
      {messages::repaired("1.0.6-abc1234", 3, 412, 4'100'000),
       "Varnel 1.0.6: 3 of 412 files repaired (4.1 MB downloaded).", L::Note},
      {messages::no_room(1'250'000, "D:\\", messages::Work::Install),
       "Varnel needs 1.3 MB more free space on D:\\ to install Varnel. Free some space and try again.", L::Warn},
      {messages::no_room(999, "/srv", messages::Work::Update),
       "Varnel needs 1.0 kB more free space on /srv to update Varnel. Free some space and try again.", L::Warn},
      {messages::no_room(2'000'000, "E:\\", messages::Work::Repair),
       "Varnel needs 2.0 MB more free space on E:\\ to repair Varnel. Free some space and try again.", L::Warn},
      {messages::close_to_repair(), "Close Varnel, then try again.", L::Warn},
      {messages::cancelled(), "Cancelled. What was downloaded is kept for the next try.",
       L::Note},
      {messages::busy(), "Varnel is being installed or updated already. Try again in a moment.",
       L::Info},
      {messages::finishing_a_write(), "Varnel is finishing a write. It closes in a moment.", L::Info},
      {messages::close_to_finish(), "Close Varnel to finish the update.", L::Info},
      {messages::cannot_reach("download.varnel.example"),
       "Could not reach download.varnel.example. Check your internet, then try again.",
       L::Warn},
      {messages::cannot_write("root", "Access is denied. (os error 5)"),
       "Varnel could not write to root: Access is denied. (os error 5).", L::Warn},
      {messages::cannot_install("Z", "no room"),
       "Varnel could not be installed in Z: no room. The one-file game needs no install. "
       "Open the download page?",
       L::Warn},
      {messages::rolled_back("1.0.6-abc1234", "1.0.5-1132cab", "launcher.log"),
       "Varnel 1.0.6 did not start, so Varnel 1.0.5 is back. The log is launcher.log.",
       L::Warn},
      {messages::did_not_start("1.0.6-abc1234", "game.log"),
       "Varnel 1.0.6 did not start. The log is game.log.", L::Warn},
      {messages::path_too_long("C:\\deep"),
       "Varnel cannot start from C:\\deep: its path is too long for Windows. Install Varnel in a "
       "shorter folder with --root.",
       L::Warn},
      {messages::is_back("1.0.5-1132cab"), "Varnel 1.0.5 is back.", L::Info},
      {messages::remove_question(),
       "Remove Varnel from this PC? Your settings, name and replays stay.", L::Info},
      {messages::nothing_to_remove("Varnel"), "There is no Varnel in Varnel to remove.",
       L::Warn},
      {messages::removed(), "Varnel is removed.", L::Info},
      {messages::removed_others_stay("D:\\Games"),
       "Varnel is removed. D:\\Games still holds files that are not Varnel's: they stay.", L::Info},
      {messages::not_own_folder("D:\\Games"),
       "D:\\Games already holds other files. Varnel installs into a folder of its own: choose an empty "
       "folder, or a new one.",
       L::Warn},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.message.text, c.text);
    // The text labels a failed level, since two levels alone would not tell which row is wrong; a
    // failed text comparison prints both strings and needs no label.
    EXPECT_EQ(c.message.level, c.level) << c.text;
  }
}

TEST(Messages, RejectionCarriesTheUsage) {
  const Message m = messages::rejected("--x is no argument");
  EXPECT_EQ(m.level, MessageLevel::Warn);
  // The usage is taken from usage_text() and not copied, so its wording can change without
  // touching this test; only the program prefix, the error and the blank line between are pinned.
  EXPECT_EQ(m.text, "Varnel.exe: --x is no argument\n\n" + usage_text());
}

}  // namespace
}  // namespace vn_launcher
