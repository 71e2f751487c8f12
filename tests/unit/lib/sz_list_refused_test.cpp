// Calls of the string list with arguments it refuses: each records its own
// parameter error, and the join logs it.
#include "lib/sz_list.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include "lib/error_state.h"
#include "tests/case_name.h"
#include "tests/sandbox/in_sandbox_main.h"

namespace {

// Every refused call records its own parameter error, under its own source:
// the state is cleared before each call.
struct RefusedCall {
    const char* name;
    // Receives the fixture so that a call needing a valid list can pass its block or the address
    // of its pointer; returns whatever the refused function returns.
    int (*call)(SzList& list);
    // Expected file name of the recorded error, read back with VLIBCErrGetFile; for the join it is
    // also the prefix of the logged message.
    const char* source;
};

// A valid address that holds a null list, so calls taking the pointer's address meet a missing
// block rather than a missing address.
VLIBCSzList* g_none = nullptr;

// Each call has one bad argument and the rest valid, so the check that fires is the one its name
// points at.
const RefusedCall kRefusedCalls[] = {
    {.name = "InsertNullList",
     .call = [](SzList&) { return VLIBCSzListInsert(nullptr, 0, "a"); },
     .source = "list_insert"},
    {.name = "InsertNoBlock",
     .call = [](SzList&) { return VLIBCSzListInsert(&g_none, 0, "a"); },
     .source = "list_insert"},
    {.name = "InsertNullText",
     .call = [](SzList& l) { return VLIBCSzListInsert(l.address(), 0, nullptr); },
     .source = "list_insert"},
    {.name = "InsertBadIndex",
     .call = [](SzList& l) { return VLIBCSzListInsert(l.address(), -1, "a"); },
     .source = "list_insert"},
    {.name = "AppendNoBlock",
     .call = [](SzList&) { return VLIBCSzListAppend(&g_none, "a"); },
     .source = "list_append"},
    {.name = "AppendNullText",
     .call = [](SzList& l) { return VLIBCSzListAppend(l.address(), nullptr); },
     .source = "list_append"},
    {.name = "FindNullList",
     .call = [](SzList&) { return VLIBCSzListFind(nullptr, "a"); },
     .source = "list_find"},
    {.name = "Dump2StrNullList",
     .call =
         [](SzList&) {
             char buf[8];
             return VLIBCSzListDump2Str(nullptr, ",", buf, sizeof(buf));
         },
     .source = "list_dump2str"},
    {.name = "Dump2StrNullSeparator",
     .call =
         [](SzList& l) {
             char buf[8];
             return VLIBCSzListDump2Str(l.get(), nullptr, buf, sizeof(buf));
         },
     .source = "list_dump2str"},
    {.name = "Dump2StrNullBuffer",
     .call = [](SzList& l) { return VLIBCSzListDump2Str(l.get(), ",", nullptr, 8); },
     .source = "list_dump2str"},
    {.name = "Dump2StrNoRoom",
     .call =
         [](SzList& l) {
             // A size of zero has no room even for the terminating NUL of an empty join.
             char buf[8];
             return VLIBCSzListDump2Str(l.get(), ",", buf, 0);
         },
     .source = "list_dump2str"},
    {.name = "StrTokNullText",
     .call = [](SzList& l) { return VLIBCStrTok(nullptr, ".", l.address()); },
     .source = "str_tok"},
    {.name = "StrTokNullDelimiters",
     .call = [](SzList& l) { return VLIBCStrTok("1.2", nullptr, l.address()); },
     .source = "str_tok"},
    {.name = "StrTokNullList",
     .call = [](SzList&) { return VLIBCStrTok("1.2", ".", nullptr); },
     .source = "str_tok"},
    {.name = "StrTokNoBlock",
     .call = [](SzList&) { return VLIBCStrTok("1.2", ".", &g_none); },
     .source = "str_tok"},
};

void PrintTo(const RefusedCall& c, std::ostream* out) {
    *out << c.name;
}

class NullArguments : public testing::TestWithParam<RefusedCall> {};

TEST_P(NullArguments, AreParameterErrorsOfTheirOwn) {
    const RefusedCall& c = GetParam();
    SzList list;
    // Clear the error state so a stale error from an earlier case cannot satisfy the checks.
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(c.call(list), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
    EXPECT_STREQ(VLIBCErrGetFile(), c.source);
    // No refused call may add an entry to the list.
    EXPECT_EQ(list.size(), 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, NullArguments, testing::ValuesIn(kRefusedCalls), CaseName());

TEST(Dump2StrErrors, ParameterErrorsAreLogged) {
    SzList list;
    char buf[8];
    // Drop earlier messages so the severity found belongs to this call.
    sandbox::TestSyslog().Clear();
    // An empty list still needs one byte for the NUL, so a size of zero is refused and logged at
    // LOG_ERR.
    EXPECT_EQ(VLIBCSzListDump2Str(list.get(), ",", buf, 0), -1);
    EXPECT_EQ(sandbox::TestSyslog().SeverityOf("list_dump2str: Parameter error"), LOG_ERR)
        << sandbox::TestSyslog().Dump();
}

}  // namespace
