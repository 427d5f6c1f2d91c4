// Small capture helpers shared by the tests: the message an operation fails
// with, and the statements our client sends while a test runs.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "data/mysql/MySqlApiDirect.h"

namespace orvane::test {

// The message of the exception that f raises, or "(no error)".
inline std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// Records every statement text our client sends while it lives.
class TSentStatements {
public:
    TSentStatements() {
        TMySQLAPIDirect::SetQueryObserver([this](std::string_view t) { Texts.emplace_back(t); });
    }
    ~TSentStatements() { TMySQLAPIDirect::SetQueryObserver(nullptr); }
    TSentStatements(const TSentStatements&) = delete;
    TSentStatements& operator=(const TSentStatements&) = delete;

    std::vector<std::string> Texts;
};

}  // namespace orvane::test
