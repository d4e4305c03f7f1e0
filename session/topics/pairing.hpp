#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/date.hpp"
#include "core/channel/channel.hpp"
#include "core/records/handshake.hpp"
#include "core/records/invitation.hpp"
#include "core/records/peer_record.hpp"
#include "session/peer_list_writer.hpp"
#include "session/topics/session_topic.hpp"
#include "session/topics/state_publisher.hpp"

namespace orvia {

// Pairing, one topic of the remote session: the open invitation (published
// as `invitation` and `qr`), the enrolment that waits for the user's
// approval (`pendingName`), its approval and its cancellation. A session's
// end leaves both alone; the close of the waiting channel drops the
// enrolment and keeps the invitation.
//
// An approval completes once the new list of paired phones is written (off
// the main executor). Meanwhile the enrolment still waits: a cancel, the
// invitation's expiry, a new invitation or the close of the phone's channel
// still drop it, and then the approval lapses: the phone never hears that
// it is paired, so its record goes back to what it was.
//
// Main executor only.
class Pairing final : public SessionTopic {
public:
    static constexpr double invitationSeconds = 300.0;
    // The port stored with a newly paired phone.
    static constexpr std::uint16_t pairedPhonePort = 47470;
    static constexpr const char* readyText = "Ready for your iPhone";

    // What pairing asks of the rest of the host, bound by the owner.
    struct Links {
        // The published state.
        StatePublisher publish;
        // The Mac's pin; none while the identity is unavailable.
        std::function<std::optional<std::string>()> pin;
        // The address and port that the invitation names.
        std::function<std::string()> hostAddress;
        std::function<std::uint16_t()> controlPort;
        // The Mac's name for the phone.
        std::function<std::string()> hostName;
        // Changes the stored list of paired phones (`PeerListWriter`); the
        // outcome comes back on the main executor while the host lives.
        std::function<void(PeerListWriter::Edit edit, PeerListWriter::Done done)> storePeers;
        // Trusts the paired phones, and unknown ones until `until`.
        std::function<void(Date until)> trust;
        // Whether the channel has a role already, and giving it one.
        std::function<bool(const Channel&)> isApproved;
        std::function<void(const Channel&)> approve;
        // Whether a controller is connected.
        std::function<bool()> hasController;
    };

    // The enrolment waiting for the user.
    struct PendingEnrollment {
        std::shared_ptr<Channel> channel;
        Enrollment enrollment;
        std::string pin;
    };

    explicit Pairing(const Clocks& clocks);
    Pairing(const Pairing&) = delete;
    Pairing& operator=(const Pairing&) = delete;
    void setLinks(Links links) { links_ = std::move(links); }

    // Opens a new invitation for five minutes (cancelling any earlier one).
    void open();
    // `enroll` from a phone; throws the refusal for the phone.
    void receiveEnrollment(const Bytes& body, const std::shared_ptr<Channel>& channel, const std::string& pin);
    // The user approves the waiting enrolment: the phone is paired once its
    // record is written. Nothing more while a write of an approval is on its way.
    void approve();
    // Cancels the invitation and the enrolment; the waiting phone hears it.
    void cancel();
    // The health clock: an invitation at or past its expiry is cancelled,
    // with its own status.
    void expire(Date now);

    void channelClosed(const Channel& channel) override;
    void endSession(const SessionEnd& end) override;

    const std::optional<PairingInvitation>& invitation() const { return invitation_; }
    const std::optional<PendingEnrollment>& pending() const { return pending_; }
    // Whether `channel` is the one whose enrolment waits.
    bool isWaiting(const Channel& channel) const;

private:
    // What an approval's write replaced, noted by its edit on the keychain's
    // queue (and read by the edit that takes it back, there too).
    struct Replaced {
        PeerRecord added;                    // set before the write is asked
        std::optional<PeerRecord> previous;  // the phone's record before
        std::size_t index = 0;               // and its place in the list
    };
    // The approval being written.
    struct Approval {
        std::uint64_t number = 0;
        std::string pin;
        std::shared_ptr<Replaced> replaced;
    };

    // The approval's write came back; nothing when it lapsed meanwhile.
    void approved(std::uint64_t number, const std::string& name, const PeerListWriter::Outcome& outcome);
    // Puts the phone's record back as it was before the lapsed approval's write.
    void takeBack(const Approval& approval);
    // Forgets the waiting enrolment (an approval on its way lapses) and
    // publishes that.
    void dropPending();
    // Ends pairing: forgets the enrolment and the invitation, publishes that,
    // and trusts the paired phones only.
    void close();

    const Clocks& clocks_;
    Links links_;
    std::optional<PairingInvitation> invitation_;
    std::optional<PendingEnrollment> pending_;
    std::optional<Approval> approval_;
    std::uint64_t approvals_ = 0;
};

}  // namespace orvia
