#pragma once
// What a face sends: bytes, pauses and a hang-up, queued in order and paced at the line speed.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace quaxel {

struct Segment {
  enum Kind { Bytes, Pause, Close };
  Kind kind = Bytes;
  std::string bytes;
  int ms = 0;
  static Segment data(std::string b) { return {Bytes, std::move(b), 0}; }
  static Segment pause(int ms) { return {Pause, {}, ms}; }
  static Segment close() { return {Close, {}, 0}; }
};
using Reply = std::vector<Segment>;

// Writes queued segments through `write`, which returns the bytes taken, 0 when the device
// would block (call writable() later) or -1 on a dead device. bytesPerSecond 0 = unpaced.
class OutputQueue : public QObject {
  Q_OBJECT
public:
  using WriteFn = std::function<long(const char*, size_t)>;
  OutputQueue(WriteFn write, double bytesPerSecond, QObject* parent = nullptr);

  // Replies beyond this many unsent bytes are dropped: the other side is not reading.
  static constexpr size_t kMaxQueuedBytes = 8u << 20;
  void push(Reply reply);
  void push(Segment s);
  void clear();
  bool idle() const { return queue_.empty(); }
  void writable();  // the device can take bytes again

  std::function<void()> onClose;        // a Close segment was reached
  std::function<void()> onOverflow;     // a reply was dropped at the limit
  std::function<void(bool)> wantWrite;  // ask for (or stop asking for) a writable notice

private:
  void pump();
  void schedule(int ms);

  WriteFn write_;
  double rate_;
  std::deque<Segment> queue_;
  size_t queuedBytes_ = 0;
  bool overflowReported_ = false;
  size_t offset_ = 0;  // bytes of the front segment already written
  bool pausing_ = false;
  bool blocked_ = false;
  QTimer timer_;
  QElapsedTimer epoch_;
  long long sentSinceEpoch_ = 0;
};

}  // namespace quaxel
