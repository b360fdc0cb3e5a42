// The serial reply framer fed a full-size RQDAT reply in the receivers' read sizes: the time per
// byte must not grow with the reply (no re-scanning of what has arrived).
#include "link/ReplyFramer.h"

#include <benchmark/benchmark.h>

using namespace zadezi;

namespace {

std::string fullReply() {
  std::string body = "\r\nQuaxel Waveform Record\r\nStation ID,TANAKA01\r\n";
  while (body.size() + 30 < RqdatReplyCapacity - 5) body += "-123456,654321,-000042\r\n";
  return "ACK" + body + "ETR\r\n";
}

void FramerFullRecord(benchmark::State& state) {
  const std::string reply = fullReply();
  const size_t chunk = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    SerialReplyFramer f(SerialReplyFramer::DataConfig());
    f.begin(code::Rqdat);
    for (size_t at = 0; at < reply.size() && !f.ended(); at += chunk) f.feed(std::string_view(reply).substr(at, chunk));
    benchmark::DoNotOptimize(f.reply().size());
    if (f.end() != FrameEnd::Complete) state.SkipWithError("the reply did not complete");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size()));
}
BENCHMARK(FramerFullRecord)->Arg(12)->Arg(128)->Arg(1024);

// The same bytes, a tenth of the reply: the rate must be the same.
void FramerTenthRecord(benchmark::State& state) {
  const std::string reply = "ACK" + fullReply().substr(3, RqdatReplyCapacity / 10) + "\r\nETR\r\n";
  for (auto _ : state) {
    SerialReplyFramer f(SerialReplyFramer::DataConfig());
    f.begin(code::Rqdat);
    for (size_t at = 0; at < reply.size() && !f.ended(); at += 128) f.feed(std::string_view(reply).substr(at, 128));
    benchmark::DoNotOptimize(f.reply().size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size()));
}
BENCHMARK(FramerTenthRecord);

}  // namespace

BENCHMARK_MAIN();
