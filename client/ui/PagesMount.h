// TPagesMount: puts the chat, news, services and statistics pages into the main window's page
// area and keeps them in step with it — a page shows its content when the window shows its list,
// the chat receives every message the controller prepares, the news reload after a sign-in.
#pragma once

#include <QObject>

namespace vela::core {
class TPagesPort;
}

namespace vela::ui {

class TfmMainVela_Client;
class TFrame_Jabber;
class TFrame_News;
class TFrame_Services;
class TFrame_Statistics;

class TPagesMount : public QObject {
    Q_OBJECT
public:
    // The port must outlive the window.
    TPagesMount(TfmMainVela_Client* window, core::TPagesPort* port);

    TFrame_Jabber* Chat() const { return FChat; }
    TFrame_News* News() const { return FNews; }
    TFrame_Services* Services() const { return FServices; }
    TFrame_Statistics* Statistics() const { return FStatistics; }

private:
    TFrame_Jabber* FChat;
    TFrame_News* FNews;
    TFrame_Services* FServices;
    TFrame_Statistics* FStatistics;
};

}  // namespace vela::ui
