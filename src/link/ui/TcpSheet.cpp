#include "TcpSheet.h"

#include "app/Cp932.h"
#include "app/IniFile.h"
#include "ui_UD_CNSHEET2.h"

namespace zadezi {

TcpSheet::TcpSheet(AppContext& app, QWidget* parent)
    : QWidget(parent), app_(app), ui_(std::make_unique<Ui::TcpSheet>()) {
  ui_->setupUi(this);
  ui_->connectButton->setEnabled(true);
  ui_->loginButton->setEnabled(false);
  ui_->logoutButton->setEnabled(false);
  ui_->disconnectButton->setEnabled(false);
}

TcpSheet::~TcpSheet() = default;

std::string TcpSheet::ipText() const { return toCp932(ui_->ipAddressEdit->text()).substr(0, 16); }

int TcpSheet::portNumber() const { return iniInteger(toCp932(ui_->portEdit->text())); }

void TcpSheet::shutdown() {}

}  // namespace zadezi
