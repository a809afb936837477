// A file document's window as the program makes it: settings of its own, the application
// delegate (so the window has the shared menu bar), a file of the test's own, the backup
// copies in a folder of the test's own and the alerts answered.
#pragma once
#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bytearray.h"
#include "documenttest.h"
#include "file/BackupPanelController.h"
#include "file/HexViewPrintCommand.h"
#include "file/ReferenceDocument.h"
#include "shell/scripttest.h"
#include "tempfolder.h"
#include "waituntil.h"

class FileWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        spine = std::make_unique<ScriptMenuSpine>();
        Settings::shared()->setValue(QStringLiteral("createBackupFiles"), -1);
        Settings::shared()->setValue(QStringLiteral("SuggestGrammars"), false);
        BackupPanelController::setBackupFolder(QString::fromStdString(folder.file("BackupFiles")));
        m_savedAlert = BackupPanelController::prompts().alert;
        BackupPanelController::prompts().alert = [this](QWidget *, const QString &text, bool) {
            alerts << text;
        };
    }
    void TearDown() override
    {
        closePopups();
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible())
                dialog->reject();
        document.reset();
        BackupPanelController::prompts().alert = m_savedAlert;
        BackupPanelController::setBackupFolder(QString());
        spine.reset();
    }

    // Opens bytes as "data.bin" in a shown window with the hex view focused; every dialog of
    // the print commands is recorded by its class name and answered with Cancel.
    void open(const std::string &bytes)
    {
        path = folder.write("data.bin", bytes);
        document = openDocumentWindow(path);
        if (HexViewPrintCommand *print = document->printCommand())
            print->runDialog = [this](QDialog &dialog) {
                dialogs << QString::fromLatin1(dialog.metaObject()->className());
                return int(QDialog::Rejected);
            };
    }

    HexView *view() const { return document->hexView(); }
    QMainWindow *window() const { return document->window(); }
    SelectionController &selection() const { return *document->selectionController(); }

    std::string bytes() const
    {
        const uint64_t length = uint64_t(document->length());
        if (length == 0)
            return {};
        BYTEVIEW *byteView = nullptr;
        EXPECT_EQ(ByteViewCreate(&byteView, document->byteArray()), 0);
        const BYTEARRAYRANGE all = {0, length};
        const BYTE *data = nullptr;
        EXPECT_EQ(ByteViewAccess(byteView, &all, &data), 0);
        std::string copy(reinterpret_cast<const char *>(data), size_t(length));
        ByteViewDestroy(byteView);
        return copy;
    }

    // The menu that is open, or null.
    static QMenu *openMenu() { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); }
    static QString plain(const QString &text) { return QString(text).remove(QLatin1Char('&')); }
    static void closePopups()
    {
        while (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
    }

    TempFolder folder;
    std::unique_ptr<ScriptMenuSpine> spine;
    std::unique_ptr<ReferenceDocument> document;
    std::string path;
    QStringList alerts, dialogs;

private:
    std::function<void(QWidget *, const QString &, bool)> m_savedAlert;
};
