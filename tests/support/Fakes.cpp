#include "Fakes.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace zadezi::test {

std::string escaped(std::string_view s) {
  std::string out;
  // Unsigned, so that the bytes of multi-byte UTF-8 characters count as 0x80 and above and pass
  // through unchanged; as negative values they would fall under the control range.
  for (unsigned char c : s) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::vector<std::string> Recorder::only(std::string_view prefix) const {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
  return out;
}

std::string Recorder::joined() const {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

void FakeScheduler::after(std::chrono::milliseconds delay, std::function<void()> step) {
  if (recorder_) recorder_->add("wait " + std::to_string(delay.count()));
  // The running number breaks ties: two steps due at 5 get keys (5,0) and (5,1) and run in the
  // order they were added.
  steps_.emplace(std::make_pair(static_cast<long long>((now_ + delay).count()), order_++),
                 std::move(step));
}

void FakeScheduler::advance(std::chrono::milliseconds by) {
  const auto until = now_ + by;
  // The first step is looked up anew each time, so steps added on the way run too if they fall
  // due. In advance(10), a step at 4 that asks for 5 more gets its follow-up at 9.
  while (!steps_.empty() && steps_.begin()->first.first <= until.count()) {
    auto it = steps_.begin();
    now_ = std::chrono::milliseconds(it->first.first);
    // Taken out of the map before it runs, because the step may itself call after() and change the
    // map.
    auto run = std::move(it->second);
    steps_.erase(it);
    run();
  }
  now_ = until;
}

void FakeScheduler::runAll(int limit) {
  while (!steps_.empty() && limit-- > 0) {
    auto it = steps_.begin();
    // Time jumps to each step but never backwards. The limit ends the loop when steps keep
    // scheduling new ones.
    if (std::chrono::milliseconds(it->first.first) > now_) now_ = std::chrono::milliseconds(it->first.first);
    auto run = std::move(it->second);
    steps_.erase(it);
    run();
  }
}

void FakeLog::line(std::string_view text) {
  lines.push_back(utf8(text));
  if (recorder_) recorder_->add("log \"" + escaped(utf8(text)) + "\"");
}

void FakeLog::raw(std::string_view bytes) {
  lines.push_back("raw " + utf8(bytes));
  if (recorder_) recorder_->add("raw \"" + escaped(utf8(bytes)) + "\"");
}

std::string iconName(Icon icon) {
  switch (icon) {
    case Icon::None: return "None";
    case Icon::Information: return "Information";
    case Icon::Warning: return "Warning";
    case Icon::Error: return "Error";
    case Icon::Question: return "Question";
  }
  return "?";
}

// In strict mode a mismatch leaves the expected text queued, so it is reported here as well.
FakeOperator::~FakeOperator() {
  for (const auto& m : expectedMessages) ADD_FAILURE() << "expected message never shown: " << m;
}

void FakeOperator::message(const std::string& text, const std::string& caption, Icon icon) {
  shown.push_back(utf8(text));
  if (recorder_)
    recorder_->add("message \"" + escaped(utf8(text)) + "\" [" + utf8(caption) + "] " + iconName(icon));
  if (strictMessages) {
    if (expectedMessages.empty() || expectedMessages.front() != utf8(text))
      ADD_FAILURE() << "unexpected message: " << utf8(text);
    else
      expectedMessages.pop_front();
  }
  if (onMessage) onMessage();
}

bool FakeOperator::ask(const std::string& text, const std::string& caption, Icon icon, Buttons) {
  shown.push_back(utf8(text));
  if (recorder_)
    recorder_->add("ask \"" + escaped(utf8(text)) + "\" [" + utf8(caption) + "] " + iconName(icon));
  // Runs before the queue is examined, so the callback can still supply the answer.
  if (onAsk) onAsk();
  if (answers.empty()) {
    ADD_FAILURE() << "unexpected question: " << utf8(text);
    return false;
  }
  bool a = answers.front();
  answers.pop_front();
  return a;
}

OverwriteAnswer FakeOperator::askOverwrite(const std::string& path) {
  shown.push_back(utf8(path));
  if (recorder_) recorder_->add("overwrite? \"" + escaped(utf8(path)) + "\"");
  if (overwriteAnswers.empty()) {
    ADD_FAILURE() << "unexpected overwrite prompt: " << utf8(path);
    return OverwriteAnswer::Cancel;
  }
  auto a = overwriteAnswers.front();
  overwriteAnswers.pop_front();
  return a;
}

void FakeOperator::waitBox(WaitBoxMode mode) {
  if (recorder_) recorder_->add("waitbox " + std::to_string(static_cast<int>(mode)));
  if (onWaitBox) onWaitBox();
}

bool FakeLink::write(std::string_view bytes) {
  // The attempt is recorded even when it fails, but written keeps only bytes that were accepted.
  if (recorder_) recorder_->add("write \"" + escaped(utf8(bytes)) + "\"" + (fail ? " (fails)" : ""));
  if (fail) return false;
  written.append(bytes);
  return true;
}

}  // namespace zadezi::test
