#pragma once
// What an exchange or a window may ask of the person at the screen. The shell shows real Qt
// dialogs; tests answer from a script and record every text. Texts and captions are CP932 bytes.
#include <string>

namespace zadezi {

enum class Icon { None, Information, Warning, Error, Question };
enum class Buttons { Ok, YesNo, OkCancel };
enum class WaitBoxMode { SettingsWritten = 0, SystemReset = 1 };
// The overwrite prompt for a downloaded file that already exists.
enum class OverwriteAnswer { Overwrite, OverwriteAll, Skip, SkipAll, Cancel };

class Operator {
 public:
  virtual ~Operator() = default;
  // A message box with one OK button.
  virtual void message(const std::string& text, const std::string& caption, Icon icon) = 0;
  // The same box with a detail the operator can unfold (the reason of a failure).
  virtual void messageWithDetail(const std::string& text, const std::string& caption, Icon icon,
                                 const std::string& detail) {
    (void)detail;
    message(text, caption, icon);
  }
  // A question; true for Yes (or OK).
  virtual bool ask(const std::string& text, const std::string& caption, Icon icon,
                   Buttons buttons = Buttons::YesNo) = 0;
  // Asked when a file to be written exists already; path is CP932 text.
  virtual OverwriteAnswer askOverwrite(const std::string& path) = 0;
  // The self-closing wait box; returns when it has closed.
  virtual void waitBox(WaitBoxMode mode) = 0;
};

}  // namespace zadezi
