#pragma once

#include <QWidget>

namespace portdeck {

// A tool window owned by the main window; closing it empties PulseOutForm and frees it.
class TPulseOutForm : public QWidget {
    Q_OBJECT
public:
    explicit TPulseOutForm(QWidget* owner);

protected:
    void closeEvent(QCloseEvent* event) override;
};

// The open window of this class, or null.
extern TPulseOutForm* PulseOutForm;

}  // namespace portdeck
