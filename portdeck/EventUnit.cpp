#include "EventUnit.h"

#include <QCloseEvent>

namespace portdeck {

TEventForm* EventForm = nullptr;

TEventForm::TEventForm(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName("EventForm");
    setWindowTitle("Event Counting");
    setAttribute(Qt::WA_DeleteOnClose);
}

void TEventForm::closeEvent(QCloseEvent* event) {
    EventForm = nullptr;
    event->accept();
}

}  // namespace portdeck
