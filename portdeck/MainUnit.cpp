#include "MainUnit.h"

namespace portdeck {

TMainForm::TMainForm(QWidget* parent) : QWidget(parent) {
    setObjectName("MainForm");
    setWindowTitle("Main");
    resize(200, 411);
}

}  // namespace portdeck
