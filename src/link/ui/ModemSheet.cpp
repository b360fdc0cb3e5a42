#include "ModemSheet.h"

#include "ui_UD_MODEM.h"

namespace zadezi {

ModemSheet::ModemSheet(AppContext& app, QWidget* parent)
    : QWidget(parent), app_(app), ui_(std::make_unique<Ui::ModemSheet>()) {
  ui_->setupUi(this);
  ui_->hangUpButton->setEnabled(false);
}

ModemSheet::~ModemSheet() = default;

void ModemSheet::shutdown() {}

}  // namespace zadezi
