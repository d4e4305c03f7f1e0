#pragma once
#include "core/channel/channel.hpp"

namespace orvia {

// What a session's end keeps or gives back; every end names what differs
// from the plain one.
struct SessionEndOptions {
    // A new `hello` is being admitted while the old session ends: its
    // admission stays.
    bool keepAdmission = false;
    // The phone microphone's stop puts the previous default input back.
    bool restoreInputDevice = false;
};

// The points of a session's end at which the topics take part, in their
// order. Between them the session runs its own steps: the hand-off candidate
// and recovery before `recoveryEnded`; the media route, the farewell to the
// phone and the controller's channels before `phoneTold`; the status before
// `statusShown`.
enum class SessionEndStage {
    // Nothing of the session has ended yet: the topics stop their work.
    stopWork,
    // The hand-off and recovery are gone.
    recoveryEnded,
    // The phone was told, and the controller and media channels dropped.
    phoneTold,
    // The status shows the reason.
    statusShown,
};

struct SessionEnd {
    SessionEndStage stage = SessionEndStage::stopWork;
    SessionEndOptions options;
};

// One topic of the remote session: an object that owns its state and its
// work. The session calls every topic, in one fixed order, at each stage of
// a session's end and for every channel that closes.
class SessionTopic {
public:
    virtual ~SessionTopic() = default;
    // A channel closed; a topic ignores channels that are not its own.
    virtual void channelClosed(const Channel& channel) = 0;
    // One stage of the session's end; most topics act at one stage only.
    virtual void endSession(const SessionEnd& end) = 0;
};

}  // namespace orvia
