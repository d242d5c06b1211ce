// The views of the main window and of the banner's body.
#pragma once

namespace vela::ui {

enum TViewMode {
    vmNone = 0,        // window and banner both hidden
    vmAbout = 1,       // window on its logo page
    vmCommon = 2,      // window on the common page (large call button, four page buttons)
    vmBanner = 3,      // window hidden, banner shown
    vmCalls = 4,       // calls-and-chat page
    vmServices = 5,    // services page
    vmNews = 6,        // news page
    vmStatistics = 7,  // statistics page
    vmUpdate = 8,      // self-update window only; final
};

enum TBannerViewMode {
    bvm_None,
    bvm_Message,     // the event block is wanted
    bvm_CallButton,  // the call button is wanted
};

}  // namespace vela::ui
