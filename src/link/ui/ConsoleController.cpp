#include "ConsoleController.h"

#include "ComSheet.h"
#include "TcpSheet.h"
#include "app/Cp932.h"
#include "link/CommandTable.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>

namespace zadezi {

ConsoleController::ConsoleController(AppContext& app, UnitLinks& links, ConsoleWidgets widgets,
                                     ComSheet& comSheet, TcpSheet& tcpSheet, QObject* parent)
    : QObject(parent),
      app_(app),
      links_(links),
      w_(std::move(widgets)),
      comSheet_(&comSheet),
      tcpSheet_(&tcpSheet) {
  serial_ = std::make_unique<SerialConsole>(links_.serial(), app_.scheduler, app_.op, app_.log, serialView_,
                                            static_cast<PortListView&>(*this), links_.settings());
  for (int i = 0; i < PortSlotCount; ++i) {
    portTimers_[i] = std::make_unique<QTimer>();
    portTimers_[i]->setInterval(1000);
    connect(portTimers_[i].get(), &QTimer::timeout, this, [this, i] { serial_->onTick(i); });
  }
  tcpSheet_->attachConsole(this);
  // The line sent is exactly what the operator typed: no inline completion from the presets
  // (which turned "RQIN" into "RQINF"), and Enter does not add the text to the fixed list.
  if (w_.command) {
    w_.command->setCompleter(nullptr);
    w_.command->setInsertPolicy(QComboBox::NoInsert);
  }
}

ConsoleController::~ConsoleController() {
  if (tcpSheet_) tcpSheet_->attachConsole(nullptr);
  serial_.reset();
}

void ConsoleController::send() {
  if (!comSheet_ || !tcpSheet_) return;
  app_.log.line(sj("メイン: 送信ボタンが押されました\r\n"));
  const std::string line = toCp932(w_.command->currentText()).substr(0, 511) + " ";
  const std::string record = toCp932(w_.fileNo->currentText());
  const CommandCode c = ClassifyCommand(line);
  // The code is the TCP/IP link's outstanding code whatever the link (on that link it is set
  // as the word is sent, which may wait for a pause of the link to end).
  if (app_.connectionKind != ConnectionKind::Tcp) tcpSheet_->link().setOutstanding(c);
  switch (app_.connectionKind) {
    case ConnectionKind::Com: {
      links_.refreshSettings();  // the port template may have changed
      const int slot = comSheet_->currentComIndex();
      if (slot < 0) {
        app_.op.message(sj("COMポートが選択されていません。\r\nCOMシートでポートを選択してください。"), "ZADezi",
                        Icon::Warning);
        app_.log.line(sj("メイン: COMポートが選択されていません\r\n"));
        comSheet_->portCombo()->setFocus();
        return;
      }
      serial_->send(slot, toCp932(comSheet_->portCombo()->currentText()).substr(0, 13), line, record);
      break;
    }
    case ConnectionKind::Tcp:
      tcpSheet_->link().sendConsole(CutCommandWord(line), c, record);
      break;
    case ConnectionKind::Modem:
      // Slot 20, on the connected call's port; the controls stay as the call has them.
      serial_->sendOnModem(links_.modem(), line, record);
      break;
  }
}

void ConsoleController::stop() {
  app_.log.line(sj("メイン: 停止ボタンが押されました\r\n"));
  if (!comSheet_) return;
  if (app_.connectionKind == ConnectionKind::Modem) {
    serial_->stop(ModemSlot);
  } else if (app_.connectionKind == ConnectionKind::Com) {
    serial_->stop(comSheet_->currentComIndex());
  }
}

void ConsoleController::stopSerialExchanges(bool atExit) {
  for (int i = 0; i < kComPortCount; ++i) {
    if (!serial_->slot(i).threadRunning) continue;
    if (atExit && app_.settings.detailedLog()) app_.log.line(sj("COM: ") + std::to_string(i + 1) + sj(" 開放\r\n"));
    serial_->stop(i);
  }
  // At exit the modem console is asked to end before the line goes.
  if (atExit && serial_->running(ModemSlot)) serial_->stop(ModemSlot);
}

void ConsoleController::stopModemExchange() {
  if (serial_->running(ModemSlot)) serial_->stop(ModemSlot);
}

void ConsoleController::showConsole(std::string_view text) {
  // A large reply arrives as hundreds of chunks; the widget shows only the latest text.
  pending_ = fromCp932(text);
  if (flushQueued_) return;
  flushQueued_ = true;
  QTimer::singleShot(0, this, [this] { flushConsole(); });
}

void ConsoleController::flushConsole() {
  flushQueued_ = false;
  if (w_.output) w_.output->setPlainText(pending_);
}

void ConsoleController::setCommandControls(CommandControls state) {
  if (state != CommandControls::SerialExchange) {
    if (w_.setCommandControls) w_.setCommandControls(state == CommandControls::Enabled);
    return;
  }
  // A serial exchange leaves データ管理 as it is.
  for (QWidget* widget : {static_cast<QWidget*>(w_.send), static_cast<QWidget*>(w_.settings),
                          static_cast<QWidget*>(w_.command), static_cast<QWidget*>(w_.fileNo)})
    if (widget) widget->setEnabled(false);
}

void ConsoleController::SerialView::setCommandControls(CommandControls state) {
  if (state != CommandControls::Enabled) {
    c_.setCommandControls(state);
    return;
  }
  switch (c_.app_.connectionKind) {
    case ConnectionKind::Com: c_.setCommandControls(CommandControls::Enabled); break;
    case ConnectionKind::Tcp:
      c_.setCommandControls(CommandControlsFor(c_.tcpSheet_ && c_.tcpSheet_->commandsReady()));
      break;
    case ConnectionKind::Modem: break;
  }
}

void ConsoleController::SerialView::setStopEnabled(bool enabled) {
  if (c_.app_.connectionKind != ConnectionKind::Modem) c_.setStopEnabled(enabled);
}

void ConsoleController::SerialView::setEventMonitorEnabled(bool enabled) {
  if (c_.app_.connectionKind != ConnectionKind::Modem) c_.setEventMonitorEnabled(enabled);
}

void ConsoleController::setStopEnabled(bool enabled) {
  if (w_.stop) w_.stop->setEnabled(enabled);
}

void ConsoleController::setEventMonitorEnabled(bool enabled) {
  if (w_.eventMonitor) w_.eventMonitor->setEnabled(enabled);
}

void ConsoleController::exchangeFinished(int) {
  if (w_.send) w_.send->setFocus();
}

void ConsoleController::insertRow(int row, const std::string& port, const std::string& state, int slotNumber) {
  if (comSheet_) comSheet_->insertExchangeRow(row, port, state, slotNumber);
}

void ConsoleController::removeRow(int row) {
  if (comSheet_) comSheet_->removeExchangeRow(row);
}

void ConsoleController::setPortTimer(int slot, bool running) {
  if (slot < 0 || slot >= PortSlotCount) return;
  if (running)
    portTimers_[slot]->start();
  else
    portTimers_[slot]->stop();
}

}  // namespace zadezi
