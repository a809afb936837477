// Helpers of the file document's suites.
#pragma once
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "file/HexView.h"
#include "file/ReferenceDocument.h"

// Opens path in a new document and shows its window with the hex view focused; null after a
// failed read.
inline std::unique_ptr<ReferenceDocument> openDocumentWindow(const std::string &path)
{
    auto document = std::make_unique<ReferenceDocument>();
    EXPECT_EQ(document->readFromPath(QString::fromStdString(path)), 0);
    QMainWindow *window = document->window();
    window->resize(900, 520);
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    document->hexView()->setFocus();
    return document;
}
