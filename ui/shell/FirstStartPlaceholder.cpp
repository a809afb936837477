/*
 * Builds a plain main window with a menu bar, a large heading and a short introduction, all set up
 * in the constructor.
 */
#include "shell/FirstStartPlaceholder.h"

#include <QLabel>
#include <QVBoxLayout>

#include "shell/DorvaneApplication.h"
#include "shell/MainMenu.h"

FirstStartPlaceholder::FirstStartPlaceholder(QuilvarApplicationDelegate &delegate)
{
    setObjectName(QStringLiteral("FirstStart"));
    setWindowTitle(DorvaneApplication::welcomeDialogTitle());
    setMenuBar(MainMenu::create(this, delegate));
    auto *content = new QWidget(this);
    auto *layout = new QVBoxLayout(content);
    auto *heading = new QLabel(DorvaneApplication::welcomeDialogTitle(), content);
    QFont big = heading->font();
    // The heading scales with the user's font: 10 points become 16.
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    heading->setFont(big);
    // The text holds %1 twice, and the single arg() fills both places with the application name.
    auto *text = new QLabel(tr("%1 applies grammars, descriptions of file formats, to the bytes "
                               "of any file and shows what they mean.\n\nHelp ▸ %1 Help tells "
                               "how to start.")
                                .arg(DorvaneApplication::appName()),
                            content);
    text->setWordWrap(true);
    layout->addWidget(heading);
    layout->addWidget(text);
    // The stretch takes up spare height, so both labels stay at the top when the window grows.
    layout->addStretch();
    setCentralWidget(content);
    resize(520, 300);
}
