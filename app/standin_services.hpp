#pragma once
// The services that the program has on every desktop: received files go to
// the real store in Downloads and are shown through the desktop's file
// manager, and without a reachable X display the capture engine refuses with
// "No display is available.". The program adds the services that need the
// desktop (app/host_runner.cpp).
#include "session/host_environment.hpp"

namespace orvia {

HostServiceFactories standInServices();

}  // namespace orvia
