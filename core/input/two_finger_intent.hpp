#pragma once

namespace orvia {

// What a two-finger gesture on the phone's trackpad turns out to be.
enum class TwoFingerIntent { pending, scroll, zoom };

// Spans and pan distance in points. A pinch is a zoom once the span changed
// by at least 6 % of the start span (and at least 8 points) and by more than
// 1.3 times the pan; otherwise a pan of 5 points or more is a scroll.
TwoFingerIntent classifyTwoFingerIntent(double startSpan, double currentSpan, double pan);

}  // namespace orvia
