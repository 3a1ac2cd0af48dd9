#include <QApplication>

#include "MainUnit.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Only the name is set: a display name would be appended to every window caption.
    QApplication::setApplicationName("GroupDesk");
    groupdesk::TMainForm MainForm;
    MainForm.show();
    return QApplication::exec();
}
