#pragma once

#include <QWidget>

namespace portdeck {

// A tool window owned by the main window; closing it empties PulseInForm and frees it.
class TPulseInForm : public QWidget {
    Q_OBJECT
public:
    explicit TPulseInForm(QWidget* owner);

protected:
    void closeEvent(QCloseEvent* event) override;
};

// The open window of this class, or null.
extern TPulseInForm* PulseInForm;

}  // namespace portdeck
