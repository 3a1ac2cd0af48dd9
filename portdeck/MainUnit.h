// PortDeck's main window: the card list, the selected card's header and the launcher of the four
// tool windows, which all work on the selected card.
#pragma once

#include <QWidget>

#include <optional>

class QButtonGroup;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QPushButton;
class QTabWidget;

namespace portdeck {

class TMainForm : public QWidget {
    Q_OBJECT
  public:
    explicit TMainForm(QWidget* parent = nullptr);

    QWidget* HeaderPanel = nullptr;
    QLabel* CardNumLabel = nullptr;
    QLabel* CardNameLabel = nullptr;
    QLabel* ForThisSampleLabel = nullptr;
    QLabel* CardDIDLabel = nullptr;
    QTabWidget* MainPages = nullptr;
    QWidget* SelSheet = nullptr;
    QGroupBox* CardRadios = nullptr;
    QButtonGroup* CardRadioItems = nullptr;  // item index = id of the checked radio, -1: none
    QWidget* FunctionSheet = nullptr;
    QPushButton* SwitchBoxButton = nullptr;
    QPushButton* PulseInButton = nullptr;
    QPushButton* PulseOutButton = nullptr;
    QPushButton* EventCountButton = nullptr;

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
    void CreateControls();
    void CreateHeaderPanel();
    void CreatePages();
    void CenterOnScreen();
    void AddCardItem(int index, const QString& text);
    // The page change the user asked for by mouse or keyboard, made only when allowed.
    void RequestPage(int index);
    // The page a navigation key asks for; none for other keys.
    std::optional<int> PageAfterKey(const QKeyEvent& key, bool onTabBar) const;

    template <class TForm>
    void ShowToolForm(TForm*& reference);
};

}  // namespace portdeck
