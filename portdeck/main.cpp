#include <QApplication>

#include "MainUnit.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    portdeck::TMainForm mainForm;
    mainForm.show();
    return QApplication::exec();
}
