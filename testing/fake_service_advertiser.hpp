#pragma once
#include <optional>

#include "session/ports/service_advertiser.hpp"

namespace orvia::testing {

// Remembers what is announced.
class FakeServiceAdvertiser final : public ServiceAdvertiser {
public:
    void advertise(const ServiceDescription& service) override {
        advertised_ = service;
        ++advertiseCount_;
    }
    void stop() override { advertised_.reset(); }

    // The service announced now; absent before advertise and after stop.
    const std::optional<ServiceDescription>& advertised() const { return advertised_; }
    int advertiseCount() const { return advertiseCount_; }

private:
    std::optional<ServiceDescription> advertised_;
    int advertiseCount_ = 0;
};

}  // namespace orvia::testing
