// Types the phone object shares with the session controller: the phone settings and a call report.
#pragma once

#include <QString>

#include <cstdint>

#include "client/voice/SipEngineTypes.h"

namespace vela::voice {

// Phone parameters with their defaults.
struct TSIPSettings {
    bool UseSIP = false;
    QString Server;
    QString User;
    QString Login;
    QString Password;
    QString Proxy;
    bool UseStun = false;
    QString Stun;
    QString AudioIn;
    QString AudioOut;
    QString AudioRing;
    int TOAnswer = 25;  // seconds an unanswered ringing call may wait
    int LinesCount = 1;
    int DTMFMode = dtmfInBand;  // a TDtmfMethod value
    int SIPMode = 0;
    bool UseRingFromFile = false;
    QString RingFile;
    int RingVolume = 50;  // percent
    QString ToneFile;
    int ToneVolume = 50;  // percent
    int RegInterval = 60;
    int LocalPort = 5098;
    bool UseDTMFTransfer = false;
    QString DTMFTransferPrefix;
};

// One call-information report from the phone object.
struct TCallData {
    QString LineName;
    QString LineType;
    QString CallerID;
    QString CallerInfoName;
    QString CalledId;
    QString CalledInfoName;
    int State = 0;
    uint32_t hCall = 0;
    int Origin = 0;  // 1 this side called, 2 the other side called
    QString DopInfo;
    int AvailableActions = 0;
    QString ATC;
    QString CallData;
    QString UniqID;
    int SipLastStatus = 0;
    bool _IsBeginCalled = false;
    int _SIPClientIndex = -1;
};

}  // namespace vela::voice
