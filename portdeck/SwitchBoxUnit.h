#pragma once

#include <QWidget>

namespace portdeck {

// A tool window owned by the main window; closing it empties SwitchBoxForm and frees it.
class TSwitchBoxForm : public QWidget {
    Q_OBJECT
public:
    explicit TSwitchBoxForm(QWidget* owner);

protected:
    void closeEvent(QCloseEvent* event) override;
};

// The open window of this class, or null.
extern TSwitchBoxForm* SwitchBoxForm;

}  // namespace portdeck
