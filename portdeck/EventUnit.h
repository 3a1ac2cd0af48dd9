#pragma once

#include <QWidget>

namespace portdeck {

// A tool window owned by the main window; closing it empties EventForm and frees it.
class TEventForm : public QWidget {
    Q_OBJECT
public:
    explicit TEventForm(QWidget* owner);

protected:
    void closeEvent(QCloseEvent* event) override;
};

// The open window of this class, or null.
extern TEventForm* EventForm;

}  // namespace portdeck
