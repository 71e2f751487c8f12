#pragma once

// The fixture of the pre-check tests: a pre-check appliance, its verdicts and
// its texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/sandbox/precheck_scenario.h"
#include "updater/precheck/precheck.h"

namespace precheck_test {

using sandbox::PreCheckResult;
using sandbox::PreCheckScenario;
using sandbox::Texts;
using sandbox::VolumeSpec;

inline constexpr char kItem[] = "<li style=\"list-style-position: inside;\">";

inline std::string Item(const std::string& name) {
    return kItem + name + "</li>";
}

// The default texts with some replaced.
inline Texts TextsWith(const Texts& changes) {
    Texts texts = sandbox::DefaultPreCheckTexts();
    for (const auto& [key, value] : changes) {
        for (auto& text : texts) {
            if (text.first == key) text.second = value;
        }
    }
    return texts;
}

inline Texts TextsWithout(const std::string& key) {
    Texts texts;
    for (const auto& text : sandbox::DefaultPreCheckTexts()) {
        if (text.first != key) texts.push_back(text);
    }
    return texts;
}

class PreCheck : public testing::Test {
  protected:
    bool Logged(const std::string& line) { return box().Syslog().Has(line); }
    // A line that starts so (lines ending in an error triple carry a line number).
    bool LoggedStart(const std::string& start) {
        for (const auto& line : box().Syslog().Lines()) {
            if (line.normal.rfind(start, 0) == 0) return true;
        }
        return false;
    }
    std::string Dump() { return box().Syslog().Dump(); }
    sandbox::Appliance& box() { return scenario.box(); }

    // Runs the pre-check and expects its exit status and result file.
    void ExpectVerdict(int status, const std::string& result) {
        auto r = scenario.Run();
        EXPECT_EQ(r.exit_status, status) << Dump();
        EXPECT_EQ(scenario.Result(), result) << Dump();
    }
    void ExpectBlocked(const std::string& reason) {
        ExpectVerdict(kPreCheckReport, PreCheckResult("no", reason));
    }
    void ExpectNotices(const std::string& reason) {
        ExpectVerdict(kPreCheckReport, PreCheckResult("yes", reason));
    }
    void ExpectNothingToReport() { ExpectVerdict(0, PreCheckResult("yes", "")); }

    PreCheckScenario scenario;
};

// A hostile archive text and the reason it must give.
struct HostileCase {
    const char* name;
    const char* text;
    const char* reason;
};

inline void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

}  // namespace precheck_test
