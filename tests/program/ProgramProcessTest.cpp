// The program as a process: the termination signals end it through its normal shutdown, and Qt's
// own buttons speak Japanese.
#include "TempDir.h"
#include "app/Cp932.h"
#include "app/ProgramLog.h"
#include "program/QtTranslations.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

using namespace zadezi;

namespace {

// Waits (generously) until the file holds the text.
bool waitForText(const std::filesystem::path& file, const std::string& text) {
  // Reads the whole file again every 50 ms for up to a minute. A timeout returns false instead of
  // failing here, so the caller's ASSERT names the place. The text is compared as raw bytes, so
  // Japanese text must be passed through sj() first.
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 60000) {
    if (test::readFile(file).find(text) != std::string::npos) return true;
    QThread::msleep(50);
  }
  return false;
}

}  // namespace

TEST(ProgramProcess, TerminationSignalsRunTheNormalShutdown) {
  ASSERT_NE(std::getenv("ZADEZI_BINARY_DIR"), nullptr);
  // Each signal gets its own folder, so the log and conf.ini checked below come from that run
  // alone.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    test::TempDir dir;
    test::writeFile(dir / "conf.ini", "[DLGINF]\r\nCOM=4\r\n");
    QProcess program;
    program.setWorkingDirectory(QString::fromStdString(dir.path().string()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the real program open its windows on a machine without a
    // display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    program.start(QString::fromUtf8(std::getenv("ZADEZI_BINARY_DIR")) + "/bin/zadezi", {});
    ASSERT_TRUE(program.waitForStarted(60000));
    const auto log = logFilePath(dir.path(), QDate::currentDate());
    // The start line shows that the program is up. A signal sent sooner could meet the default
    // action, which ends the process without any shutdown.
    ASSERT_TRUE(waitForText(log, sj("プログラム起動 // Ver.1.2.17\r\n")));
    ::kill(static_cast<pid_t>(program.processId()), sig);
    ASSERT_TRUE(program.waitForFinished(60000));
    // Qt reports a process killed by a signal as CrashExit, so this tells a handled signal from a
    // fatal one.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    const std::string text = utf8(test::readFile(log));
    const char* name = sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "SIGHUP";
    const size_t received = text.find(std::string("メイン: 終了シグナルを受信しました (") + name + ")\r\n");
    const size_t ended = text.find("プログラム終了 //\r\n");
    EXPECT_NE(received, std::string::npos);
    EXPECT_NE(ended, std::string::npos);
    EXPECT_LT(received, ended);
    // The exit writers ran: the last link values are in conf.ini.
    const std::string ini = test::readFile(dir / "conf.ini");
    EXPECT_NE(ini.find("COM=4\r\n"), std::string::npos);
    EXPECT_NE(ini.find("TCPPORT="), std::string::npos);
    // RCVTIME was not in the conf.ini written above, so the program must have added it.
    EXPECT_NE(ini.find("RCVTIME=1\r\n"), std::string::npos);
  }
}

TEST(ProgramProcess, QtsOwnButtonsAreJapanese) {
  // The translations go in before the box is built, so that its standard buttons get their texts
  // from them.
  ASSERT_TRUE(installQtTranslations(*QCoreApplication::instance()));
  QMessageBox box(QMessageBox::Question, "", "", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QString::fromUtf8("はい(&Y)"));
  EXPECT_EQ(box.button(QMessageBox::No)->text(), QString::fromUtf8("いいえ(&N)"));
  EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QString::fromUtf8("キャンセル"));
}

TEST(ProgramProcess, ASignalWhileAStartUpBoxIsOpenEndsTheProgramToo) {
  ASSERT_NE(std::getenv("ZADEZI_BINARY_DIR"), nullptr);
  test::TempDir dir;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  // Both processes are started in the same folder, which makes them compete for one log file.
  auto start = [&](QProcess& p) {
    p.setWorkingDirectory(QString::fromStdString(dir.path().string()));
    p.setProcessEnvironment(env);
    p.start(QString::fromUtf8(std::getenv("ZADEZI_BINARY_DIR")) + "/bin/zadezi", {});
    return p.waitForStarted(60000);
  };
  QProcess first, second;
  ASSERT_TRUE(start(first));
  const auto log = logFilePath(dir.path(), QDate::currentDate());
  ASSERT_TRUE(waitForText(log, sj("プログラム起動 // Ver.1.2.17\r\n")));
  // The second instance cannot have the day's log: it says why and waits in the box.
  ASSERT_TRUE(start(second));
  QByteArray err;
  QElapsedTimer t;
  t.start();
  // Standard error may arrive in pieces, so it is gathered until the whole sentence is there or a
  // minute has passed.
  while (!err.contains("別のZADeziがこのログファイルを使用しています。") && t.elapsed() < 60000) {
    second.waitForReadyRead(100);
    err += second.readAllStandardError();
  }
  ASSERT_TRUE(err.contains((log.string() + " は開けません。").c_str())) << err.toStdString();
  ::kill(static_cast<pid_t>(second.processId()), SIGTERM);
  // The second process has to end while its box is still unanswered and the first one still holds
  // the log.
  ASSERT_TRUE(second.waitForFinished(60000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
  // The first instance must be unharmed by the second and still end normally on its own signal.
  ASSERT_TRUE(first.waitForFinished(60000));
  EXPECT_EQ(first.exitCode(), 0);
}
