// PreferencesWindow: the one preferences window: the shared menu bar with the pages in its
// "View" menu, a tool bar of the pages over their stack. Choosing a page resizes the window
// to the page's height below the menu bar, animated, with the top edge kept; the controls
// bind to their settings; the hex font comes from the font dialog and the colours from the
// colour dialog (tests put choosers of their own in their place).
#pragma once
#include <QDialog>
#include <QHash>

#include <functional>
#include <optional>

class PreferencesController;
class QAction;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QStackedWidget;
class QToolBar;
class Settings;
struct ShellHooks;

class PreferencesWindow : public QDialog {
    Q_OBJECT
public:
    PreferencesWindow(PreferencesController &controller, Settings &settings,
                      QWidget *parent = nullptr);

    // Makes the controller and the window on first use and fills hooks.showPreferences.
    static void install(ShellHooks &hooks, Settings &settings);

    void showWindow();
    void tabSelected(const QString &identifier);
    QString selectedPage() const { return m_selected; }
    QToolBar *toolbar() const { return m_toolbar; }
    QStackedWidget *pages() const { return m_pages; }
    QWidget *page(const QString &identifier) const { return m_pageWidgets.value(identifier); }
    QPropertyAnimation *animation() const { return m_animation; }
    QPushButton *colorButton(const QString &key) const { return m_colorButtons.value(key); }
    QPushButton *fontButton() const { return m_fontButton; }
    QPushButton *resetColorsButton() const { return m_resetColors; }
    void showHelp();

    std::function<QColor(const QColor &current, QWidget *parent)> chooseColor;
    std::function<std::optional<QFont>(const QFont &current, QWidget *parent)> chooseFont;

private:
    QWidget *makeColorsPage();
    QWidget *makeMessagesPage();
    QWidget *makeLimitsPage();
    QWidget *makeGrammarsPage();
    QWidget *makeHexEditorPage();
    QWidget *checkBoxes(const QList<QPair<QString, QString>> &keysAndTexts);
    void showColors();
    void showFont();
    void changeHexViewFont();
    int menuBarHeight() const;

    PreferencesController &m_controller;
    Settings &m_settings;
    QToolBar *m_toolbar;
    QStackedWidget *m_pages;
    QPropertyAnimation *m_animation;
    QHash<QString, QWidget *> m_pageWidgets;
    QHash<QString, QPushButton *> m_colorButtons;
    QPushButton *m_fontButton = nullptr;
    QLabel *m_fontName = nullptr;
    QPushButton *m_resetColors = nullptr;
    QString m_selected;
};
