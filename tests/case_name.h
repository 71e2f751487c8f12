#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <type_traits>

// A table of test cases names each case in a field `name`, a few words or an
// identifier. The test's name shows it (CaseName, the name generator of
// INSTANTIATE_TEST_SUITE_P), and so does a failure message (a PrintTo beside
// the case's struct that prints the name instead of the struct's bytes).

// The name as gtest takes it: an identifier, such as Kos5_2Build5564, as it
// is; a few words, such as "2-byte character straddles the end", joined into
// one, each beginning with a capital (2ByteCharacterStraddlesTheEnd): an
// apostrophe is left out, anything else that is neither a letter, a digit nor
// '_' only parts the words.
inline std::string CaseIdentifier(std::string_view name) {
    std::string identifier;
    bool word_begins = true;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\'') continue;
        if (!std::isalnum(byte) && c != '_') {
            word_begins = true;
            continue;
        }
        identifier += word_begins ? static_cast<char>(std::toupper(byte)) : c;
        word_begins = false;
    }
    return identifier.size() == name.size() ? std::string(name) : identifier;
}

// INSTANTIATE_TEST_SUITE_P(Table, Suite, testing::ValuesIn(kCases), CaseName());
// A table of plain words, such as the ways a child is started, is named by the
// words themselves.
struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        if constexpr (std::is_convertible_v<Case, std::string_view>) {
            return CaseIdentifier(info.param);
        } else {
            return CaseIdentifier(info.param.name);
        }
    }
};
