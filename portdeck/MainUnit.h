// SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
// SPDX-License-Identifier: GPL-2.0-or-later
// PortDeck's main window: the card list, the selected card's header and the launcher of the four
// tool windows, which all work on the selected card.
#pragma once

#include <QWidget>

#include <optional>

#include "common/ToolWindow.h"
#include "ui_MainUnit.h"

class QButtonGroup;
class QKeyEvent;

namespace portdeck {

// The designed controls come from MainUnit.ui; the card radios are added at creation.
class TMainForm : public QWidget, public Ui::TMainForm {
    Q_OBJECT
  public:
    explicit TMainForm(QWidget* parent = nullptr);

    QButtonGroup* CardRadioItems = nullptr;  // item index = id of the checked radio, -1: none

    void FormCreate();
    void CardRadiosClick();
    // Runs before a page change that the user asks for; false refuses it.
    bool MainPagesChanging();
    void SwitchBoxButtonClick();
    void PulseInButtonClick();
    void PulseOutButtonClick();
    void EventCountButtonClick();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void connectHandlers();
    void centerOnScreen();
    void addCardItem(int index, const QString& text);
    // The page change the user asked for by mouse or keyboard, made only when allowed.
    void requestPage(int index);
    // The page a navigation key asks for; none for other keys.
    std::optional<int> pageAfterKey(const QKeyEvent& key, bool onTabBar) const;

    template <class TForm>
    void ShowToolForm(common::ToolWindowRef<TForm>& reference);
};

}  // namespace portdeck
