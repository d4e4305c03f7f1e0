#pragma once
// A host model whose paired phone controls the Mac with Controls on, for the
// Controls tests: requests sent as `utility` messages, the answers, and a
// `perform` that waits until the test lets it answer.
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/completion.hpp"
#include "core/records/utility_request.hpp"
#include "core/records/utility_result.hpp"
#include "tests/session/host_fixture.hpp"

namespace orvia {

// The Controls fields that the general test access leaves out.
namespace testing {

inline Task<UtilityResult> awaitAnswer(Completion<UtilityResult> answer) { co_return co_await answer; }

class ControlsFixture : public HostFixture {
protected:
    using Action = UtilityRequest::Action;

    void SetUp() override {
        pair({pairedPin, otherPairedPin});
        permissions->screenRecording = true;
        permissions->accessibility = true;
        make(options());
        phone = connectController();
        Access::topic<Controls>(*model).enable(true, Access::topic<Controls>(*model).updatesEnabled());
    }

    virtual HostOptions options() { return defaultOptions(); }

    static UtilityRequest requestOf(Action action, std::optional<std::string> text = std::nullopt,
                                    std::optional<double> value = std::nullopt,
                                    std::optional<bool> flag = std::nullopt) {
        return UtilityRequest(action, Uuid::random(), std::move(text), value, flag);
    }
    static UtilityRequest volume() { return requestOf(Action::volume, std::nullopt, 0.5); }

    // Sends the request on the peer's channel and settles.
    void send(const UtilityRequest& request) { send(phone, request); }
    void send(const Peer& peer, const UtilityRequest& request) {
        deliverValue(peer, MessageKind::utility, request);
    }

    std::vector<UtilityResult> answers(const Peer& peer) const {
        std::vector<UtilityResult> all;
        for (const auto& message : sentOfKind(peer, MessageKind::utilityResult)) {
            all.push_back(message.decode<UtilityResult>());
        }
        return all;
    }
    std::vector<UtilityResult> answers() const { return answers(phone); }
    // The answer with this id, once.
    std::optional<UtilityResult> answerTo(const UtilityRequest& request) const {
        std::optional<UtilityResult> found;
        for (auto& answer : answers()) {
            if (answer.id != request.id) continue;
            EXPECT_FALSE(found) << "answered twice";
            found = answer;
        }
        return found;
    }
    // Sends the request and returns its answer.
    UtilityResult ask(const UtilityRequest& request) {
        send(request);
        auto answer = answerTo(request);
        EXPECT_TRUE(answer) << "no answer";
        return answer.value_or(UtilityResult());
    }

    // From now on `perform` waits until the test answers it with `answerNext`.
    void holdPerform() {
        services.utilities->performHandler = [this](const UtilityRequest& request, const std::function<bool()>&) {
            Completion<UtilityResult> answer;
            held.emplace_back(request.id, answer.resolver());
            return awaitAnswer(answer);
        };
    }
    // Answers the oldest waiting `perform` with {id} (plus `change`), and settles.
    void answerNext(const std::function<void(UtilityResult&)>& change = {}) {
        ASSERT_FALSE(held.empty());
        auto [id, resolver] = std::move(held.front());
        held.pop_front();
        UtilityResult result(id);
        if (change) change(result);
        resolver.resolve(std::move(result));
        settle();
    }
    // `perform` answers {id} at once.
    void performSucceeds() {
        services.utilities->performHandler = [](const UtilityRequest& request, const std::function<bool()>&) {
            Completion<UtilityResult> answer;
            answer.resolver().resolve(UtilityResult(request.id));
            return awaitAnswer(answer);
        };
    }
    // Moves time on while the phone keeps its control connection alive.
    void advanceAlive(double seconds) {
        while (seconds > 1e-9) {
            const double step = std::min(seconds, 1.0);
            advance(step);
            Access::session(*model).lastControlActivity = clocks.now();
            seconds -= step;
        }
    }
    bool called(const std::string& call) const { return services.journal->contains(call); }
    int performCount() const { return static_cast<int>(services.utilities->performed.size()); }

    void TearDown() override {
        // Lets every waiting `perform` end before the model goes.
        while (!held.empty()) answerNext();
        HostFixture::TearDown();
    }

    Peer phone;
    std::deque<std::pair<Uuid, CompletionResolver<UtilityResult>>> held;
};

}  // namespace testing
}  // namespace orvia
