// What the tests of the real Vela_Client on a virtual X desktop share: the desktop with its tray
// host, the development data service, a scratch home the client sees as its own (data, config and
// runtime folders, log and machine folders, a free local SIP port), screenshots and the client's log.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "DesktopSteps.h"
#include "client/core/SessionService.h"
#include "support/PeerProcess.h"
#include "support/XDesktop.h"

namespace vela::ui::test {

using vela::test::XDesktop;
using vela::test::XProgram;
using vela::test::XWindow;

class DesktopFixture : public ::testing::Test {
protected:
    // tag names the scratch folder; screenshots go to <build>/screenshots/<shotsFolder>/.
    DesktopFixture(const std::string& tag, const std::string& shotsFolder);

    // Starts the desktop and prepares the home; skips (fails with CI=true) when a tool is missing.
    // Callers check IsSkipped() after it.
    void StartDesktop();
    // A picture of the screen (or a window) once it has finished drawing.
    void Shot(const std::string& name, unsigned long window = 0);
    // The client's own log (every day file under its log folder, in order).
    std::string ClientLog() const;

    vela::test::ScratchDir scratch;
    XDesktop desktop;
    vela::core::test::DevService service;
    std::filesystem::path home, data, shots;  // data: the client's XDG_DATA_HOME
    std::map<std::string, std::string> env;   // the client's environment on the desktop

private:
    std::string shotsFolder_;
};

}  // namespace vela::ui::test
