// The chat page's input: the message field and the message list as places to drop files on.
#pragma once

#include <QListWidget>
#include <QPlainTextEdit>
#include <QStringList>

#include <functional>

namespace vela::ui {

// The input: releasing Enter sends, Shift+Enter breaks the line; dropped files are handed over.
class TMemoSend : public QPlainTextEdit {
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;
signals:
    void SendRequested();
    void FilesDropped(const QStringList& paths);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// The message list: files dropped on it are handed to the frame.
class TDropList : public QListWidget {
public:
    std::function<void(const QStringList&)> OnFiles;
    using QListWidget::QListWidget;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

}  // namespace vela::ui
