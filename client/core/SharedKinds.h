// The kinds the session controller and the windows both name: history message kinds and the main
// window's views. No phone or transport type here: the windows include it as it is.
#pragma once

namespace vela::core {

// Kinds of history rows and of the messages shown in the chat.
enum THistoryMsgType : int {
    hmtCall = 0,
    hmtMsg = 1,
    hmtRemote = 2,
    hmtServiceMsg = 3,
    hmtFile = 4,
    hmScreenShot = 5,
    hmtConnectedMsg = 6,
};

// What the main window shows.
enum TViewMode : int {
    vmNone = 0,  // window and banner hidden
    vmAbout = 1,
    vmCommon = 2,
    vmBanner = 3,
    vmCalls = 4,
    vmServices = 5,
    vmNews = 6,
    vmStatistics = 7,
    vmUpdate = 8,  // self-update window; final
};

}  // namespace vela::core
