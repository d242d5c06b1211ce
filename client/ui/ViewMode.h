// The views of the main window (shared with the session controller) and of the banner's body.
#pragma once

#include "client/core/SharedKinds.h"

namespace vela::ui {

using core::TViewMode;
using core::vmAbout;
using core::vmBanner;
using core::vmCalls;
using core::vmCommon;
using core::vmNews;
using core::vmNone;
using core::vmServices;
using core::vmStatistics;
using core::vmUpdate;

enum TBannerViewMode {
    bvm_None,
    bvm_Message,     // the event block is wanted
    bvm_CallButton,  // the call button is wanted
};

}  // namespace vela::ui
