// File documents for the clipboard suites: documents over files the test writes, their
// bytes read back, and the size-limit alert found among the top-level widgets.
#pragma once
#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "file/HexView.h"
#include "file/ReferenceDocument.h"
#include "tempfolder.h"
#include "uitest.h"

class ClipboardDocuments : public testing::Test {
public:
    void SetUp() override
    {
        // Kept so that TearDown() can put it back before m_settings is destroyed with the fixture.
        m_previous = Settings::shared();
        Settings::setShared(m_settings.settings.get());
        Settings::shared()->setValue(QStringLiteral("createBackupFiles"), -1);
    }
    void TearDown() override
    {
        // The documents go while the test's settings are still the shared ones.
        documents.clear();
        Settings::setShared(m_previous);
    }

    // A new document over a file holding bytes, its window shown with the hex view focused.
    ReferenceDocument &open(const std::string &bytes)
    {
        // The number of open documents keeps the names apart: file0.bin, then file1.bin, so a
        // second document does not write over the file of the first.
        const std::string path =
            folder.write("file" + std::to_string(documents.size()) + ".bin", bytes);
        return openPath(path);
    }
    ReferenceDocument &openPath(const std::string &path)
    {
        auto document = std::make_unique<ReferenceDocument>();
        EXPECT_EQ(document->readFromPath(QString::fromStdString(path)), 0);
        QMainWindow *window = document->window();
        window->resize(900, 420);
        window->show();
        window->activateWindow();
        // Keyboard focus takes effect only in an active window, so this wait comes before
        // setFocus().
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        document->hexView()->setFocus();
        documents.push_back(std::move(document));
        // The vector holds pointers, so this reference stays valid when later documents make it
        // grow, until TearDown() clears it.
        return *documents.back();
    }

    static std::string bytesOf(ReferenceDocument &document)
    {
        const uint64_t length = uint64_t(document.length());
        std::string copy;
        // An empty document returns here, so no view is asked for a range of length zero.
        if (length == 0)
            return copy;
        BYTEVIEW *view = nullptr;
        EXPECT_EQ(ByteViewCreate(&view, document.byteArray()), 0);
        const BYTEARRAYRANGE all = {0, length};
        const BYTE *data = nullptr;
        EXPECT_EQ(ByteViewAccess(view, &all, &data), 0);
        // Copied out before the view that supplied the pointer is destroyed.
        copy.assign(reinterpret_cast<const char *>(data), size_t(length));
        ByteViewDestroy(view);
        return copy;
    }

    // The size-limit alerts now open.
    static std::vector<QMessageBox *> alerts()
    {
        // Only visible boxes count, so one that was closed but still exists is left out. The
        // pointers are not owned by the caller.
        std::vector<QMessageBox *> found;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                found.push_back(box);
        return found;
    }

    TempFolder folder;
    std::vector<std::unique_ptr<ReferenceDocument>> documents;

private:
    TestSettings m_settings;
    Settings *m_previous = nullptr;
};
