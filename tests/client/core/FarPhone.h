// A far-end phone for the session's end-to-end tests: baresip registered with a given account at the
// local registrar, answering by itself or not, driven through its console port.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "support/PeerProcess.h"

namespace vela::core::test {

class FarPhone {
public:
    ~FarPhone() { Stop(); }
    // answerMode "auto" or "manual". False when baresip did not register.
    bool Start(const std::filesystem::path& dir, const std::string& user, const std::string& password,
               int registrarPort, const std::string& answerMode);
    void Stop() { process_.stop(); }
    void Command(const std::string& command);  // "/dial 1001", "/hangup", "/accept"
    std::string Log() const;

private:
    enum class Started { Registered, NotRegistered, Ended };
    Started StartOnce(const std::filesystem::path& dir, const std::string& user, const std::string& password,
                      int registrarPort, const std::string& answerMode);

    vela::test::PeerProcess process_;
    std::filesystem::path dir_;
    int consPort_ = 0;
};

}  // namespace vela::core::test
