// The manual page renders without a warning and documents every option the
// command line accepts, with an argument exactly where the option takes one.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sandbox/host_process.h"
#include "updater/driver/options.h"

namespace {

sandbox::ProcessResult Render(const std::vector<std::string>& options) {
    std::vector<std::string> command = {"groff", "-man", "-ww", "-t", "-Tutf8"};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(UPDATER_MANPAGE_FILE);
    return sandbox::RunHostProgram(command, std::chrono::seconds(60));
}

// The OPTIONS section as plain text: from its heading to the next heading.
std::string OptionsSection() {
    // grotty without bold, underline or escape sequences: plain characters.
    const sandbox::ProcessResult page = Render({"-P-c", "-P-b", "-P-o", "-P-u"});
    EXPECT_EQ(page.exit_status, 0) << page.err;
    std::istringstream lines(page.out);
    std::string section;
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        bool heading = !line.empty() && line[0] != ' ';
        if (heading) inside = line == "OPTIONS";
        if (inside && !heading) section += line + "\n";
    }
    return section.empty() ? section : "\n" + section;
}

TEST(ManualPage, RendersWithoutWarnings) {
    const sandbox::ProcessResult page = Render({"-z"});
    EXPECT_EQ(page.exit_status, 0);
    EXPECT_EQ(page.err, "");
}

// The page carries the project's version, the one the release archives carry.
TEST(ManualPage, CarriesTheProjectVersion) {
    const sandbox::ProcessResult page = Render({"-P-c", "-P-b", "-P-o", "-P-u"});
    ASSERT_EQ(page.exit_status, 0) << page.err;
    EXPECT_TRUE(std::regex_search(page.out, std::regex("\n *updater " UPDATER_VERSION " ")))
        << page.out.substr(page.out.rfind("\n", page.out.size() - 2));
}

TEST(ManualPage, ListsEveryOptionWithItsArgument) {
    const std::string options = OptionsSection();
    ASSERT_NE(options, "");
    for (const char* c = kUpdaterOptionString; *c; ++c) {
        if (*c == ':') continue;
        const bool takes_argument = c[1] == ':';
        const std::string option = std::string("-") + *c;
        // A term line: the option at the section's indent, then its argument
        // (upper case) or nothing.
        const std::regex with_argument("\n {7}" + option + " [A-Z]+( |\n)");
        const std::regex alone("\n {7}" + option + "( |\n)");
        EXPECT_TRUE(std::regex_search(options, takes_argument ? with_argument : alone))
            << option << (takes_argument ? " with its argument" : " alone")
            << " has no entry in the OPTIONS section:\n"
            << options;
        if (!takes_argument) {
            EXPECT_FALSE(std::regex_search(options, with_argument))
                << option << " takes no argument";
        }
    }
}

}  // namespace
