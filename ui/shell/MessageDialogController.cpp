/*
 * Collects log messages under a lock and shows them in one content widget that moves between a
 * pane of the document window, a drawer and a window of its own. addLogMessage() queues a message
 * and posts one flush() for a burst of them; flush() moves the batch into the model on the
 * controller's thread, shows the view when a severe message asked for it, and selects the
 * requested row. showWindow() chooses the place through presentation(). Three opened flags record
 * where the content is, and hide() relies on them, so the content is hidden in one place before it
 * moves to another.
 */
#include "shell/MessageDialogController.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDockWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QMetaMethod>
#include <QPushButton>
#include <QSplitter>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>

#include "file/SelectionController.h"
#include "shell/ActionTable.h"
#include "shell/HelpBook.h"
#include "shell/MainMenu.h"
#include "shell/MessageTableView.h"
#include "shell/QuilvarApplicationDelegate.h"
#include "shell/Settings.h"
#include "trace.h"

static const char kSource[] = "ui/shell/MessageDialogController";

namespace {

const QString kHideIfSuccessfulKey = QStringLiteral("HideMessagesIfSuccessful");
const QString kDisplayOptionKey = QStringLiteral("MessageDisplayOption");
constexpr int kThickDivider = 8, kThinDivider = 1;

bool onMainThread(const QObject *object)
{
    return QThread::currentThread() == object->thread();
}

// The pane's layout, made on first use; the content fills it.
QVBoxLayout *paneLayout(QWidget *pane)
{
    if (auto *layout = qobject_cast<QVBoxLayout *>(pane->layout()))
        return layout;
    auto *layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

} // namespace

MessageDialogController::MessageDialogController(QObject *parent)
    : QObject(parent), m_model(this),
      m_destination(new MessageLogDestination(this))
{
    // The content comes first: setShowDebugMessages(0) at the end needs the filter box made here,
    // and gives m_destination its first mask from this class.
    makeContent();
    if (Settings *settings = Settings::shared()) {
        m_hideIfSuccessful = settings->value(kHideIfSuccessfulKey).toBool();
        m_messageDisplayOption = settings->value(kDisplayOptionKey).toInt();
        connect(settings, &Settings::changed, this, &MessageDialogController::settingChanged);
    }
    setShowDebugMessages(0);
}

MessageDialogController::~MessageDialogController()
{
    m_destination.reset(); // no message reaches this controller from here on
    // Once shown, the content is a child of the window, the drawer or the pane; if it went with
    // its parent, its pointer is null by now and the delete does nothing. The widgets go here,
    // before the members are destroyed, because the table view still refers to m_model.
    delete m_window.data();
    delete m_drawer.data();
    delete m_content.data();
}

void MessageDialogController::makeContent()
{
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("MessageDialog"));
    auto *layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(4, 4, 4, 4);
    auto *bar = new QHBoxLayout;
    m_filter = new QComboBox;
    // The order matters: an item's index is the filter number that setShowDebugMessages()
    // receives.
    m_filter->addItems({tr("Standard messages"), tr("With debug messages"), tr("All messages")});
    connect(m_filter, &QComboBox::activated, this, &MessageDialogController::setShowDebugMessages);
    bar->addWidget(m_filter);
    bar->addStretch();
    const auto addButton = [this, bar](const QString &title, void (MessageDialogController::*slot)()) {
        auto *button = new QPushButton(title);
        connect(button, &QPushButton::clicked, this, slot);
        bar->addWidget(button);
    };
    addButton(tr("Go to Position"), &MessageDialogController::gotoPosition);
    addButton(tr("Clear"), &MessageDialogController::emptyList);
    addButton(tr("Help"), &MessageDialogController::showHelp);
    layout->addLayout(bar);
    m_tableView = new MessageTableView(this);
    m_tableView->setModel(&m_model);
    layout->addWidget(m_tableView);
}

MessageTableView *MessageDialogController::tableView() const
{
    return m_tableView;
}

QWidget *MessageDialogController::logContentView() const
{
    return m_content;
}

QWidget *MessageDialogController::window() const
{
    return m_window;
}

QDockWidget *MessageDialogController::drawer() const
{
    return m_drawer;
}

QSplitter *MessageDialogController::splitView() const
{
    return m_splitView;
}

void MessageDialogController::addMessage(const LogMessage &message, bool highlight)
{
    addLogMessage(message, highlight);
}

void MessageDialogController::addLogMessage(const LogMessage &message, bool setSelection)
{
    const bool severe =
        message.severity() == SEVERITY_FATAL || message.severity() == SEVERITY_ERROR;
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // m_rowCount counts model rows and queued ones, so before the increment it is the index
        // this message will get: with 100 rows in the model and 5 queued, 105.
        if (setSelection) {
            m_firstRowToSelect = uint64_t(m_rowCount);
            m_firstRowSelected = false;
        }
        m_pending.append(message);
        ++m_rowCount;
        // While updates are on, a fatal or error message asks flush() to show the view; while they
        // are off it is only remembered, for displayIfErrorOccured() or hideIfNoErrorOccured() to
        // act on later. m_windowOnScreen speaks for the separate window alone; with the pane open
        // the request is made too, and showPane() then returns at once.
        if (severe && !m_windowOnScreen) {
            if (m_updateEnabled)
                m_showRequested = true;
            else
                m_errorMessageAdded = true;
        }
        // A flush() already on its way will take this message too, so a burst costs few queued
        // calls.
        if (m_updateEnabled && !m_flushPosted)
            post = m_flushPosted = true;
    }
    if (post)
        QMetaObject::invokeMethod(this, &MessageDialogController::flush, Qt::QueuedConnection);
}

void MessageDialogController::flush()
{
    QList<LogMessage> batch;
    bool show = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Swapping keeps the lock short: loggers wait for the exchange of two lists, not for the
        // model and the view to take in the rows.
        batch.swap(m_pending);
        m_flushPosted = false;
        show = std::exchange(m_showRequested, false);
    }
    m_model.append(std::move(batch));
    if (show)
        showWindow();
    selectPendingRow();
}

void MessageDialogController::reloadData()
{
    if (onMainThread(this))
        flush();
    else
        QMetaObject::invokeMethod(this, &MessageDialogController::flush, Qt::QueuedConnection);
}

void MessageDialogController::selectPendingRow()
{
    // A row not yet in the model leaves m_firstRowSelected false, so the next flush() tries again;
    // once it is selected, later flushes leave the user's selection alone.
    const uint64_t row = m_firstRowToSelect;
    if (m_firstRowSelected || !m_tableView || row >= uint64_t(m_model.rowCount()))
        return;
    m_tableView->selectRow(int(row));
    // Scrolls to the row after the selected one, so that it is in view too: row 7 of 10 scrolls to
    // 8, the last row, 9, to itself.
    const int visible = std::min(int(row) + 1, m_model.rowCount() - 1);
    m_tableView->scrollTo(m_model.index(visible, 0));
    m_firstRowSelected = true;
}

void MessageDialogController::removeAllMessages()
{
    if (!onMainThread(this)) {
        // The removal is queued, so messages logged between this call and its run are dropped as
        // well.
        QMetaObject::invokeMethod(this, &MessageDialogController::removeAllMessages,
                                  Qt::QueuedConnection);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_pending.clear();
        m_rowCount = 0;
        m_errorMessageAdded = false;
    }
    m_model.clear();
}

void MessageDialogController::emptyList()
{
    if (!onMainThread(this)) {
        QMetaObject::invokeMethod(this, &MessageDialogController::emptyList, Qt::QueuedConnection);
        return;
    }
    // Already on the right thread, so the removal happens at once; afterwards row 0 is marked for
    // selection, and the next flush() that brings a row selects it.
    removeAllMessages();
    m_firstRowToSelect = 0;
    m_firstRowSelected = false;
}

int MessageDialogController::countOfMessages() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_rowCount;
}

LogMessage MessageDialogController::objectInMessagesAtIndex(int index) const
{
    const int rows = m_model.rowCount();
    if (index >= 0 && index < rows)
        return m_model.message(index);
    std::lock_guard<std::mutex> lock(m_lock);
    // Indexes past the model continue in the queue: with 100 rows in the model, index 102 is entry
    // 2 of m_pending. Anything outside both gives a default message.
    if (index < rows || index - rows >= m_pending.size())
        return {};
    return m_pending.at(index - rows);
}

void MessageDialogController::disableUpdate()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Messages keep gathering in m_pending from here on without posting a flush(); enableUpdate()
    // brings them in together.
    m_updateEnabled = false;
}

void MessageDialogController::enableUpdate()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_updateEnabled = true;
    }
    // Outside the lock, because reloadData() may run flush() directly, which takes m_lock again,
    // and a std::mutex must not be locked twice by one thread.
    reloadData();
}

void MessageDialogController::displayIfErrorOccured()
{
    if (m_errorMessageAdded)
        showWindow();
    else if (m_hideIfSuccessful)
        hide();
}

void MessageDialogController::hideIfNoErrorOccured()
{
    if (m_errorMessageAdded)
        showWindow();
    else
        hide();
}

int MessageDialogController::presentation() const
{
    if (!m_pane || !m_splitView)
        return Window; // no document window to show a pane or a drawer in
    // A drawer is a dock widget and needs a QMainWindow around the splitter; elsewhere the
    // separate window takes its place. Option numbers other than Drawer and Window mean Pane.
    switch (m_messageDisplayOption) {
    case Drawer:
        return qobject_cast<QMainWindow *>(m_splitView->window()) ? Drawer : Window;
    case Window:
        return Window;
    default:
        return Pane;
    }
}

void MessageDialogController::showWindow()
{
    const bool wasVisible = isVisible();
    switch (presentation()) {
    case Drawer:
        showDrawer();
        break;
    case Window:
        showOwnWindow();
        break;
    default:
        showPane();
        break;
    }
    if (!wasVisible && isVisible())
        emit visibleChanged(true);
}

void MessageDialogController::showPane()
{
    if (m_openedInDocumentWindow)
        return;
    // Adding the content to another layout reparents it, which hides it, hence the show() that
    // follows.
    paneLayout(m_pane)->addWidget(m_content);
    m_content->show();
    setOpened(false, false, true);
    const int index = m_splitView->indexOf(m_pane);
    if (index >= 0 && m_splitView->sizes().value(index) < kMinLogViewHeight)
        setPaneHeight(kMinLogViewHeight);
}

void MessageDialogController::showDrawer()
{
    if (m_openedDrawer)
        return;
    if (!m_drawer) {
        auto *window = qobject_cast<QMainWindow *>(m_splitView->window());
        m_drawer = new QDockWidget(tr("Messages"), window);
        m_drawer->setObjectName(QStringLiteral("MessageDrawer"));
        m_drawer->setFeatures(QDockWidget::NoDockWidgetFeatures);
        m_drawer->setAllowedAreas(Qt::BottomDockWidgetArea);
        m_drawer->setMinimumSize(400, kMinLogViewHeight);
        window->addDockWidget(Qt::BottomDockWidgetArea, m_drawer);
    }
    m_drawer->setWidget(m_content);
    m_content->show();
    m_drawer->show();
    setOpened(false, true, false);
}

void MessageDialogController::showOwnWindow()
{
    if (m_openedWindow)
        return;
    if (!m_window) {
        m_window = new QWidget(nullptr, Qt::Window);
        m_window->setObjectName(QStringLiteral("MessageWindow"));
        m_window->setWindowTitle(tr("Messages"));
        auto *layout = new QVBoxLayout(m_window);
        layout->setContentsMargins(0, 0, 0, 0);
        addMenuBar(layout);
        m_window->resize(640, 260);
        // Lets eventFilter() see the window being closed by the user, which does not pass through
        // hide().
        m_window->installEventFilter(this);
    }
    m_window->layout()->addWidget(m_content);
    m_content->show();
    m_window->show();
    m_window->raise();
    m_windowOnScreen = true;
    setOpened(true, false, false);
}

void MessageDialogController::addMenuBar(QLayout *layout)
{
    QuilvarApplicationDelegate *delegate = QuilvarApplicationDelegate::shared();
    if (!delegate)
        return;
    const auto selected = [this] {
        return m_tableView && m_tableView->selectionModel()->hasSelection();
    };
    auto *commands = new ActionTable(m_window, {
        {"copy:", tr("&Copy"), QKeySequence::Copy, [this] { copy(); }, selected},
        {"gotoPosition:", tr("&Go to Position"), {}, [this] { gotoPosition(); },
         [this, selected] { return selected() && m_selectionController; }},
        {"emptyList:", tr("C&lear"), {}, [this] { emptyList(); },
         [this] { return m_model.rowCount() > 0; }},
        {"displayHex:", tr("File Positions in He&x"), {}, [this] { setFilePosFormat(0); }},
        {"displayDecimal:", tr("File Positions in &Decimal"), {}, [this] { setFilePosFormat(1); }},
        {"showHelp:", tr("Messages &Help"), {}, [this] { showHelp(); }},
    });
    QMenuBar *bar = MainMenu::create(m_window, *delegate);
    commands->addMenu(bar, tr("&Messages"), MainMenu::menuTitled(bar, QStringLiteral("Help")));
    layout->setMenuBar(bar);
}

void MessageDialogController::hide()
{
    const bool wasVisible = isVisible();
    // Each place is left in its own way: drawer and window are hidden, while the pane, being part
    // of the splitter, is collapsed to height 0. The flags are reset after the branches that test
    // them.
    if (m_openedDrawer && m_drawer)
        m_drawer->hide();
    if (m_openedWindow && m_window)
        m_window->hide();
    if (m_openedInDocumentWindow)
        setPaneHeight(0);
    setOpened(false, false, false);
    if (wasVisible)
        emit visibleChanged(false);
}

void MessageDialogController::toggleVisible()
{
    if (isVisible())
        hide();
    else
        showWindow();
}

void MessageDialogController::showWindowInMainThread()
{
    // Queued even on the controller's own thread, so the view is not yet shown when this returns.
    QMetaObject::invokeMethod(this, &MessageDialogController::showWindow, Qt::QueuedConnection);
}

void MessageDialogController::hideWindowInMainThread(bool)
{
    if (onMainThread(this))
        hide();
    else
        QMetaObject::invokeMethod(this, &MessageDialogController::hide, Qt::QueuedConnection);
}

void MessageDialogController::setOpened(bool window, bool drawer, bool pane)
{
    m_openedWindow = window;
    m_openedDrawer = drawer;
    m_openedInDocumentWindow = pane;
}

void MessageDialogController::setPaneHeight(int height)
{
    const int index = m_splitView ? m_splitView->indexOf(m_pane) : -1;
    if (index < 0)
        return;
    // A splitter 600 high with a handle of 8 leaves 592 to share; a pane height of 100 leaves 492
    // to the document, provided kMinDocumentViewHeight is no more than that. A larger request is
    // cut so that the document keeps its minimum, and to 0 when the total is below that minimum.
    const int total = std::max(0, m_splitView->height() - m_splitView->handleWidth());
    height = std::min(height, std::max(0, total - kMinDocumentViewHeight));
    QList<int> sizes = m_splitView->sizes();
    for (int &size : sizes)
        size = 0;
    sizes[index] = height;
    sizes[index == 0 ? 1 : 0] = total - height;
    m_splitView->setSizes(sizes);
}

void MessageDialogController::setSplitView(QSplitter *splitView, QWidget *pane)
{
    m_splitView = splitView;
    m_pane = pane;
    // The pane must already be in splitView, next to at least one other widget. Only the pane may
    // collapse, so setPaneHeight(0) can take it below its minimum height while the document cannot
    // vanish.
    const int index = splitView->indexOf(pane);
    for (int i = 0; i < splitView->count(); ++i)
        splitView->setCollapsible(i, i == index);
    splitView->widget(index == 0 ? 1 : 0)->setMinimumHeight(kMinDocumentViewHeight);
    pane->setMinimumHeight(kMinLogViewHeight);
    splitView->setHandleWidth(m_messageDisplayOption == Pane ? kThickDivider : kThinDivider);
    connect(splitView, &QSplitter::splitterMoved, this, &MessageDialogController::paneMoved);
    paneLayout(pane)->addWidget(m_content);
    // Marked as open first, because hide() collapses the pane only while that flag is set.
    setOpened(false, false, true);
    hide();
}

void MessageDialogController::paneMoved()
{
    const int index = m_splitView ? m_splitView->indexOf(m_pane) : -1;
    if (index < 0)
        return;
    const bool expanded = m_splitView->sizes().value(index) > 0;
    if (presentation() != Pane) {
        if (expanded)
            logWindowOpenedInDocument(true);
        return;
    }
    if (expanded != m_openedInDocumentWindow) {
        m_openedInDocumentWindow = expanded;
        emit visibleChanged(isVisible());
    }
}

void MessageDialogController::logWindowOpenedInDocument(bool opened)
{
    if (!opened || m_openedInDocumentWindow)
        return;
    // Changes this controller's option only, not the saved setting. It is set before showWindow(),
    // whose presentation() reads it; hide() goes by the opened flags and so still closes the old
    // place.
    m_messageDisplayOption = Pane;
    hide();
    showWindow();
}

void MessageDialogController::setMessageDisplayOption(int option)
{
    m_messageDisplayOption = option;
    displayOptionChanged();
}

void MessageDialogController::displayOptionChanged()
{
    if (m_splitView)
        m_splitView->setHandleWidth(m_messageDisplayOption == Pane ? kThickDivider
                                                                   : kThinDivider);
    const int open = m_openedWindow ? Window : m_openedDrawer ? Drawer : Pane;
    // Moves open messages at once; hidden ones take the new place at the next showWindow().
    if (isVisible() && open != presentation()) {
        hide();
        showWindow();
    }
}

void MessageDialogController::settingChanged(const QString &key)
{
    if (key == kDisplayOptionKey) {
        setMessageDisplayOption(Settings::shared()->value(key).toInt());
    } else if (key == kHideIfSuccessfulKey) {
        m_hideIfSuccessful = Settings::shared()->value(key).toBool();
        displayIfErrorOccured();
    }
}

bool MessageDialogController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Hide) {
        // From here on a severe message may ask for the window again, and clearing m_openedWindow
        // lets showOwnWindow() pass its early return.
        m_windowOnScreen = false;
        if (m_openedWindow) {
            m_openedWindow = false;
            emit visibleChanged(isVisible());
        }
    }
    return QObject::eventFilter(watched, event);
}

void MessageDialogController::setShowDebugMessages(int filter)
{
    // Filter 0 gives a mask of the five lowest bits, 1 the whole of LOG_MASK_SEVERITIES, and 2
    // adds LOG_MASK_ALL. An unknown number is traced and, if TraceFatal() returns, keeps the mask
    // set here.
    uint64_t mask = LOG_MASK_SEVERITIES;
    switch (filter) {
    case 0:
        mask = 31;
        break;
    case 1:
        mask = LOG_MASK_SEVERITIES;
        break;
    case 2:
        mask = LOG_MASK_ALL | LOG_MASK_SEVERITIES;
        break;
    default:
        TraceFatal(nullptr, kSource, __LINE__,
                   "Invalid value for debug message display pop-up menu: '%d'", filter);
        break;
    }
    const bool changed = filter != m_showDebugMessages;
    m_showDebugMessages = filter;
    m_destination->setSeverityMask(mask);
    if (m_filter && filter >= 0 && filter < m_filter->count()) {
        const QSignalBlocker blocker(m_filter);
        m_filter->setCurrentIndex(filter);
    }
    if (changed)
        emit showDebugMessagesChanged(filter);
}

void MessageDialogController::setFilePosFormat(int format)
{
    m_model.setFilePosFormat(format);
}

QString MessageDialogController::showMessagesTitle()
{
    return tr("Show Messages");
}

QString MessageDialogController::hideMessagesTitle()
{
    return tr("Hide Messages");
}

void MessageDialogController::setUserInterfaceItemTitle(QAction *item) const
{
    const QString text = item->text();
    // Compares with the exact translated titles, so other items, or a title with a mnemonic added,
    // are left alone.
    if (text == showMessagesTitle() || text == hideMessagesTitle())
        item->setText(isVisible() ? hideMessagesTitle() : showMessagesTitle());
}

void MessageDialogController::copy()
{
    QModelIndexList rows =
        m_tableView ? m_tableView->selectionModel()->selectedRows() : QModelIndexList();
    if (rows.isEmpty()) {
        QApplication::beep(); // the clipboard keeps what the user had there
        return;
    }
    // selectedRows() promises no order; sorting puts the copied lines in list order.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QString text;
    for (const QModelIndex &row : rows)
        text += m_model.message(row.row()).tabbedLine(filePosFormat() == 0) + QLatin1Char('\n');
    QGuiApplication::clipboard()->setText(text);
}

void MessageDialogController::gotoPosition()
{
    const QModelIndexList rows =
        m_tableView ? m_tableView->selectionModel()->selectedRows() : QModelIndexList();
    if (rows.isEmpty() || !m_selectionController) {
        QApplication::beep();
        return;
    }
    m_selectionController->gotoPosition(m_model.message(rows.first().row()).bytePosition());
}

void MessageDialogController::showHelp()
{
    const QUrl url = HelpBook::anchorUrl(QStringLiteral("Find"));
    // A connected receiver shows the help itself; otherwise the system opens the address.
    if (isSignalConnected(QMetaMethod::fromSignal(&MessageDialogController::helpRequested)))
        emit helpRequested(url);
    else
        QDesktopServices::openUrl(url);
}

void MessageDialogController::setSelectionController(SelectionController *controller)
{
    // May be null; gotoPosition() then only beeps.
    m_selectionController = controller;
}
