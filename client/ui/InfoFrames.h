// The information pages: news and offers, the customer's services, and his incidents and usage
// statistics. Each loads its list from the server on demand, keeps it for an hour, and has the same
// denied / list / detail pages as the chat page.
#pragma once

#include <QDateTime>
#include <QPointer>
#include <QStackedWidget>
#include <QTextBrowser>

#include <functional>
#include <memory>

#include "client/core/PagesPort.h"
#include "client/ui/GrowingTextBox.h"
#include "client/ui/PageImageLoader.h"

class QAction;
class QDateEdit;
class QLabel;
class QListWidget;
class QPushButton;
class QPlainTextEdit;
class QScrollArea;

namespace vela::ui {

enum TInfoPage { infoNone = 0, infoDenied = 1, infoList = 2, infoDetail = 3 };

// A list is reloaded only when more than this has passed since its last load.
inline constexpr qint64 kListLifetimeSecs = 3600;

// An HTML view for server text: no scripts (it runs none), no loads from outside but pictures from
// the service's own origin (loaded in the background); pictures embedded as data: addresses are
// shown. Links are reported, never followed by the view itself.
class TSafeTextBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit TSafeTextBrowser(QWidget* parent = nullptr);
    QVariant loadResource(int type, const QUrl& name) override;
    // The exchange's "host:port" whose pictures may be shown, and the CA file they are verified with.
    void SetImageOrigin(const QString& server, const QString& extraCAFile);
    TPageImageLoader* Images() const { return FImages; }
    // Addresses the view was asked to load and refused.
    QStringList Refused;

signals:
    // A link was activated, with its address exactly as the text wrote it (the client's own links
    // are not valid URLs: "information:<id>" reads as a host and a port).
    void LinkActivated(const QString& href);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString FPressedHref;
    TPageImageLoader* FImages;
};

// What the three pages share: the page switch, the denied page's links, the staleness clock.
class TInfoFrame : public QStackedWidget {
    Q_OBJECT
public:
    TInfoFrame(core::TPagesPort* port, const QString& caption, QWidget* parent);
    void SetPage(TInfoPage page);
    TInfoPage Page() const { return FPage; }
    void BindActions(QAction* login, QAction* registration);
    // The clock of the one-hour cache; tests set their own.
    std::function<QDateTime()> Now;

protected:
    // Loads the list when stale; called when the list page is shown.
    virtual void ShowList() = 0;
    bool Stale(const QDateTime& lastLoad) const;
    void ShowPageWidget(QWidget* page);
    QWidget* ListPage() const { return Page1_List; }
    QWidget* DetailPage() const { return Page2_Detail; }
    core::TPagesPort* FPort;

private:
    TInfoPage FPage = infoNone;
    QWidget* Page0_Denied;
    QWidget* Page1_List;
    QWidget* Page2_Detail;
    QPointer<QAction> FLoginAction;
    QPointer<QAction> FRegistrationAction;
};

class TFrame_News : public TInfoFrame {
    Q_OBJECT
public:
    explicit TFrame_News(core::TPagesPort* port, QWidget* parent = nullptr);
    void NeedUpdate() { FLoaded = QDateTime(); }
    void ShowInformationOnID(const QString& id);
    void SetOnCaptionClick(std::function<void()> handler) { FOnCaptionClick = std::move(handler); }
    // Handles a link of the view: the client's own scheme 100 ms later, others in the system browser.
    void LinkClicked(const QString& href);
    void ReloadList();
    QListWidget* List() const { return FList; }
    TSafeTextBrowser* View() const { return FView; }
    QLabel* DetailSubject() const { return FSubject; }
    // Opens an outside address; tests capture it.
    std::function<void(const QUrl&)> OpenExternal;
    // Tells the user why an article cannot be opened (error: an error box, else an information box);
    // tests capture it.
    std::function<void(bool error, const QString& text)> ShowNotice;

signals:
    // A "velaportal://" link was clicked: its command and argument.
    void PortalLinkClicked(const QString& command, const QString& argument);

protected:
    void ShowList() override;

private:
    QListWidget* FList;
    QLabel* FSubject;
    QLabel* FDate;
    TSafeTextBrowser* FView;
    QDateTime FLoaded;
    std::function<void()> FOnCaptionClick;
};

class TFrame_Services : public TInfoFrame {
    Q_OBJECT
public:
    explicit TFrame_Services(core::TPagesPort* port, QWidget* parent = nullptr);
    void UpdateStatus();
    void ReloadList();
    QListWidget* List() const { return FList; }
    QPushButton* CallButton() const { return FCall; }
    QString SalesEmail;                    // the sales department's, from the contacts
    std::function<bool()> CallActive;      // a call is in progress
    std::function<bool()> CallsAvailable;  // the phone is registered: a call can be made
    std::function<void()> MakeCall;        // the main window's call to the sales line
    std::function<void()> DropCall;
    std::function<void(const QUrl&)> OpenExternal;

protected:
    void ShowList() override;

private:
    QListWidget* FList;
    QWidget* FHeads;
    QPushButton* FCall;
    QDateTime FLoaded;
};

class TFrame_Statistics : public TInfoFrame {
    Q_OBJECT
public:
    explicit TFrame_Statistics(core::TPagesPort* port, QWidget* parent = nullptr);
    void ShowIncidents();
    void ShowStatistics(bool force);
    void ShowIncidentDetail(int row);
    QListWidget* Incidents() const { return FIncidents; }
    QListWidget* Statistics() const { return FStatistics; }
    QPushButton* RefreshButton() const { return FRefresh; }
    QDateEdit* FromDate() const { return FFrom; }
    QDateEdit* ToDate() const { return FTo; }
    QLabel* DetailLabel(const QString& name) const;
    QScrollArea* DetailScroll() const { return FDetailScroll; }
    TGrowingTextBox* QuestionBox() const { return FQuestion; }
    TGrowingTextBox* SolutionBox() const { return FSolution; }

protected:
    void ShowList() override;

private:
    QListWidget* FIncidents;
    QListWidget* FStatistics;
    QWidget* FIncidentHeads;
    QWidget* FStatisticHeads;
    QWidget* FRange;
    QDateEdit* FFrom;
    QDateEdit* FTo;
    QPushButton* FRefresh;
    QScrollArea* FDetailScroll;
    QWidget* FDetail;
    TGrowingTextBox* FQuestion;
    TGrowingTextBox* FSolution;
    QDateTime FIncidentsLoaded;
    QDateTime FStatisticsLoaded;
    std::vector<QHash<QString, QString>> FIncidentRows;
};

}  // namespace vela::ui
