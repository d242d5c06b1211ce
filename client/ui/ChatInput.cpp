// The chat page's input.
#include "client/ui/ChatInput.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>

namespace vela::ui {

// Enter without Shift is only swallowed here, so no line break reaches the text; the message is
// sent on the key's release instead. Shift+Enter inserts the break itself rather than leaving it
// to the base class.
void TMemoSend::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
        event->accept();  // the message goes when the key is released
        return;
    }
    if (enter) {
        insertPlainText(QStringLiteral("\n"));
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// Auto-repeated releases are skipped, so holding Enter down sends once, on the final release. A
// release with Shift held falls through to the base class.
void TMemoSend::keyReleaseEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !event->isAutoRepeat() && !(event->modifiers() & Qt::ShiftModifier)) {
        emit SendRequested();
        event->accept();
        return;
    }
    QPlainTextEdit::keyReleaseEvent(event);
}

void TMemoSend::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
        return;
    }
    QPlainTextEdit::dragEnterEvent(event);
}

// Only local files are passed on; other addresses are dropped. The signal still fires with an
// empty list when none were local.
void TMemoSend::dropEvent(QDropEvent* event) {
    if (event->mimeData()->hasUrls()) {
        QStringList paths;
        for (const QUrl& url : event->mimeData()->urls())
            if (url.isLocalFile()) paths << url.toLocalFile();
        event->acceptProposedAction();
        emit FilesDropped(paths);
        return;
    }
    QPlainTextEdit::dropEvent(event);
}

// Drags without addresses are neither accepted nor passed to the base class.
void TDropList::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TDropList::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

// Only drags accepted above reach here. Nothing happens when OnFiles is unset.
void TDropList::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    event->acceptProposedAction();
    if (OnFiles) OnFiles(paths);
}

}  // namespace vela::ui
