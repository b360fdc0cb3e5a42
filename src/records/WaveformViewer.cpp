/*
 * Loads a waveform file, runs its three components through check, parsing, statistics and drawing,
 * and then tracks how the bitmaps are shifted under the plot area. plotFile is the entry: it loads
 * the text, resets the state of the previous plot, and for each component calls
 * ReadWaveformComponent and then draw. Component 0 has to come first because it supplies the
 * header and the scale factors for all three. Each drawing leaves its size in extent_, from which
 * the magnification and scroll methods derive hx_ and vy_, offsets of zero or less, together with
 * the scroll bar states.
 */
#include "WaveformViewer.h"

#include "app/Cp932.h"

#include <QFile>

#include <algorithm>
#include <fstream>
#include <new>
#include <system_error>

namespace zadezi::records {
namespace {

LoadFailure failure(const char* message, const char* logText) {
  return LoadFailure{sj(message), sj(logText), "Error"};
}

}  // namespace

// Each check returns with its own message and log text, and the caller shows them. text may
// already have been changed when a later check fails, so it is usable only after true.
bool LoadWaveformText(const std::filesystem::path& path, std::string& text, LoadFailure& fail) {
  std::error_code ec;
  // Only a plain file is opened: a named pipe or a device would block the window on open/read.
  if (!std::filesystem::is_regular_file(path, ec)) {
    fail = failure("ファイルが開けません", "データ管理: ファイルが開けません\r\n");
    return false;
  }
  const auto size = std::filesystem::file_size(path, ec);
  // Binary mode keeps the CR LF pairs the record layout depends on and lets the byte count below
  // match the file size.
  std::ifstream in(path, std::ios::binary);
  if (ec || !in) {
    fail = failure("ファイルが開けません", "データ管理: ファイルが開けません\r\n");
    return false;
  }
  // The size is tested before the buffer is allocated, so an oversized file costs no memory.
  if (size > kMaxWaveformFileBytes) {
    fail = failure("ファイルが大きすぎます。", "データ管理: ファイルが大きすぎます\r\n");
    return false;
  }
  try {
    text.assign(static_cast<size_t>(size), '\0');
  } catch (const std::bad_alloc&) {
    fail = failure("使用可能なメモリ領域が十分ではありません。", "データ管理: 使用可能なメモリ領域が十分ではありません\r\n");
    fail.caption = "ZADezi";
    return false;
  }
  in.read(text.data(), static_cast<std::streamsize>(size));
  // A short read, for instance when the file shrinks after its size was taken, would leave zero
  // bytes at the end of the text, so it is refused.
  if (static_cast<std::uintmax_t>(in.gcount()) != size) {
    fail = failure("ファイルが開けません", "データ管理: ファイルが開けません\r\n");
    return false;
  }
  if (text.empty()) {
    fail = failure("データがありません。", "データ管理: データがありません\r\n");
    return false;
  }
  // A NUL byte marks the file as binary; a text record has none.
  if (text.find('\0') != std::string::npos) {
    fail = failure("テキストファイルではありません。", "データ管理: テキストファイルではありません\r\n");
    return false;
  }
  return true;
}

WaveformViewer::WaveformViewer(OperationLog& log, Operator& op, PlotDrawing drawing)
    : log_(log), op_(op), drawing_(drawing == PlotDrawing::Bitmaps) {
  if (drawing_)
    for (auto& b : bitmaps_) b = NewPlotBitmap();
  // The panel has its 36 rows, though empty, before the first file is plotted.
  panel_.assign(36, std::string());
}

// Must be called for components 0, 1, 2 in that order on the same text: 0 parses the header that
// the others take their factor from, and 2 completes the statistics shown in the panel.
int WaveformViewer::ReadWaveformComponent(std::string_view text, int c) {
  const std::string axis = AxisName(c);
  auto detail = [&](const char* format) {
    if (detail_) log_.line(Format(sj(format).c_str(), axis.c_str()));
  };
  detail("データ管理: (プロット処理) ファイル読み込み終了  %s\r\n");
  WaveformHeader checked;
  // A failed check is recorded but does not stop the reading. reported_ is shared by the three
  // calls, so one plot shows at most one message box. The header parsed into checked is dropped;
  // header_ is filled separately below.
  if (!ValidateWaveformText(text, ValidateMode::Plot, CheckSink{log_, &op_, &reported_}, checked)) {
    checkPassed_ = false;
    if (detail_) log_.line(sj("データ管理: (プロット処理) データチェック終了    エラー\r\n"));
  }
  detail("データ管理: (プロット処理) データチェック終了    %s\r\n");

  const WaveformLayout layout = LocateWaveformBlocks(text);
  if (c == 0) {
    // Without a title line the whole text is header: the panel still shows what the file holds.
    ParseWaveformHeader(layout.found ? text.substr(0, layout.headerEnd) : text, header_);
    state_.factorXY = header_.factorXY;
    state_.factorZ = header_.factorZ;
    fillPanel();
  }
  detail("データ管理: (プロット処理) データ作成終了        %s\r\n");
  auto& values = samples_[static_cast<size_t>(c)];
  const int n = ReadComponentValues(DataBody(text, layout), c, values);
  detail("データ管理: (プロット処理) 値取得終了            %s\r\n");
  // Without data lines the statistics stay at the zeros set by plotFile.
  if (n >= 1) {
    stats_[static_cast<size_t>(c)] = ComputeStats(values.data(), n, header_.factor(c));
    state_.meanRaw[static_cast<size_t>(c)] = stats_[static_cast<size_t>(c)].meanRaw;
  }
  // The panel was first filled with component 0, before Y and Z had statistics, so it is built
  // again once all three are known.
  if (c == 2) fillPanel();
  detail("データ管理: (プロット処理) ヘッダー表示終了      %s\r\n");
  log_.line(Format(sj("データ管理: データ読込み完了 %s\r\n").c_str(), axis.c_str()));
  return n;
}

void WaveformViewer::fillPanel() {
  slots_ = HeaderSlots(header_);
  panel_ = HeaderPanelRows(slots_, path_, stats_);
}

bool WaveformViewer::plotFile(const std::filesystem::path& path) {
  std::string text;
  LoadFailure fail;
  // Loading comes before any member is changed, so a refused file leaves the previous plot and its
  // path in place.
  if (!LoadWaveformText(path, text, fail)) {
    op_.message(fail.message, fail.caption, Icon::Error);
    log_.line(fail.logLine);
    return false;
  }
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  // Shown and logged as CP932 ('?' for what it lacks); the file itself is only ever opened by its
  // native name.
  path_ = pathToCp932(absolute);
  displayPath_ = QFile::decodeName(absolute.c_str());
  log_.line(Format(sj("データ管理: プロット開始 (%s)\r\n").c_str(), path_.c_str()));

  // Magnification falls back to 1 by 1 with each new file, matching the scroll offsets and bars
  // that are reset below.
  state_ = PlotState{};
  // A file without data lines must not show (or print) the statistics of the file before it.
  stats_ = {};
  for (auto& s : samples_) s.clear();
  hx_ = vy_ = 0;
  hbar_ = ScrollBarState{};
  vbar_ = ScrollBarState{};
  reported_ = false;
  checkPassed_ = true;
  n_ = 0;

  // The file is read once; each component is taken from the same text.
  for (int c = 0; c < 3; ++c) {
    const int n = ReadWaveformComponent(text, c);
    // draw limits its sample count by n_, so n_ must be set before the call.
    n_ = n;
    state_.component = c;
    draw(c);
    if (detail_)
      log_.line(Format(sj("データ管理: (プロット処理) 波形表示終了 %s %d\r\n").c_str(),
                       AxisName(c).c_str(), scale_));
  }
  plotExists_ = true;
  log_.line(sj("データ管理: プロット完了\r\n"));
  return true;
}

// The count is held to what the vector really contains, so the renderers do not read past its end.
// Without bitmaps nothing is drawn and extent_ stays unchanged.
void WaveformViewer::draw(int c) {
  if (!drawing_) return;
  const auto& s = samples_[static_cast<size_t>(c)];
  const int n = static_cast<int>(std::min<size_t>(s.size(), static_cast<size_t>(std::max(n_, 0))));
  state_.component = c;
  QImage& b = bitmaps_[static_cast<size_t>(c)];
  extent_ = scale_ == 0 ? CommonScalePlot(b, s.data(), n, c, rect_, state_, header_)
                        : PerComponentPlot(b, s.data(), n, c, rect_, state_, header_);
}

void WaveformViewer::redraw() {
  for (int c = 0; c < 3; ++c) draw(c);
}

void WaveformViewer::setDisplayScale(int index) {
  // Any index other than 1 selects the common scale.
  scale_ = index == 1 ? 1 : 0;
  if (plotExists_) redraw();
}

// The value of hx_ at which the right end of the curve is in view. The margin of 5 or 10 balances
// the different right edges the two renderers report, so both scales stop at the same place.
int WaveformViewer::rightStop() const {
  return rect_.right - extent_.right - (scale_ == 0 ? 5 : 10);
}

void WaveformViewer::setMagnification(int hmag, int vmag) {
  hmag = std::clamp(hmag, 1, 10);
  vmag = std::clamp(vmag, 1, 10);
  if (!plotExists_) {
    state_.hmag = hmag;
    state_.vmag = vmag;
    return;
  }
  // Compared before state_ takes the new value; afterwards the change could no longer be seen.
  const bool horizontal = hmag != state_.hmag;
  state_.vmagPrev = state_.vmag;
  state_.hmagPrev = state_.hmag;
  state_.hmag = hmag;
  state_.vmag = vmag;
  for (int c = 0; c < 3; ++c) {
    draw(c);
    if (detail_)
      log_.line(Format(sj("データ管理: (プロット処理) 波形表示終了 %s %d\r\n").c_str(),
                       AxisName(c).c_str(), scale_));
  }
  // Read after the drawing loop, because draw has just replaced extent_ with the size at the new
  // magnification.
  const int PR = extent_.right, PH = extent_.height;
  if (horizontal) {
    if (hmag == 1) {
      hx_ = 0;
      hbar_ = ScrollBarState{0, PR, PR, 0};
    } else {
      // A new horizontal magnification shows the right end of the curve, with the thumb at its
      // maximum. For right = 600 and PR = 1147 on the common scale, hx_ becomes 600 - 1147 - 5 =
      // -552. A change of vmag alone leaves the horizontal position as it was.
      hx_ = std::min(0, rightStop());
      const int maximum = rect_.right < PR ? PR * hmag : PR;
      hbar_ = ScrollBarState{0, maximum, PR, maximum};
    }
  }
  // Centres the drawing so the zero line keeps its place. With bottom = 140 and vmag 2, PH is 264
  // and vy_ is -62; the zero line at 124 then appears at 62, as at vmag 1. The bar gets maximum
  // 280 and position 62.
  vy_ = std::min(0, -(PH - rect_.bottom) / 2);
  const int vmax = rect_.bottom < PH ? vmag * rect_.bottom : PH;
  vbar_ = ScrollBarState{0, vmax, std::min(rect_.bottom, PH), -vy_};
}

void WaveformViewer::scrollHorizontal(ScrollAction action, int thumb) {
  const int PR = extent_.right;
  const int stop = rect_.right - PR - 5;
  auto& bar = hbar_;
  if (action == ScrollAction::Thumb) {
    const int p = std::clamp(thumb, bar.minimum, bar.maximum);
    bar.position = p;
    // The thumb sets an absolute position, scaled from bar units to pixels. With PR = 1147 and
    // maximum 2294, thumb 500 gives -250, while 2294 gives -1147 and is held at the right stop of
    // -552.
    hx_ = bar.maximum > 0 ? -Pixel(static_cast<double>(PR) * p / bar.maximum) : 0;
    hx_ = std::min(0, std::max(hx_, rightStop()));
    return;
  }
  // At magnification 1 the line and page steps do nothing; a thumb move has already been handled
  // above.
  if (state_.hmag == 1) return;
  int pixels = 0, thumbStep = 0;
  switch (action) {
    case ScrollAction::LineBack: pixels = PR / 100; thumbStep = -(bar.maximum / 100); break;
    case ScrollAction::LineForward: pixels = -(PR / 100); thumbStep = bar.maximum / 100; break;
    case ScrollAction::PageBack: pixels = PR / 5; thumbStep = -(bar.maximum / 5); break;
    case ScrollAction::PageForward: pixels = -(PR / 5); thumbStep = bar.maximum / 5; break;
    case ScrollAction::Thumb: break;
  }
  // Forward steps make hx_ more negative. The inner min turns a positive stop, from a plot
  // narrower than the area, into 0, so hx_ never becomes positive.
  hx_ = std::min(0, std::max(hx_ + pixels, std::min(0, stop)));
  bar.position = std::clamp(bar.position + thumbStep, bar.minimum, bar.maximum);
}

void WaveformViewer::scrollVertical(ScrollAction action, int thumb) {
  const int PH = extent_.height;
  const int stop = std::min(0, rect_.bottom - PH);
  auto& bar = vbar_;
  if (action == ScrollAction::Thumb) {
    const int p = std::clamp(thumb, bar.minimum, bar.maximum);
    // Unlike the horizontal thumb, this moves vy_ by the distance the thumb travelled, so the old
    // position must be used before it is overwritten. From position 62 and vy_ = -62, thumb 100
    // gives -100; with PH = 264 and bottom = 140 the limit is -124.
    vy_ = std::min(0, std::max(vy_ + (bar.position - p), stop));
    bar.position = p;
    return;
  }
  if (state_.vmag == 1) return;
  int pixels = 0, thumbStep = 0;
  switch (action) {
    case ScrollAction::LineBack: pixels = PH / 100; thumbStep = -(bar.maximum / 100); break;
    case ScrollAction::LineForward: pixels = -(PH / 100); thumbStep = bar.maximum / 100; break;
    case ScrollAction::PageBack: pixels = PH / 5; thumbStep = -(bar.maximum / 5); break;
    case ScrollAction::PageForward: pixels = -(PH / 5); thumbStep = bar.maximum / 5; break;
    case ScrollAction::Thumb: break;
  }
  // vy_ stays between stop and 0, so neither the top nor the bottom edge of the drawing is pulled
  // inside the area.
  vy_ = std::min(0, std::max(vy_ + pixels, stop));
  bar.position = std::clamp(bar.position + thumbStep, bar.minimum, bar.maximum);
}

}  // namespace zadezi::records
