// The find commands of a document that shows a byte array in a hex view: Find... opens the
// document's find panel (made on first use), "Find using selection" first takes up to 128
// selected bytes as the hex value; the hits are drawn in the hex view, and a double click on
// one selects it. The file document owns one and forwards its commands and edit brackets.
#pragma once
#include <QObject>
#include <QPointer>

#include "bytearray.h"
#include "file/FindController.h"

class FindPanel;
class HexView;
class QWidget;

class DocumentFindCommands : public QObject, public FindResultObserver {
    Q_OBJECT
public:
    static constexpr int kSelectionBytes = 128;

    // window parents the panel; view shows array and its selection controller's selections.
    DocumentFindCommands(QWidget *window, HexView *view, BYTEARRAY *array);
    ~DocumentFindCommands() override;

    void find();
    void findUsingSelection();
    FindPanel *panel() const { return m_panel; }

    // The bytes of all selections in order, concatenated, at most maxLength of them.
    QByteArray selectionData(int maxLength) const;

    // Edit brackets of the array: the search waits for the edit.
    void byteArrayWillChange();
    void byteArrayDidChange();

    // FindResultObserver
    void selectResultAtPos(uint64_t position, uint64_t length) override;
    void findResultsChanged() override;

private:
    FindPanel *ensurePanel();

    QWidget *m_window;
    QPointer<HexView> m_view;
    BYTEARRAY *m_array = nullptr;
    FindPanel *m_panel = nullptr;
};
