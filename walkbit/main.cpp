#include <QApplication>

#include "MainUnit.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The program's title, which captions its error boxes. Only the name is set: a display name
    // would be appended to every window caption.
    QApplication::setApplicationName("DIO Sample");
    walkbit::TMainFrm MainFrm;
    MainFrm.show();
    return QApplication::exec();
}
