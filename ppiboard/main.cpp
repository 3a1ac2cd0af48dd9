#include <QApplication>

#include "MainUnit.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The program's title, which captions its message boxes. Only the name is set: a display name
    // would be appended to every window caption.
    QApplication::setApplicationName("PpiBoard");
    ppiboard::TForm1 Form1;
    Form1.show();
    return QApplication::exec();
}
