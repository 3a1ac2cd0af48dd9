#include "PulseOutUnit.h"

#include <QCloseEvent>

namespace portdeck {

TPulseOutForm* PulseOutForm = nullptr;

TPulseOutForm::TPulseOutForm(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName("PulseOutForm");
    setWindowTitle("Pulse Output");
    setAttribute(Qt::WA_DeleteOnClose);
}

void TPulseOutForm::closeEvent(QCloseEvent* event) {
    PulseOutForm = nullptr;
    event->accept();
}

}  // namespace portdeck
