// Readable names for the cases of parameterised suites: a test then shows as
// "Cases/RecordLayout.Offsets/two_wide_strings_of_length_10" instead of a
// number, and a failing case prints its description instead of a byte dump.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace orvane::test {

// A test name from free text: letters and digits are kept, every other run
// of characters becomes one underscore. Empty text gives "case".
inline std::string CaseName(std::string_view text) {
    std::string out;
    bool gap = false;
    for (unsigned char c : text) {
        if (std::isalnum(c)) {
            if (gap && !out.empty()) out += '_';
            out += char(c);
            gap = false;
        } else {
            gap = true;
        }
    }
    return out.empty() ? "case" : out;
}

// The name generator for suites whose case struct describes itself in a
// member `what`.
struct WhatName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return CaseName(info.param.what);
    }
};

}  // namespace orvane::test
