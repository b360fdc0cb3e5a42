/*
 * Turns connection state into plain values that the window can apply: which controls are enabled
 * and what to say on exit. It also supplies the preset command list and the filter program's path.
 * The functions change no state of their own.
 */
#include "MainRules.h"

#include "Cp932.h"

#include <vector>

namespace zadezi {

// The three values are commandControls, stop and eventMonitor, in that order. For Tcp only the
// first follows the link: stop stays off and eventMonitor stays on.
TabControls tabControls(ConnectionKind kind, bool tcpReady, bool modemConnected) {
  switch (kind) {
    case ConnectionKind::Com: return {true, true, true};
    case ConnectionKind::Tcp: return {tcpReady, false, true};
    case ConnectionKind::Modem: return {modemConnected, modemConnected, modemConnected};
  }
  // Reached only with a value outside the enumerators.
  return {true, true, true};
}

ExitQuestion exitQuestion(ExitTrigger trigger, bool tcpConnected) {
  if (!tcpConnected) return {false, sj("プログラムを終了しますか？"), sj("終了")};
  // Only the exit command is refused during a TCP connection; closing the window then gets the
  // longer question below instead.
  if (trigger == ExitTrigger::ExitCommand)
    return {true, sj("TCP接続中です。切断後に終了してください。"), sj("ZADezi")};
  return {false,
          sj("TCP接続中です。\r\n\r\n終了した場合Quaxelと通信ができなくなる場合があります。\r\n"
             "通信ができなくなった場合Quaxelの電源を入れなおし再接続してください。\r\n\r\n"
             "プログラムを終了しますか？"),
          sj("終了")};
}

const std::vector<std::string>& commandPresets() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<std::string> presets = {
      "RQINF  地震情報読出し",
      "RQINFI 地震情報読出し(地震毎並び)",
      "RQDAT 地震データ読出し",
      "RDIAG  ダイアグ読出し",
      "RINIT    出荷初期値読出し",
      "RRTCL  内部時刻読出し",
      "RSETI   設定情報読出し",
      "RDUMP Dump読出し",
      "RDLAN LAN情報読出し",
      "RDUDP UDP情報読出し",
      "RLOTM TCP/IP切断時間読出し",
      "RSRLY  リレー動作情報読出し",
      "RSMEM メモリ消去情報読出し",
      "RIMDM モデム初期化コマンド読出し",
      "CHIDEVER バージョン情報",
      "RTTRG リモートトリガ",
      "STEST セルフテスト",
      "RBATV 電池電圧読み出し",
      " ",
  };
  return presets;
}

std::filesystem::path filterProgramPath(const std::filesystem::path& workingDirectory) {
#ifdef _WIN32
  return workingDirectory / "qxzfilter.exe";
#else
  return workingDirectory / "qxzfilter";
#endif
}

}  // namespace zadezi
