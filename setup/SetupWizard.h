// TfmVela_Setup: the four-page wizard (welcome, before install, completed, uninstall) over a plain
// borderless form of 790 x 515 that is moved by dragging it anywhere.
#pragma once

#include "setup/SetupEngine.h"
#include "setup/SetupOptions.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

namespace vela::setup {

enum TOperVela { opInstall = 1, opUnInstall = 2 };

class TfmVela_Setup : public QDialog {
    Q_OBJECT
public:
    TfmVela_Setup(TSetupEngine& engine, TSetupOptions options, TOperVela operation,
                  QWidget* parent = nullptr);

    // The hidden mode: install without a window, then what the last button does.
    void RunHidden();
    bool Finished() const { return FFinished; }
    bool Failed() const;  // the installation stopped at an error
    // Starts the program to run (ProgramToRun) when the run box is checked and the file exists; true
    // when it was started.
    bool StartProgram();
    // RunFileName; without one the wizard, whose run box is checked by default, starts the installed
    // client (when there is one), while the hidden mode starts only a program an option file names.
    QString ProgramToRun() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* AddPage(const QString& name, const QString& heading, const QString& text,
                     QLabel** textLabel = nullptr);
    void SetProductName(const QString& name, const QString& nameR);
    void UpdateButtons();
    void ShowPage(QWidget* page);
    void Next();
    void Back();
    void Install();
    void Uninstall();
    void Finish();

    TSetupEngine& FEngine;
    TSetupOptions FOptions;
    TOperVela OperVela;
    bool FFinished = false;
    bool FHidden = false;
    QPoint FDragStart;

    QLabel* lbHeading = nullptr;
    QPushButton* btClose = nullptr;
    QStackedWidget* pcPages = nullptr;
    QWidget* PageWelcom = nullptr;
    QWidget* PageBeforeInstall = nullptr;
    QWidget* PageCompleted = nullptr;
    QWidget* PageUnInstall = nullptr;
    QLabel* lbWelcome = nullptr;
    QCheckBox* cbRun = nullptr;
    QLabel* lbStatus = nullptr;
    QPushButton* btBack = nullptr;
    QPushButton* btCancel = nullptr;
    QPushButton* btNext = nullptr;
};

// Message boxes with the Russian captions and buttons.
void ShowInformation(QWidget* parent, const QString& text);
void ShowError(QWidget* parent, const QString& text);
bool AskYesNo(QWidget* parent, const QString& text);
bool AskRetryCancel(QWidget* parent, const QString& text);

}  // namespace vela::setup
