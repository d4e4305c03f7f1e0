#pragma once
// Tables of message bodies that must or must not decode as a record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace orvia::testing {

struct BodyCase {
    BodyCase(std::string body_, bool decodes_) : body(std::move(body_)), decodes(decodes_) {}
    BodyCase(const char* label_, std::string body_, bool decodes_)
        : label(label_), body(std::move(body_)), decodes(decodes_) {}

    std::string label;
    std::string body;
    bool decodes;
};

// Decodes each body as T and checks only whether it decodes.
template <class T>
void expectDecoding(const std::vector<BodyCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label.empty() ? c.body : c.label);
        if (c.decodes) {
            EXPECT_NO_THROW(json::decode<T>(c.body));
        } else {
            EXPECT_THROW(json::decode<T>(c.body), json::JsonError);
        }
    }
}

}  // namespace orvia::testing
