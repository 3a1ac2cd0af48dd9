#include <QApplication>

#include "PanelWindow.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("portvx-panel");
    // An argument names the bench to show; else the one the driver would use.
    const QString benchName = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    panel::PanelWindow window(benchName);
    window.show();
    return QApplication::exec();
}
