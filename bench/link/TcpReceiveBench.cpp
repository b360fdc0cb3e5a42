// The TCP/IP link's receive path fed one RQDAT reply in 1,024-byte chunks: buffering, the
// terminator search over the growing reply, the console's "so far" display and the final trim.
#include "link/TcpLink.h"

#include <benchmark/benchmark.h>

using namespace zadezi;

namespace {

// Runs a delayed step at once, inside the call that asked for it, so waits add nothing to the
// measured time. The clock stays at zero, so no interval ever seems to pass.
struct NullScheduler final : Scheduler {
  void after(std::chrono::milliseconds, std::function<void()> step) override { step(); }
  std::chrono::milliseconds now() const override { return {}; }
};
struct NullOperator final : Operator {
  void message(const std::string&, const std::string&, Icon) override {}
  bool ask(const std::string&, const std::string&, Icon, Buttons) override { return true; }
  OverwriteAnswer askOverwrite(const std::string&) override { return OverwriteAnswer::Skip; }
  void waitBox(WaitBoxMode) override {}
};
// Keeps only the size of what is shown, as a window that redraws once per pass would.
struct SizeConsole final : ConsoleView {
  void showConsole(std::string_view text) override { shown = text.size(); }
  void setCommandControls(CommandControls) override {}
  void setStopEnabled(bool) override {}
  void setEventMonitorEnabled(bool) override {}
  void exchangeFinished(int) override {}
  size_t shown = 0;
};
// Keeps the last button state, because buttons() has to give back what setButtons() was handed.
struct NullSheet final : TcpSheetView {
  void setButtons(const SheetButtons& b) override { b_ = b; }
  const SheetButtons& buttons() const override { return b_; }
  void setWatchdogTimer(bool) override {}
  SheetButtons b_;
};
// Accepts each write and discards it. Nothing arrives by itself: the benchmark plays the network
// by calling onConnected and onBytes.
struct LoopSocket final : TcpSocket {
  void setReading(bool) override {}
  bool write(std::string_view) override { return true; }
  bool connectTo(const std::string&, int) override { return true; }
  void shutdown() override {}
  void close() override {}
};
// The caller owns the new socket; last is a plain pointer to it, valid only as long as that owner
// keeps it.
struct OneSocket final : TcpSocketFactory {
  std::unique_ptr<TcpSocket> create() override {
    auto s = std::make_unique<LoopSocket>();
    last = s.get();
    return s;
  }
  LoopSocket* last = nullptr;
};

// A reply of about `size` bytes: "ACK", sample lines, "ETR".
std::string makeReply(size_t size) {
  std::string r = "ACK\r\nQuaxel Waveform Record\r\n";
  int i = 0;
  // A sample line is at most 12 bytes ("-48,30,-12" and CR LF), so stopping 24 short of size
  // leaves at least 12 free and the subtraction below cannot wrap.
  for (; r.size() + 24 < size; ++i)
    r += std::to_string(i % 97 - 48) + "," + std::to_string(i % 31) + ",-" + std::to_string(i % 13) + "\r\n";
  // Zeros fill up to the last five bytes, which "ETR" and CR LF take, so the reply is exactly size
  // bytes.
  r.append(size - 5 - r.size(), '0');
  r += "ETR\r\n";
  return r;
}

void BM_TcpReceiveRqdat(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string reply = makeReply(size);
  NullScheduler clock;
  NullOperator op;
  NullLog log;
  SizeConsole console;
  NullSheet sheet;
  OneSocket sockets;
  LinkSettings settings;
  WindowFlags windows;
  // The capacity grows with the reply, so the larger case fits the buffer too.
  TcpLink link(sockets, clock, op, log, console, sheet, settings, windows, std::max(size, TcpReplyCapacity));
  // connect() comes first: last is null until the factory has made a socket.
  link.connect("127.0.0.1", 1, true);
  sockets.last->onConnected(0);
  for (auto _ : state) {
    // The command is marked as outstanding again in each pass, before its reply arrives.
    link.setOutstanding(code::Rqdat);
    // 280,816 bytes make 275 calls, the last with 240 bytes; substr shortens that one by itself.
    for (size_t at = 0; at < reply.size(); at += 1024)
      sockets.last->onBytes(std::string_view(reply).substr(at, 1024));
    // Bytes left over mean the reply was not taken as complete, and the next pass would start on a
    // filled buffer.
    if (!link.buffer().empty()) state.SkipWithError("reply not consumed");
    benchmark::DoNotOptimize(console.shown);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

}  // namespace

// One reply and one four times as long: a time that grows much more than fourfold shows that
// earlier bytes are being scanned again.
BENCHMARK(BM_TcpReceiveRqdat)->Arg(280816)->Arg(4 * 280816)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
