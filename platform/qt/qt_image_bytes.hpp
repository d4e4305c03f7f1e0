#pragma once
#include <optional>

#include <QImage>

#include "base/bytes.hpp"

namespace orvia {

// `image` written in `format` ("PNG", "JPEG", ...) with Qt's `quality` (-1:
// the writer's default); none when Qt cannot write it. Any thread.
std::optional<Bytes> imageBytes(const QImage& image, const char* format, int quality = -1);

}  // namespace orvia
