#include "shell/PreferencesWindow.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "file/CodepageList.h"
#include "shell/HelpBook.h"
#include "shell/MainMenu.h"
#include "shell/PreferencesController.h"
#include "shell/QuilvarApplicationDelegate.h"
#include "shell/Settings.h"
#include "shell/SettingsBinding.h"
#include "shell/ShellHooks.h"

namespace {

QString pageTitle(const QString &identifier)
{
    static const QHash<QString, const char *> titles = {
        {QStringLiteral("colors"), "&Colors"},        {QStringLiteral("messages"), "&Messages"},
        {QStringLiteral("limits"), "&Limits"},        {QStringLiteral("grammars"), "&Grammars"},
        {QStringLiteral("hexEditor"), "&Hex Editor"}, {QStringLiteral("updates"), "&Updates"},
    };
    return PreferencesWindow::tr(titles.value(identifier, ""));
}

QString colorTitle(const QString &key)
{
    static const QHash<QString, const char *> titles = {
        {QStringLiteral("hexViewBackgroundColor"), "Background"},
        {QStringLiteral("hexViewLineColor"), "Alternate lines"},
        {QStringLiteral("hexViewTextColor"), "Text"},
        {QStringLiteral("lineOffsetColor"), "Line offsets"},
        {QStringLiteral("searchHighlightColor"), "Search results"},
        {QStringLiteral("mainSelectionFillColor"), "Selection fill"},
        {QStringLiteral("mainSelectionStrokeColor"), "Selection frame"},
        {QStringLiteral("secondarySelectionFillColor"), "Other selections fill"},
        {QStringLiteral("secondarySelectionStrokeColor"), "Other selections frame"},
        {QStringLiteral("invalidCharColor"), "Invalid characters"},
        {QStringLiteral("diffEqualColor"), "Compare: equal"},
        {QStringLiteral("diffDifferentColor"), "Compare: different"},
        {QStringLiteral("diffInsertColor"), "Compare: inserted"},
        {QStringLiteral("diffDeleteColor"), "Compare: deleted"},
        {QStringLiteral("diffNotPresentColor"), "Compare: not present"},
    };
    return PreferencesWindow::tr(titles.value(key, ""));
}

QIcon swatch(const QColor &color)
{
    QPixmap pixmap(40, 16);
    pixmap.fill(color.isValid() ? color : QColor(Qt::transparent));
    return QIcon(pixmap);
}

} // namespace

PreferencesWindow::PreferencesWindow(PreferencesController &controller, Settings &settings,
                                     QWidget *parent)
    : QDialog(parent), m_controller(controller), m_settings(settings),
      m_toolbar(new QToolBar(this)), m_pages(new QStackedWidget(this)),
      m_animation(new QPropertyAnimation(this, "geometry", this))
{
    setWindowTitle(tr("Preferences"));
    setModal(false);
    chooseColor = [](const QColor &current, QWidget *parent) {
        return QColorDialog::getColor(current, parent, QString(), QColorDialog::ShowAlphaChannel);
    };
    chooseFont = [](const QFont &current, QWidget *parent) -> std::optional<QFont> {
        bool ok = false;
        const QFont font = QFontDialog::getFont(&ok, current, parent, QString(),
                                                QFontDialog::MonospacedFonts);
        return ok ? std::optional<QFont>(font) : std::nullopt;
    };
    m_animation->setDuration(200);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_pages->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    auto *group = new QActionGroup(this);
    const QHash<QString, std::function<QWidget *()>> makers = {
        {QStringLiteral("colors"), [this] { return makeColorsPage(); }},
        {QStringLiteral("messages"), [this] { return makeMessagesPage(); }},
        {QStringLiteral("limits"), [this] { return makeLimitsPage(); }},
        {QStringLiteral("grammars"), [this] { return makeGrammarsPage(); }},
        {QStringLiteral("hexEditor"), [this] { return makeHexEditorPage(); }},
    };
    for (const PreferencesController::Page &page : controller.pages()) {
        QWidget *widget = makers.value(page.identifier)();
        m_pageWidgets.insert(page.identifier, widget);
        m_pages->addWidget(widget);
        QAction *action = m_toolbar->addAction(pageTitle(page.identifier));
        action->setObjectName(page.identifier);
        action->setCheckable(true);
        group->addAction(action);
        connect(action, &QAction::triggered, this,
                [this, id = page.identifier] { tabSelected(id); });
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close | QDialogButtonBox::Help);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    connect(buttons, &QDialogButtonBox::helpRequested, this, &PreferencesWindow::showHelp);
    auto *layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    if (QuilvarApplicationDelegate *delegate = QuilvarApplicationDelegate::shared()) {
        // The pages are the tool bar's items and a menu's, so that keys reach them too.
        QMenuBar *bar = MainMenu::create(this, *delegate);
        auto *view = new QMenu(tr("&View"), bar);
        view->addActions(m_toolbar->actions());
        QMenu *help = MainMenu::menuTitled(bar, QStringLiteral("Help"));
        bar->insertMenu(help ? help->menuAction() : nullptr, view);
        layout->setMenuBar(bar);
    }
    layout->addWidget(m_toolbar);
    layout->addWidget(m_pages, 1);
    layout->addWidget(buttons);
    connect(&settings, &Settings::changed, this, [this](const QString &key) {
        if (key.endsWith(QLatin1String("Color")))
            showColors();
        else if (key == QLatin1String("HexViewFont"))
            showFont();
    });
    resize(560, 400);
    // The first page, without animation.
    if (!controller.pages().isEmpty()) {
        const QString first = controller.pages().first().identifier;
        m_toolbar->actions().first()->setChecked(true);
        m_selected = first;
        m_pages->setCurrentWidget(m_pageWidgets.value(first));
        resize(width(), *controller.heightForPage(first) + menuBarHeight());
    }
}

void PreferencesWindow::install(ShellHooks &hooks, Settings &settings)
{
    hooks.showPreferences = [&settings] {
        static QPointer<PreferencesWindow> window;
        if (!window) {
            auto *controller = new PreferencesController(settings, qApp);
            PreferencesController::setShared(controller);
            window = new PreferencesWindow(*controller, settings);
        }
        window->showWindow();
    };
}

void PreferencesWindow::showWindow()
{
    show();
    raise();
    activateWindow();
}

void PreferencesWindow::tabSelected(const QString &identifier)
{
    QWidget *page = m_pageWidgets.value(identifier);
    if (!page)
        return;
    if (const std::optional<int> height = m_controller.heightForPage(identifier)) {
        const QRect from = geometry();
        QRect to = from;
        to.setHeight(*height + menuBarHeight()); // the top edge stays
        m_animation->stop();
        m_animation->setStartValue(from);
        m_animation->setEndValue(to);
        m_animation->start();
    }
    m_selected = identifier;
    m_pages->setCurrentWidget(page);
    for (QAction *action : m_toolbar->actions())
        action->setChecked(action->objectName() == identifier);
}

int PreferencesWindow::menuBarHeight() const
{
    const QWidget *bar = layout() ? layout()->menuBar() : nullptr;
    return bar ? bar->sizeHint().height() : 0;
}

void PreferencesWindow::showHelp()
{
    const QString anchor = m_controller.helpAnchorForPage(m_selected);
    if (!anchor.isEmpty())
        QDesktopServices::openUrl(HelpBook::anchorUrl(anchor));
}

QWidget *PreferencesWindow::makeColorsPage()
{
    auto *page = new QWidget;
    auto *grid = new QGridLayout(page);
    int row = 0;
    for (const QString &key : PreferencesController::colorKeys()) {
        auto *button = new QPushButton;
        button->setObjectName(key);
        button->setIconSize(QSize(40, 16));
        m_colorButtons.insert(key, button);
        grid->addWidget(new QLabel(colorTitle(key)), row, 0);
        grid->addWidget(button, row, 1);
        ++row;
        connect(button, &QPushButton::clicked, this, [this, key] {
            const QColor chosen = chooseColor(m_settings.color(key), this);
            if (chosen.isValid())
                m_settings.setColor(key, chosen);
        });
    }
    m_resetColors = new QPushButton(tr("Reset Colors"));
    connect(m_resetColors, &QPushButton::clicked, &m_controller, &PreferencesController::resetColors);
    grid->addWidget(m_resetColors, row, 1);
    grid->setRowStretch(row + 1, 1);
    showColors();
    return page;
}

void PreferencesWindow::showColors()
{
    for (auto it = m_colorButtons.cbegin(); it != m_colorButtons.cend(); ++it) {
        const QColor color = m_settings.color(it.key());
        it.value()->setIcon(swatch(color));
        it.value()->setText(color.isValid() ? QString() : tr("Standard"));
    }
}

QWidget *PreferencesWindow::checkBoxes(const QList<QPair<QString, QString>> &keysAndTexts)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    for (const auto &[key, text] : keysAndTexts) {
        auto *box = new QCheckBox(text);
        box->setObjectName(key);
        SettingsBinding::bindCheckable(box, &m_settings, key);
        layout->addWidget(box);
    }
    layout->addStretch(1);
    return page;
}

QWidget *PreferencesWindow::makeMessagesPage()
{
    QWidget *page = checkBoxes({{QStringLiteral("HideMessagesIfSuccessful"),
                                 tr("Hide messages when a parse succeeds")}});
    auto *form = new QFormLayout;
    auto *display = new QComboBox;
    display->setObjectName(QStringLiteral("MessageDisplayOption"));
    display->addItems({tr("Pane in the document window"), tr("Drawer"), tr("Separate window")});
    SettingsBinding::bindComboBoxIndex(display, &m_settings, QStringLiteral("MessageDisplayOption"));
    auto *trace = new QSpinBox;
    trace->setObjectName(QStringLiteral("TraceLevel"));
    trace->setRange(-1, 3);
    SettingsBinding::bindSpinBox(trace, &m_settings, QStringLiteral("TraceLevel"));
    form->addRow(tr("Show messages in:"), display);
    form->addRow(tr("Trace level:"), trace);
    static_cast<QVBoxLayout *>(page->layout())->insertLayout(0, form);
    return page;
}

QWidget *PreferencesWindow::makeLimitsPage()
{
    QWidget *page = checkBoxes({{QStringLiteral("ShowStartupPanel"), tr("Show the start window")}});
    auto *form = new QFormLayout;
    // 0 asks at the first edit, 1 always makes the copy, -1 never does.
    auto *backup = new QComboBox;
    backup->setObjectName(QStringLiteral("createBackupFiles"));
    backup->addItem(tr("Ask"), 0);
    backup->addItem(tr("Always"), 1);
    backup->addItem(tr("Never"), -1);
    SettingsBinding::bindComboBoxData(backup, &m_settings, QStringLiteral("createBackupFiles"));
    form->addRow(tr("Backup copy before the first edit:"), backup);
    auto *recent = new QSpinBox;
    recent->setObjectName(QStringLiteral("MaximumRecentDocumentCount"));
    recent->setRange(0, 100);
    SettingsBinding::bindSpinBox(recent, &m_settings, QStringLiteral("MaximumRecentDocumentCount"));
    form->addRow(tr("Recent documents:"), recent);
    static_cast<QVBoxLayout *>(page->layout())->insertLayout(0, form);
    return page;
}

QWidget *PreferencesWindow::makeGrammarsPage()
{
    return checkBoxes({
        {QStringLiteral("SuggestGrammars"), tr("Suggest grammars for opened files")},
        {QStringLiteral("AskBeforeApplyingGrammar"), tr("Ask before applying a grammar")},
        {QStringLiteral("ShowRemoteGrammars"), tr("Show grammars available online")},
        {QStringLiteral("HideCompleteGrammars"), tr("Hide grammars already installed")},
        {QStringLiteral("ParseAutomatically"), tr("Parse files automatically")},
        {QStringLiteral("displayTextWithResults"), tr("Show text with the results")},
        {QStringLiteral("ShowSpaceInElementNameWarning"),
         tr("Warn about spaces in element names")},
    });
}

QWidget *PreferencesWindow::makeHexEditorPage()
{
    QWidget *page = checkBoxes({
        {QStringLiteral("highlightInvalidBytes"), tr("Highlight bytes the code page cannot show")},
        {QStringLiteral("displayLineOffsetPrefix"), tr("Show the prefix of line offsets")},
        {QStringLiteral("displayHexViewHeaderLine"), tr("Show the column header")},
        {QStringLiteral("HexViewConnectedToResults"), tr("Select results from the hex view")},
        {QStringLiteral("ConnectResultViewToHexView"), tr("Select bytes from the results")},
        {QStringLiteral("ClipboardInsertSpaces"), tr("Copy hex digits with spaces")},
        {QStringLiteral("DecodeOnlySelectedData"), tr("Data inspector decodes the selection only")},
    });
    auto *form = new QFormLayout;
    auto *fontRow = new QHBoxLayout;
    m_fontName = new QLabel;
    m_fontButton = new QPushButton(tr("Change…"));
    fontRow->addWidget(m_fontName, 1);
    fontRow->addWidget(m_fontButton);
    connect(m_fontButton, &QPushButton::clicked, this, &PreferencesWindow::changeHexViewFont);
    showFont();
    auto *encoding = new QComboBox;
    encoding->setObjectName(QStringLiteral("encoding"));
    CodepageList::fill(encoding, QString());
    SettingsBinding::bindComboBoxData(encoding, &m_settings, QStringLiteral("encoding"));
    auto *bytesPerLine = new QLineEdit;
    bytesPerLine->setObjectName(QStringLiteral("hexViewBytesPerLine"));
    bytesPerLine->setPlaceholderText(QStringLiteral("auto"));
    SettingsBinding::bindLineEdit(bytesPerLine, &m_settings, QStringLiteral("hexViewBytesPerLine"));
    auto *bytesPerColumn = new QSpinBox;
    bytesPerColumn->setObjectName(QStringLiteral("bytesPerColumn"));
    bytesPerColumn->setRange(0, 64);
    bytesPerColumn->setMinimumHeight(bytesPerColumn->sizeHint().height()); // never squashed
    SettingsBinding::bindSpinBox(bytesPerColumn, &m_settings, QStringLiteral("bytesPerColumn"));
    auto *offsetFormat = new QComboBox;
    offsetFormat->setObjectName(QStringLiteral("LineOffsetFormat"));
    offsetFormat->addItems({tr("Hex"), tr("Decimal"), tr("Octal"), tr("Line")});
    SettingsBinding::bindComboBoxIndex(offsetFormat, &m_settings, QStringLiteral("LineOffsetFormat"));
    form->addRow(tr("Font:"), fontRow);
    form->addRow(tr("Code page:"), encoding);
    form->addRow(tr("Bytes per line:"), bytesPerLine);
    form->addRow(tr("Bytes per column:"), bytesPerColumn);
    form->addRow(tr("Line offsets:"), offsetFormat);
    static_cast<QVBoxLayout *>(page->layout())->insertLayout(0, form);
    return page;
}

void PreferencesWindow::showFont()
{
    if (!m_fontName)
        return;
    const QFont font = m_controller.hexViewFont();
    m_fontName->setText(QStringLiteral("%1 %2").arg(font.family()).arg(font.pointSize()));
    m_fontName->setFont(font);
}

void PreferencesWindow::changeHexViewFont()
{
    if (const std::optional<QFont> font = chooseFont(m_controller.hexViewFont(), this))
        m_controller.setHexViewFont(*font);
}
