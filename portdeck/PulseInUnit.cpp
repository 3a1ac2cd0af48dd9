#include "PulseInUnit.h"

#include <QCloseEvent>

namespace portdeck {

TPulseInForm* PulseInForm = nullptr;

TPulseInForm::TPulseInForm(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName("PulseInForm");
    setWindowTitle("Pulse Input");
    setAttribute(Qt::WA_DeleteOnClose);
}

void TPulseInForm::closeEvent(QCloseEvent* event) {
    PulseInForm = nullptr;
    event->accept();
}

}  // namespace portdeck
