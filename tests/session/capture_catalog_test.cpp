// The controller's `refreshSources`: at most one catalog a second, one at a
// time, and only for the phone that asked.
#include "tests/session/host_fixture.hpp"

namespace orvia::testing {
namespace {

class CaptureCatalogTest : public HostFixture {
protected:
    void SetUp() override {
        pair({pairedPin, otherPairedPin});
        make();
        services.capture->sources = {CaptureSource("display:1", "Desktop", false)};
        controller = connectController();
    }

    // Decodes the catalog messages sent to this peer, one list for each message, so the outer size
    // is the number of catalogs it received.
    std::vector<std::vector<CaptureSource>> catalogs(const Peer& peer) const {
        std::vector<std::vector<CaptureSource>> out;
        for (const auto& message : sentOfKind(peer, MessageKind::catalog))
            out.push_back(message.decode<std::vector<CaptureSource>>());
        return out;
    }

    Peer controller;
};

TEST_F(CaptureCatalogTest, TwoRequestsHalfASecondApartGiveOneCatalog) {
    deliver(controller, MessageKind::refreshSources);
    advance(0.5);
    deliver(controller, MessageKind::refreshSources);
    EXPECT_EQ(catalogs(controller), std::vector<std::vector<CaptureSource>>{services.capture->sources});
    EXPECT_EQ(model->state().sources, services.capture->sources);

    // This request comes at 0.5 + 0.6 = 1.1 s after the accepted one but 0.6 s after the dropped
    // one. It is answered, so a dropped request does not start the second anew.
    advance(0.6);  // more than a second after the accepted one
    deliver(controller, MessageKind::refreshSources);
    EXPECT_EQ(catalogs(controller).size(), 2u);
}

TEST_F(CaptureCatalogTest, ARequestWhileOneRunsIsDropped) {
    services.capture->holdListings = true;
    deliver(controller, MessageKind::refreshSources);
    // With 1.5 s gone the limit of one a second no longer applies, so the running listing is the
    // reason for the drop. The dropped request is not kept for later either: one catalog goes out
    // in the end.
    advance(1.5);
    deliver(controller, MessageKind::refreshSources);
    EXPECT_EQ(services.capture->listings, 1);
    services.capture->heldListings.at(0).resolve();
    settle();
    EXPECT_EQ(catalogs(controller).size(), 1u);
}

TEST_F(CaptureCatalogTest, AListingThatFailsSendsNothing) {
    services.capture->listError = "Screen capture is not available.";
    deliver(controller, MessageKind::refreshSources);
    EXPECT_TRUE(catalogs(controller).empty());
    EXPECT_TRUE(isOpen(controller));
    services.capture->listError.reset();
    // Waiting past the second leaves the failure as the one thing that could hold up this request.
    // Its catalog shows that a failed listing does not count as still running.
    advance(1.1);
    deliver(controller, MessageKind::refreshSources);
    EXPECT_EQ(catalogs(controller).size(), 1u);
}

TEST_F(CaptureCatalogTest, AListForAReplacedControllerIsNeitherPublishedNorSent) {
    services.capture->holdListings = true;
    deliver(controller, MessageKind::refreshSources);
    // The second paired phone takes over while the listing is held. When the result arrives it
    // belongs to neither session: the old phone, the new phone and the model's state all go
    // without it.
    const auto other = connectController(otherPairedPin);
    services.capture->heldListings.at(0).resolve();
    settle();
    EXPECT_TRUE(catalogs(controller).empty());
    EXPECT_TRUE(catalogs(other).empty());
    EXPECT_TRUE(model->state().sources.empty());
}

}  // namespace
}  // namespace orvia::testing
