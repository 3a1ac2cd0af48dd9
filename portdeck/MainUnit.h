#pragma once

#include <QWidget>

namespace portdeck {

class TMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
};

}  // namespace portdeck
