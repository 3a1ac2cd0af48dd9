#include "SwitchBoxUnit.h"

#include <QCloseEvent>

namespace portdeck {

TSwitchBoxForm* SwitchBoxForm = nullptr;

TSwitchBoxForm::TSwitchBoxForm(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName("SwitchBoxForm");
    setWindowTitle("Basic DIO Switch Box");
    setAttribute(Qt::WA_DeleteOnClose);
}

void TSwitchBoxForm::closeEvent(QCloseEvent* event) {
    SwitchBoxForm = nullptr;
    event->accept();
}

}  // namespace portdeck
